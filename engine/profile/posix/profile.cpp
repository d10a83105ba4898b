// The private-profile functions for systems that have none: same lookups,
// same number parsing, same struct format, so a file written on one system
// reads the same on the other.

#include "engine/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <optional>
#include <random>
#include <string_view>

#include "foundation/textcodec.h"

namespace qvl::profile {
namespace {

// ".\settings.ini" names settings.ini in the current directory.
std::string NativePath(const std::wstring& path) {
    std::wstring p = path;
    for (wchar_t& c : p)
        if (c == L'\\') c = L'/';
    return ToUtf8(p);
}

bool ReadBytes(const std::string& path, std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char chunk[4096];
    std::size_t n;
    bytes.clear();
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// UTF-16 with a byte-order mark, else UTF-8 (a stray byte read as Latin-1).
std::wstring DecodeText(const std::string& bytes) {
    std::wstring text;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool little = b[0] == 0xFF;
        for (std::size_t i = 2; i + 1 < n; i += 2) {
            std::uint32_t u = little ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]);
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
                const std::uint32_t lo = little ? (b[i + 2] | (b[i + 3] << 8)) : ((b[i + 2] << 8) | b[i + 3]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            text.push_back(static_cast<wchar_t>(u));
        }
        return text;
    }
    std::string_view rest(bytes);
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    if (FromUtf8(rest, text)) return text;
    text.clear();
    for (unsigned char c : rest) text.push_back(static_cast<wchar_t>(c));
    return text;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos) {
            lines.emplace_back(text, start);
            break;
        }
        lines.emplace_back(text, start, end - start);
        start = end + ((text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n') ? 2 : 1);
    }
    return lines;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\0'; }

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Only A-Z fold: the platform compares names without regard to ASCII case.
bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x + 32);
        if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The name of a "[section]" line, if it is one.
std::optional<std::wstring_view> SectionName(std::wstring_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != L'[') return std::nullopt;
    line.remove_prefix(1);
    const auto close = line.find(L']');
    if (close != std::wstring_view::npos) line = line.substr(0, close);
    return Trim(line);
}

struct Entry {
    std::wstring_view key;
    std::wstring_view value;
};
std::optional<Entry> KeyLine(std::wstring_view line) {
    const auto eq = line.find(L'=');
    if (eq == std::wstring_view::npos) return std::nullopt;
    return Entry{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t FindSection(const std::vector<std::wstring>& lines, std::wstring_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(lines[i]);
        if (name && SameName(*name, Trim(section))) return i;
    }
    return kNone;
}

// The line of the key within the section that starts at `header`.
std::size_t FindKey(const std::vector<std::wstring>& lines, std::size_t header, std::wstring_view key) {
    for (std::size_t i = header + 1; i < lines.size() && !SectionName(lines[i]); ++i) {
        const auto entry = KeyLine(lines[i]);
        if (entry && SameName(entry->key, Trim(key))) return i;
    }
    return kNone;
}

bool LoadLines(const std::wstring& file, std::vector<std::wstring>& lines) {
    std::string bytes;
    if (!ReadBytes(NativePath(file), bytes)) return false;
    lines = SplitLines(DecodeText(bytes));
    return true;
}

std::optional<std::wstring> ReadValue(const std::wstring& section, const std::wstring& key,
                                      const std::wstring& file) {
    std::vector<std::wstring> lines;
    if (!LoadLines(file, lines)) return std::nullopt;
    const std::size_t header = FindSection(lines, section);
    if (header == kNone) return std::nullopt;
    const std::size_t at = FindKey(lines, header, key);
    if (at == kNone) return std::nullopt;
    std::wstring_view value = KeyLine(lines[at])->value;
    // A value in matching quotes is read without them.
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::wstring(value);
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A complete new file replaces the old one in one step, so a failed write
// never leaves the settings half-written. Where the folder refuses a new
// file, the file is rewritten in place.
bool StoreLines(const std::wstring& file, const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const auto& line : lines) {
        text += line;
        text += L"\r\n";
    }
    const std::string bytes = ToUtf8(text);
    const std::string path = NativePath(file);

    std::random_device seed;
    const std::string temp = path + ".tmp" + std::to_string(seed() % 1000000u);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
        const bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
        ::close(fd);
        if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
        ::unlink(temp.c_str());
        return false;
    }
    const int direct = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (direct < 0) return false;
    const bool ok = WriteAll(direct, bytes);
    return ::close(direct) == 0 && ok;
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

}  // namespace

bool PathExists(const std::wstring& path) {
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0;
}

std::int32_t ReadInt(const std::wstring& section, const std::wstring& key, std::int32_t fallback,
                     const std::wstring& file) {
    const auto value = ReadValue(section, key, file);
    if (!value || value->empty()) return fallback;
    // Optional sign, then 0x hex or decimal, up to the first other character;
    // the value wraps at 32 bits as the platform's does.
    std::size_t i = 0;
    const std::wstring& v = *value;
    bool negative = false;
    if (i < v.size() && (v[i] == L'-' || v[i] == L'+')) negative = v[i++] == L'-';
    std::uint32_t base = 10;
    if (i + 1 < v.size() && v[i] == L'0' && v[i + 1] == L'x') {  // lower case only, as Windows reads it
        base = 16;
        i += 2;
    }
    std::uint32_t result = 0;
    for (; i < v.size(); ++i) {
        const int d = HexDigit(v[i]);
        if (d < 0 || static_cast<std::uint32_t>(d) >= base) break;
        result = result * base + static_cast<std::uint32_t>(d);
    }
    if (negative) result = 0u - result;
    return static_cast<std::int32_t>(result);
}

bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                 const std::wstring& file) {
    std::vector<std::wstring> lines;
    LoadLines(file, lines);  // a missing file starts empty
    const std::wstring entry = key + L"=" + value;
    const std::size_t header = FindSection(lines, section);
    if (header == kNone) {
        lines.push_back(L"[" + section + L"]");
        lines.push_back(entry);
        return StoreLines(file, lines);
    }
    const std::size_t at = FindKey(lines, header, key);
    if (at != kNone) {
        // Only the value changes: the key keeps the spelling the file gave it.
        lines[at] = std::wstring(KeyLine(lines[at])->key) + L"=" + value;
        return StoreLines(file, lines);
    }
    // A new key goes after the section's last non-blank line.
    std::size_t end = header + 1;
    while (end < lines.size() && !SectionName(lines[end])) ++end;
    std::size_t insert = end;
    while (insert > header + 1 && Trim(lines[insert - 1]).empty()) --insert;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), entry);
    return StoreLines(file, lines);
}

bool ReadStruct(const std::wstring& section, const std::wstring& key, void* data, std::size_t size,
                const std::wstring& file) {
    const auto value = ReadValue(section, key, file);
    if (!value || value->size() != 2 * size + 2) return false;
    std::vector<unsigned char> bytes(size + 1);
    for (std::size_t i = 0; i <= size; ++i) {
        const int hi = HexDigit((*value)[2 * i]);
        const int lo = HexDigit((*value)[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
    if ((sum & 0xFFu) != bytes[size]) return false;
    if (size > 0) std::memcpy(data, bytes.data(), size);
    return true;
}

bool WriteStruct(const std::wstring& section, const std::wstring& key, const void* data,
                 std::size_t size, const std::wstring& file) {
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(data);
    std::wstring text;
    unsigned sum = 0;
    auto put = [&](unsigned char b) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    };
    for (std::size_t i = 0; i < size; ++i) {
        put(p[i]);
        sum += p[i];
    }
    put(static_cast<unsigned char>(sum & 0xFFu));
    return WriteString(section, key, text, file);
}

}  // namespace qvl::profile
