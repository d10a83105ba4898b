#pragma once
// UTF-8 to and from the wide strings of the core (UTF-32 on Linux, UTF-16 on Windows).

#include <string>
#include <string_view>

namespace qvl {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::wstring_view text);

// False, with `out` untouched, when `text` is not valid UTF-8.
bool FromUtf8(std::string_view text, std::wstring& out);

// Whether FromUtf8 would accept `text`, without converting it.
bool IsUtf8(std::string_view text);

// Never fails: each byte that is not part of valid UTF-8 becomes a lone
// surrogate U+DC80..U+DCFF, so a file name that is not UTF-8 can still be
// named in a message, and is refused where it would be used as a path.
std::wstring FromUtf8Escaped(std::string_view text);

// The inverse of FromUtf8Escaped: each lone surrogate U+DC80..U+DCFF becomes
// the byte it stands for, so a name passes between processes as the bytes
// it was (other unpaired surrogates become U+FFFD, as in ToUtf8).
std::string ToUtf8Escaped(std::wstring_view text);

}  // namespace qvl
