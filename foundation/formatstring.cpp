#include "foundation/formatstring.h"

#include <cwchar>
#include <vector>

#include "foundation/formatting.h"

namespace qvl {

std::wstring FormatStringV(const wchar_t* format, std::va_list args) {
    std::wstring result;
    if (format == nullptr) return result;

    // Each pass walks its own copy of the arguments.
    std::va_list sizing;
    va_copy(sizing, args);
    const int count = detail::CountFormatted(format, sizing);
    va_end(sizing);
    if (count <= 0) return result;

    std::vector<wchar_t> buffer(static_cast<std::size_t>(count) + 1, L'\0');
    std::va_list formatting;
    va_copy(formatting, args);
    const int written = detail::FormatInto(buffer.data(), buffer.size(), format, formatting);
    va_end(formatting);

    if (written == count) {
        buffer[static_cast<std::size_t>(count)] = L'\0';
        result.append(buffer.data());  // up to the first zero character
    }
    return result;
}

std::wstring FormatString(const wchar_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::wstring result = FormatStringV(format, args);
    va_end(args);
    return result;
}

}  // namespace qvl
