#pragma once
// What a settings file says, read here independently of the INI layer, as
// engine/profile.h and README.md describe it: UTF-16 with a byte-order mark,
// else UTF-8 (a UTF-8 mark dropped), else Latin-1; lines end at CR LF, CR or
// LF; "[name]" opens a section; "key=value" is a key; names and values are
// trimmed of blanks. The targets compare the layer's answers with this.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/textcodec.h"

namespace qvl::fuzz::ini {

// The file's text as UTF-8, whatever encoding its bytes are in.
inline std::string Decode(std::string_view bytes) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    if (bytes.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF))) {
        const bool little = b(0) == 0xFF;
        std::wstring units;  // UTF-16 units; ToUtf8 below does not pair them on Linux
        std::wstring text;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<wchar_t>(little ? b(i) | b(i + 1) << 8 : b(i) << 8 | b(i + 1)));
        for (std::size_t i = 0; i < units.size(); ++i) {
            const std::uint32_t u = static_cast<std::uint32_t>(units[i]);
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
                const std::uint32_t lo = static_cast<std::uint32_t>(units[i + 1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
                    ++i;
                    continue;
                }
            }
            text.push_back(static_cast<wchar_t>(u));  // a lone surrogate: U+FFFD below
        }
        return ToUtf8(text);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (IsUtf8(bytes)) return std::string(bytes);
    std::wstring latin1;
    for (unsigned char c : bytes) latin1.push_back(static_cast<wchar_t>(c));
    return ToUtf8(latin1);
}

// The lines of a text without their breaks; a break at the very end starts
// no new line.
inline std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        lines.push_back(text.substr(at, end - at));
        if (end < text.size()) end += text.substr(end, 2) == "\r\n" ? 2 : 1;
        at = end;
    }
    return lines;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\0'; }

inline std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Names compare with only A-Z folded.
inline std::string Folded(std::string_view s) {
    std::string out(Trim(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline bool SameName(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

struct Key {
    std::string section, key, value;  // UTF-8, trimmed
};

// Every key of the text under the section it sits in (keys before any
// section are under none and are not listed), at most `limit` of them.
inline std::vector<Key> Keys(std::string_view text, std::size_t limit) {
    std::vector<Key> keys;
    bool inSection = false;
    std::string section;
    for (std::string_view line : Lines(text)) {
        const std::string_view t = Trim(line);
        if (!t.empty() && t.front() == '[') {
            std::string_view name = t.substr(1);
            name = name.substr(0, name.find(']'));
            section = std::string(Trim(name));
            inSection = true;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || eq == std::string_view::npos) continue;
        keys.push_back({section, std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1)))});
        if (keys.size() >= limit) break;
    }
    return keys;
}

// The value the reader finds for a key: in the first section of that name,
// the first key of that name before the next section; nothing when there
// is none.
inline std::optional<std::string> Find(std::string_view text, std::string_view section, std::string_view key) {
    bool inside = false, seen = false;
    for (std::string_view line : Lines(text)) {
        const std::string_view t = Trim(line);
        if (!t.empty() && t.front() == '[') {
            if (inside) return std::nullopt;
            std::string_view name = t.substr(1);
            inside = !seen && SameName(name.substr(0, name.find(']')), section);
            seen = seen || inside;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (inside && eq != std::string_view::npos && SameName(line.substr(0, eq), key))
            return std::string(Trim(line.substr(eq + 1)));
    }
    return std::nullopt;
}

// A value without the matching quotes around it.
inline std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// A record as the reader takes it: hex digits of either case, two a byte,
// then the sum of the bytes modulo 256 as two more.
inline std::optional<std::vector<std::uint8_t>> RecordOf(std::string_view value, std::size_t size) {
    value = Unquoted(value);
    if (value.size() != 2 * size + 2) return std::nullopt;
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    unsigned sum = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        const int hi = digit(value[2 * i]), lo = digit(value[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        if (i < size) sum += bytes.back();
    }
    if ((sum & 0xFF) != bytes.back()) return std::nullopt;
    bytes.pop_back();
    return bytes;
}

// A value as the integer reader takes it: matching quotes dropped, an
// optional sign, "0x" (lower case only) and hex or decimal digits up to the
// first other character, wrapping at 32 bits; `fallback` when empty.
inline std::int32_t IntOf(std::string_view value, std::int32_t fallback) {
    value = Unquoted(Trim(value));
    if (value.empty()) return fallback;
    std::size_t i = 0;
    bool negative = false;
    if (value[0] == '+' || value[0] == '-') negative = value[i++] == '-';
    unsigned base = 10;
    if (value.substr(i, 2) == "0x") {
        base = 16;
        i += 2;
    }
    std::uint64_t n = 0;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        n = (n * base + d) & 0xFFFFFFFFu;
    }
    if (negative) n = (0x100000000u - n) & 0xFFFFFFFFu;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
}

enum class Encoding { utf8, latin1, utf16 };

// Which of the three the reader takes the bytes for.
inline Encoding EncodingOf(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return Encoding::utf16;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return IsUtf8(bytes) ? Encoding::utf8 : Encoding::latin1;
}

// Text as a Latin-1 file can hold it: what it cannot, the writer writes "?".
inline std::wstring InLatin1(const std::wstring& text) {
    std::wstring out;
    if (!FromUtf8(ToUtf8(text), out)) return text;
    for (wchar_t& c : out)
        if (static_cast<std::uint32_t>(c) > 0xFF) c = L'?';
    return out;
}

}  // namespace qvl::fuzz::ini
