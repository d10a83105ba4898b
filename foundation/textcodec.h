#pragma once
// UTF-8 to and from the wide strings of the core (UTF-32 on Linux, UTF-16 on Windows).

#include <string>
#include <string_view>

namespace qvl {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::wstring_view text);

// False, with `out` untouched, when `text` is not valid UTF-8.
bool FromUtf8(std::string_view text, std::wstring& out);

}  // namespace qvl
