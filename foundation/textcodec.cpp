#include "foundation/textcodec.h"

#include <cstdint>

namespace qvl {
namespace {

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendWide(std::wstring& out, std::uint32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}

}  // namespace

namespace {

std::string ToUtf8With(std::wstring_view text, bool bytesEscaped) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (bytesEscaped && cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp & 0xFFu));
            continue;
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) { return ToUtf8With(text, false); }

std::string ToUtf8Escaped(std::wstring_view text) { return ToUtf8With(text, true); }

namespace {

// The code point of the UTF-8 sequence at text[i], and its length; 0 when
// the bytes there are not valid UTF-8.
std::size_t DecodeOne(std::string_view text, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    if (b0 < 0x80) { cp = b0; return 1; }
    if (b0 >= 0xC2 && b0 <= 0xDF) { cp = b0 & 0x1Fu; extra = 1; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { cp = b0 & 0x0Fu; extra = 2; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { cp = b0 & 0x07u; extra = 3; }
    else return 0;
    if (i + extra >= text.size()) return 0;  // cut short
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

}  // namespace

bool FromUtf8(std::string_view text, std::wstring& out) {
    std::wstring result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = DecodeOne(text, i, cp);
        if (n == 0) return false;
        AppendWide(result, cp);
        i += n;
    }
    out = std::move(result);
    return true;
}

bool IsUtf8(std::string_view text) {
    std::uint32_t cp = 0;
    for (std::size_t i = 0, n = 0; i < text.size(); i += n)
        if ((n = DecodeOne(text, i, cp)) == 0) return false;
    return true;
}

std::wstring FromUtf8Escaped(std::string_view text) {
    std::wstring result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = DecodeOne(text, i, cp);
        if (n == 0) {
            result.push_back(static_cast<wchar_t>(0xDC00u | static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        AppendWide(result, cp);
        i += n;
    }
    return result;
}

}  // namespace qvl
