// Text conversion (foundation/textcodec.h) and names escaped for display
// (foundation/escapecontrols.h). The input is read twice: as bytes (UTF-8 or
// not) and as 32-bit characters (any value, surrogates and values past
// U+10FFFF included).
//
// - Valid UTF-8 is exactly what FromUtf8 accepts, and it converts back to the
//   same bytes; anything else leaves the output untouched.
// - The escaped reading of any bytes gives them back, byte for byte, when its
//   U+DC80..U+DCFF are taken as the bytes they stand for, and ToUtf8Escaped
//   is that inverse; on other text it is ToUtf8.
// - Any wide text converts to valid UTF-8 that reads back as that text with
//   each pair of surrogates joined and everything that is no character
//   U+FFFD.
// - An escaped name is the name itself when nothing in it needs escaping;
//   otherwise it holds no control character or separator and reads back,
//   by the rule escapecontrols.h states, to exactly the name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/escapecontrols.h"
#include "foundation/textcodec.h"
#include "fuzz_util.h"

namespace {

using qvl::fuzz::Require;

void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The bytes an escaped reading stands for.
std::string Unescaped(std::wstring_view text) {
    std::string out;
    for (wchar_t c : text) {
        const auto cp = static_cast<std::uint32_t>(c);
        if (cp >= 0xDC80 && cp <= 0xDCFF) out += static_cast<char>(cp & 0xFF);
        else AppendUtf8(out, cp);
    }
    return out;
}

// What ToUtf8 must keep of wide text (UTF-32 here): a high surrogate and the
// low one after it are one character; any other surrogate, and anything
// past U+10FFFF, is U+FFFD.
std::wstring Characters(std::wstring_view text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto cp = static_cast<std::uint32_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        out += static_cast<wchar_t>(cp);
    }
    return out;
}

// ToUtf8Escaped as textcodec.h states it: U+DC80..U+DCFF the bytes they
// stand for, pairs joined, everything else that is no character U+FFFD.
std::string BytesOfEscaped(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto cp = static_cast<std::uint32_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out += static_cast<char>(cp & 0xFF);
            continue;
        }
        AppendUtf8(out, (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF ? 0xFFFD : cp);
    }
    return out;
}

bool NeedsEscape(wchar_t c) {
    const auto code = static_cast<std::uint32_t>(c);
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

int UpperHex(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// An escaped name read back: \\ \t \n \r \u2028 \u2029 \xHH are escapes; a
// backslash before anything else, or at the end, is itself.
std::wstring Unescape(std::wstring_view text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const wchar_t next = text[i + 1];
        const std::wstring_view rest = text.substr(i + 1);
        if (next == L'\\') out += L'\\', ++i;
        else if (next == L't') out += L'\t', ++i;
        else if (next == L'n') out += L'\n', ++i;
        else if (next == L'r') out += L'\r', ++i;
        else if (rest.starts_with(L"u2028")) out += L'\u2028', i += 5;
        else if (rest.starts_with(L"u2029")) out += L'\u2029', i += 5;
        else if (next == L'x' && rest.size() >= 3 && UpperHex(rest[1]) >= 0 && UpperHex(rest[2]) >= 0)
            out += static_cast<wchar_t>(UpperHex(rest[1]) * 16 + UpperHex(rest[2])), i += 3;
        else out += L'\\';
    }
    return out;
}

void CheckEscaped(std::wstring_view name) {
    const std::wstring shown = qvl::EscapeControls(name);
    bool needs = false;
    for (wchar_t c : name) needs = needs || NeedsEscape(c);
    if (!needs) {
        Require(shown == name, "a name without control characters was changed");
        return;
    }
    for (wchar_t c : shown) Require(!NeedsEscape(c), "an escaped name still holds a control character");
    Require(Unescape(shown) == name, "an escaped name reads back as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The bytes as UTF-8.
    const bool valid = qvl::IsUtf8(bytes);
    std::wstring wide = L"untouched";
    Require(qvl::FromUtf8(bytes, wide) == valid, "FromUtf8 and IsUtf8 disagree");
    const std::wstring escaped = qvl::FromUtf8Escaped(bytes);
    if (valid) {
        Require(qvl::ToUtf8(wide) == bytes, "UTF-8 does not convert back to itself");
        Require(escaped == wide, "the escaped reading of UTF-8 differs");
    } else {
        Require(wide == L"untouched", "FromUtf8 changed its output on failure");
    }
    Require(Unescaped(escaped) == bytes, "the escaped reading loses bytes");
    Require(qvl::ToUtf8Escaped(escaped) == bytes, "ToUtf8Escaped is not the escaped reading's inverse");
    for (wchar_t c : escaped) {
        const auto cp = static_cast<std::uint32_t>(c);
        Require(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF || (!valid && cp >= 0xDC80 && cp <= 0xDCFF)),
                "the escaped reading holds something that is no byte and no character");
    }
    Require(qvl::IsUtf8(qvl::ToUtf8(escaped)), "an escaped reading does not convert to UTF-8");
    CheckEscaped(escaped);

    // The bytes as 32-bit characters: most below U+110000, some any value.
    std::wstring units;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t v = static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
                          static_cast<std::uint32_t>(data[i + 2]) << 16 | static_cast<std::uint32_t>(data[i + 3]) << 24;
        if ((v >> 31) == 0) v %= 0x110000u;
        units += static_cast<wchar_t>(v);
    }
    const std::string utf8 = qvl::ToUtf8(units);
    std::wstring back;
    Require(qvl::FromUtf8(utf8, back), "ToUtf8 made text that is not UTF-8");
    Require(back == Characters(units), "wide text converts to other characters");
    Require(qvl::ToUtf8Escaped(units) == BytesOfEscaped(units), "ToUtf8Escaped makes other bytes");
    if (std::none_of(units.begin(), units.end(), [](wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }))
        Require(qvl::ToUtf8Escaped(units) == utf8, "ToUtf8Escaped differs from ToUtf8 without escaped bytes");
    CheckEscaped(units);
    return 0;
}
