#include "foundation/escapecontrols.h"

#include <algorithm>
#include <cstdint>

namespace qvl {
namespace {

// A control character, or a line or paragraph separator.
bool NeedsEscape(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// Whether a backslash just before `next` would read as an escape.
bool StartsEscape(wchar_t next) {
    return next == L'\\' || next == L't' || next == L'n' || next == L'r' || next == L'u' || next == L'x' ||
           NeedsEscape(next);
}

}  // namespace

std::wstring EscapeControls(std::wstring_view text) {
    if (std::none_of(text.begin(), text.end(), NeedsEscape)) return std::wstring(text);
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\t') {
            out += L"\\t";
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\r') {
            out += L"\\r";
        } else if (c == L'\u2028' || c == L'\u2029') {
            out += c == L'\u2028' ? L"\\u2028" : L"\\u2029";
        } else if (NeedsEscape(c)) {
            const auto code = static_cast<std::uint32_t>(c);
            out += L"\\x";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        } else if (c == L'\\' && i + 1 < text.size() && StartsEscape(text[i + 1])) {
            out += L"\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace qvl
