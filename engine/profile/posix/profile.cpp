// The private-profile functions for systems that have none: same lookups,
// same number parsing, same struct format, so a file written on one system
// reads the same on the other.
//
// The text is held as UTF-8 and scanned line by line, so a file costs its
// own size in memory however its lines fall. Names match on bytes with only
// A-Z folded, which is what matching its decoded characters would give.

#include "engine/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "foundation/textcodec.h"

namespace qvl::profile {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// ".\settings.ini" names settings.ini in the current directory.
std::string NativePath(const std::wstring& path) {
    std::wstring p = path;
    for (wchar_t& c : p)
        if (c == L'\\') c = L'/';
    return ToUtf8(p);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

FileState Classify(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return FileState::notRegular;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return FileState::tooLarge;
    return FileState::read;
}

// The file's bytes, if it is a regular file within the limit. Opened without
// blocking (a FIFO would wait for a writer) and judged on the descriptor, so
// a file swapped after the first look changes nothing; the first look only
// spares devices an open.
FileState ReadBytes(const std::string& path, std::string& bytes) {
    const auto missing = [] { return errno == ENOENT || errno == ENOTDIR ? FileState::absent : FileState::unreadable; };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return missing();
    if (const FileState seen = Classify(st); seen != FileState::read) return seen;
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return missing();
    if (::fstat(fd.get(), &st) != 0) return FileState::unreadable;
    if (const FileState opened = Classify(st); opened != FileState::read) return opened;
    // Up to the size it had when it was judged: what is appended since is
    // not read, so a file that grows cannot pass the limit.
    bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileState::unreadable;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return FileState::read;
}

// UTF-16 with a byte-order mark, else UTF-8 (a file that is not UTF-8 read
// as Latin-1); the result is UTF-8.
std::string DecodeText(std::string bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        const bool little = b[0] == 0xFF;
        std::wstring text;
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
        return ToUtf8(text);
    }
    if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    if (IsUtf8(bytes)) return bytes;
    std::wstring latin1;
    for (unsigned char c : bytes) latin1.push_back(static_cast<wchar_t>(c));
    return ToUtf8(latin1);
}

// One line of the text: [begin, end) without its line break, `next` where
// the following line starts.
struct Line {
    std::size_t begin = 0, end = 0, next = 0;
};

// Lines end at CR LF, CR or LF; a break at the very end starts no new line.
bool NextLine(std::string_view text, std::size_t at, Line& line) {
    if (at >= text.size()) return false;
    line.begin = at;
    line.end = std::min(text.find_first_of("\r\n", at), text.size());
    line.next = line.end;
    if (line.next < text.size()) line.next += text.compare(line.next, 2, "\r\n") == 0 ? 2 : 1;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\0'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Only A-Z fold: the platform compares names without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// The name of a "[section]" line, if it is one.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    const auto close = line.find(']');
    if (close != std::string_view::npos) line = line.substr(0, close);
    return Trim(line);
}

struct Entry {
    std::string_view key;
    std::string_view value;
};
std::optional<Entry> KeyLine(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Entry{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

// Where a key is, or would go: the first section of the name, then the key
// within it, up to the next section.
struct Place {
    bool section = false;
    std::optional<Line> key;
    // Where a new key goes: after the section's last non-blank line.
    std::size_t insert = kNone;
};

Place Locate(std::string_view text, std::string_view section, std::string_view key) {
    Place place;
    Line line;
    std::size_t at = 0;
    for (; NextLine(text, at, line); at = line.next) {
        const auto name = SectionName(text.substr(line.begin, line.end - line.begin));
        if (name && SameName(*name, Trim(section))) break;
    }
    if (at >= text.size()) return place;
    place.section = true;
    place.insert = line.next;
    for (at = line.next; NextLine(text, at, line); at = line.next) {
        const std::string_view content = text.substr(line.begin, line.end - line.begin);
        if (SectionName(content)) break;
        if (!Trim(content).empty()) place.insert = line.next;
        const auto entry = KeyLine(content);
        if (entry && SameName(entry->key, Trim(key))) {
            place.key = line;
            break;
        }
    }
    return place;
}

std::optional<std::string_view> FindValue(std::string_view text, const std::wstring& section,
                                          const std::wstring& key) {
    const Place place = Locate(text, ToUtf8(section), ToUtf8(key));
    if (!place.key) return std::nullopt;
    std::string_view value = KeyLine(text.substr(place.key->begin, place.key->end - place.key->begin))->value;
    // A value in matching quotes is read without them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// Every line ends in CR LF, as the platform writes them.
std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    Line line;
    for (std::size_t at = 0; NextLine(text, at, line); at = line.next) {
        out.append(text.substr(line.begin, line.end - line.begin));
        out.append("\r\n");
    }
    return out;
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
bool Store(const std::string& path, const std::string& bytes) {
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
    const int direct = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (direct < 0) return false;
    const bool ok = WriteAll(direct, bytes);
    return ::close(direct) == 0 && ok;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

struct Snapshot::Impl {
    FileState state = FileState::absent;
    std::string text;  // UTF-8
};

Snapshot::Snapshot(const std::wstring& file) : impl_(std::make_unique<Impl>()) {
    std::string bytes;
    impl_->state = ReadBytes(NativePath(file), bytes);
    if (impl_->state == FileState::read) impl_->text = DecodeText(std::move(bytes));
}

Snapshot::~Snapshot() = default;

FileState Snapshot::state() const noexcept { return impl_->state; }

bool PathExists(const std::wstring& path) {
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0;
}

std::int32_t Snapshot::readInt(const std::wstring& section, const std::wstring& key, std::int32_t fallback) const {
    const auto value = FindValue(impl_->text, section, key);
    if (!value || value->empty()) return fallback;
    // Optional sign, then 0x hex or decimal, up to the first other character;
    // the value wraps at 32 bits as the platform's does.
    std::size_t i = 0;
    const std::string_view v = *value;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    std::uint32_t base = 10;
    if (i + 1 < v.size() && v[i] == '0' && v[i + 1] == 'x') {  // lower case only, as Windows reads it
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

bool Snapshot::readStruct(const std::wstring& section, const std::wstring& key, void* data, std::size_t size) const {
    const auto value = FindValue(impl_->text, section, key);
    // Only hex digits pass below, so counting bytes counts characters.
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

bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                 const std::wstring& file) {
    const std::string path = NativePath(file);
    std::string bytes;
    const FileState state = ReadBytes(path, bytes);
    if (state != FileState::read && state != FileState::absent) return false;
    std::string text = DecodeText(std::move(bytes));

    const std::string name = ToUtf8(section), keyName = ToUtf8(key), entry = ToUtf8(key + L"=" + value);
    const Place place = Locate(text, name, keyName);
    // A last line without its break gets one before anything follows it.
    const char* joint = !text.empty() && text.back() != '\r' && text.back() != '\n' ? "\r\n" : "";
    if (!place.section) {
        text += joint + ("[" + name + "]\r\n") + entry + "\r\n";
    } else if (place.key) {
        // Only the value changes: the key keeps the spelling the file gave it.
        const std::string_view line(text.data() + place.key->begin, place.key->end - place.key->begin);
        const std::string replaced = std::string(KeyLine(line)->key) + "=" + ToUtf8(value);
        text.replace(place.key->begin, place.key->end - place.key->begin, replaced);
    } else {
        text.insert(place.insert, (place.insert == text.size() ? joint : "") + entry + "\r\n");
    }
    return Store(path, WithCrLf(text));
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
