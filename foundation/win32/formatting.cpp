// Windows' own wide formatter already speaks our placeholders (%s wide, %S
// narrow, I32/I64 prefixes). The CRT's entry points are called by name so
// that mingw's C99 printf, which reads %s differently, never stands in.

#include <stdio.h>
#include <wchar.h>

#include "foundation/formatting.h"

namespace qvl::detail {

namespace {

// A lone '%' at the end: the current CRT rejects it, older ones and Wine
// print what comes before it. Refused here, as on every platform.
bool EndsInLonePercent(const wchar_t* format) {
    std::size_t run = 0;
    for (const wchar_t* p = format; *p != L'\0'; ++p) run = *p == L'%' ? run + 1 : 0;
    return run % 2 == 1;
}

}  // namespace

int CountFormatted(const wchar_t* format, std::va_list args) {
    if (EndsInLonePercent(format)) return -1;
    return ::_vscwprintf(format, args);
}

int FormatInto(wchar_t* buffer, std::size_t capacity, const wchar_t* format, std::va_list args) {
    if (capacity == 0) return -1;
    // msvcrt has no _vswprintf_c; _vsnwprintf is the same call that reports
    // truncation with -1 instead of failing.
    const int written = ::_vsnwprintf(buffer, capacity, format, args);
    if (written < 0 || static_cast<std::size_t>(written) >= capacity) return -1;
    buffer[written] = L'\0';
    return written;
}

}  // namespace qvl::detail
