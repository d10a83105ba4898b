#pragma once
// printf-style wide formatting with one set of placeholders on every
// platform: %s wide string, %S narrow string (widened through the current
// locale), %d / %I32d 32-bit signed, %I32X 32-bit unsigned in upper-case hex.

#include <cstdarg>
#include <string>

namespace qvl {

// The formatted text, cut at its first zero character; empty when the
// format is empty or rejected.
std::wstring FormatString(const wchar_t* format, ...);
std::wstring FormatStringV(const wchar_t* format, std::va_list args);

}  // namespace qvl
