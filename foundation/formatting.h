#pragma once
// The platform's wide formatter, as FormatString needs it. Internal to foundation.

#include <cstdarg>
#include <cstddef>

namespace qvl::detail {

// How many wide characters the format yields, without the terminating zero;
// negative when the formatter rejects it (as _vscwprintf).
int CountFormatted(const wchar_t* format, std::va_list args);

// Formats into a buffer of `capacity` characters; the number written, or
// negative on failure (as _vswprintf_c).
int FormatInto(wchar_t* buffer, std::size_t capacity, const wchar_t* format, std::va_list args);

}  // namespace qvl::detail
