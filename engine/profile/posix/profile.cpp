// The private-profile functions for systems that have none: same lookups,
// same number parsing, same struct format, so a file written on one system
// reads the same on the other.
//
// A lookup scans the file's text (UTF-8) line by line, so a file costs its
// own size in memory however its lines fall; a write holds the file's bytes
// and its lines as offsets into them. Names match on UTF-8 bytes with only
// A-Z folded, which is what matching the decoded characters would give.
// A write keeps the file's encoding (UTF-16 with its byte-order mark, UTF-8
// with or without one, bytes that are not UTF-8), its line breaks and the
// bytes of every line it does not change; a new line takes the file's first
// break, and a file without one CR LF, as the platform writes.

#include "engine/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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
FileState ReadBytes(const std::string& path, std::string& bytes, struct stat* judged = nullptr) {
    const auto missing = [] { return errno == ENOENT || errno == ENOTDIR ? FileState::absent : FileState::unreadable; };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return missing();
    if (const FileState seen = Classify(st); seen != FileState::read) return seen;
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return missing();
    if (::fstat(fd.get(), &st) != 0) return FileState::unreadable;
    if (const FileState opened = Classify(st); opened != FileState::read) return opened;
    if (judged != nullptr) *judged = st;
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

// How the file's text is stored.
enum class Encoding { utf8, latin1, utf16le, utf16be };

// UTF-16 with a byte-order mark, else UTF-8 (with or without one), else
// bytes read as Latin-1; `bom` the length of the mark.
Encoding EncodingOf(std::string_view bytes, std::size_t& bom) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        bom = 2;
        return b[0] == 0xFF ? Encoding::utf16le : Encoding::utf16be;
    }
    bom = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return IsUtf8(bytes.substr(bom)) ? Encoding::utf8 : Encoding::latin1;
}

std::size_t WidthOf(Encoding encoding) {
    return encoding == Encoding::utf16le || encoding == Encoding::utf16be ? 2 : 1;
}

std::uint32_t UnitAt(std::string_view body, Encoding encoding, std::size_t i) {
    const auto* u = reinterpret_cast<const unsigned char*>(body.data()) + i * WidthOf(encoding);
    if (encoding == Encoding::utf16le) return u[0] | (u[1] << 8);
    if (encoding == Encoding::utf16be) return (u[0] << 8) | u[1];
    return u[0];
}

// One line, in code units: [begin, end) without its break, `next` where the
// following line starts.
struct Span {
    std::size_t begin = 0, end = 0, next = 0;
};

// Lines end at CR LF, CR or LF; a break at the very end starts no new line.
bool NextLine(std::string_view body, Encoding encoding, std::size_t at, Span& line) {
    const std::size_t units = body.size() / WidthOf(encoding);
    if (at >= units) return false;
    const auto unit = [&](std::size_t i) { return UnitAt(body, encoding, i); };
    line.begin = at;
    line.end = at;
    while (line.end < units && unit(line.end) != '\r' && unit(line.end) != '\n') ++line.end;
    line.next = line.end;
    if (line.next < units) line.next += unit(line.next) == '\r' && line.next + 1 < units && unit(line.next + 1) == '\n' ? 2 : 1;
    return true;
}

// Units [begin, end) of the body as UTF-8. A break's units stay the same
// bytes, so the text has the body's lines.
void AppendText(std::string& out, std::string_view body, Encoding encoding, std::size_t begin, std::size_t end) {
    if (encoding == Encoding::utf8) {
        out.append(body.substr(begin, end - begin));
        return;
    }
    // Latin-1 bytes are their code points; UTF-16 units pair up in ToUtf8.
    std::wstring units;
    units.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) units.push_back(static_cast<wchar_t>(UnitAt(body, encoding, i)));
    out += ToUtf8(units);
}

// The file's text as UTF-8, for lookups: a UTF-8 file is its own text.
std::string DecodeText(std::string bytes) {
    std::size_t bom = 0;
    const Encoding encoding = EncodingOf(bytes, bom);
    if (encoding == Encoding::utf8) {
        bytes.erase(0, bom);
        return bytes;
    }
    std::string text;
    const std::string_view body = std::string_view(bytes).substr(bom);
    // A line at a time, breaks and all, so only a line is held widened.
    Span span;
    for (std::size_t at = 0; NextLine(body, encoding, at, span); at = span.next)
        AppendText(text, body, encoding, span.begin, span.next);
    return text;
}

// UTF-8 text in the file's encoding.
std::string Encode(std::string_view utf8, Encoding encoding) {
    if (encoding == Encoding::utf8) return std::string(utf8);
    std::string out;
    for (const wchar_t wide : FromUtf8Escaped(utf8)) {
        const auto c = static_cast<std::uint32_t>(wide);
        if (encoding == Encoding::latin1) {
            // What Latin-1 cannot hold is written as a conversion to a code
            // page writes it.
            out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
            continue;
        }
        const auto unit = [&](std::uint32_t u) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            out += encoding == Encoding::utf16le ? std::string{lo, hi} : std::string{hi, lo};
        };
        if (c >= 0x10000 && c <= 0x10FFFF) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// A file to be written: its bytes as read, and its lines as offsets into
// them (a few bytes a line), with the text of each line written anew.
struct Document {
    struct Line {
        std::uint32_t raw = 0, brk = 0, end = 0;  // in the body: the line [raw, end), its break [brk, end)
        std::uint32_t text = 0, textEnd = 0;      // its characters, in text()
        std::int32_t made = -1;                   // written anew: its text in `made`
        bool newBreak = false;                    // ends in `newline` (added, or a last line that had none)
    };
    Encoding encoding = Encoding::utf8;
    std::string bytes;
    std::size_t bom = 0;
    std::string decoded;  // the text of a file that is not UTF-8
    std::string newline;  // a new line's break: the file's first, else CR LF
    std::string tail;     // an odd byte after the last unit of UTF-16
    std::vector<Line> lines;
    std::vector<std::string> made;

    std::string_view body() const { return std::string_view(bytes).substr(bom, bytes.size() - bom - tail.size()); }
    std::string_view text() const { return encoding == Encoding::utf8 ? body() : std::string_view(decoded); }
    std::string_view textOf(const Line& line) const {
        if (line.made >= 0) return made[static_cast<std::size_t>(line.made)];
        return text().substr(line.text, line.textEnd - line.text);
    }
};

Document Parse(std::string bytes) {
    Document doc;
    doc.bytes = std::move(bytes);
    doc.encoding = EncodingOf(doc.bytes, doc.bom);
    const std::size_t width = WidthOf(doc.encoding);
    doc.tail = doc.bytes.substr(doc.bom + (doc.bytes.size() - doc.bom) / width * width);
    const std::string_view body = doc.body();
    Span span;
    std::size_t count = 0;
    for (std::size_t at = 0; NextLine(body, doc.encoding, at, span); at = span.next) ++count;
    doc.lines.reserve(count);
    for (std::size_t at = 0; NextLine(body, doc.encoding, at, span); at = span.next) {
        Document::Line line;
        line.raw = static_cast<std::uint32_t>(span.begin * width);
        line.brk = static_cast<std::uint32_t>(span.end * width);
        line.end = static_cast<std::uint32_t>(span.next * width);
        if (doc.encoding == Encoding::utf8) {
            line.text = line.raw;
            line.textEnd = line.brk;
        } else {
            line.text = static_cast<std::uint32_t>(doc.decoded.size());
            AppendText(doc.decoded, body, doc.encoding, span.begin, span.end);
            line.textEnd = static_cast<std::uint32_t>(doc.decoded.size());
        }
        if (doc.newline.empty()) doc.newline = body.substr(line.brk, line.end - line.brk);
        doc.lines.push_back(line);
    }
    if (doc.newline.empty()) doc.newline = Encode("\r\n", doc.encoding);
    return doc;
}

std::string Serialize(const Document& doc) {
    const std::string_view body = doc.body();
    std::string out;
    out.reserve(doc.bytes.size() + 256);
    out.append(doc.bytes, 0, doc.bom);
    for (const Document::Line& line : doc.lines) {
        if (line.made < 0) {
            out.append(body.substr(line.raw, line.end - line.raw));
        } else {
            out += Encode(doc.made[static_cast<std::size_t>(line.made)], doc.encoding);
            out.append(body.substr(line.brk, line.end - line.brk));
        }
        if (line.newBreak) out += doc.newline;
    }
    out += doc.tail;
    // A Latin-1 file whose only bytes that were not UTF-8 have just been
    // replaced would read as UTF-8 from now on, and its other lines that are
    // not ASCII would change their meaning. It becomes UTF-8 in full
    // instead: every line reads as it did.
    if (doc.encoding == Encoding::latin1 && IsUtf8(std::string_view(out).substr(doc.bom)) &&
        std::any_of(out.begin() + static_cast<std::ptrdiff_t>(doc.bom), out.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out.resize(doc.bom);
        for (const Document::Line& line : doc.lines) {
            out += doc.textOf(line);
            out.append(body.substr(line.brk, line.end - line.brk));
            if (line.newBreak) out += doc.newline;
        }
    }
    return out;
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
// within it, up to the next section. Lines are counted from 0 as `next`
// hands them over, one at a time, so the file is never held twice.
struct Place {
    bool section = false;
    std::optional<std::size_t> key;
    std::string_view keyLine;
    // Where a new key goes: after the section's last non-blank line.
    std::size_t insert = kNone;
};

template <class NextLineText>
Place Locate(NextLineText next, std::string_view section, std::string_view key) {
    Place place;
    std::string_view line;
    std::size_t at = 0;
    for (;; ++at) {
        if (!next(line)) return place;
        const auto name = SectionName(line);
        if (name && SameName(*name, Trim(section))) break;
    }
    place.section = true;
    place.insert = at + 1;
    for (++at; next(line); ++at) {
        if (SectionName(line)) break;
        if (!Trim(line).empty()) place.insert = at + 1;
        const auto entry = KeyLine(line);
        if (entry && SameName(entry->key, Trim(key))) {
            place.key = at;
            place.keyLine = line;
            break;
        }
    }
    return place;
}

std::optional<std::string_view> FindValue(std::string_view text, const std::wstring& section,
                                          const std::wstring& key) {
    std::size_t at = 0;
    Span span;
    const auto next = [&](std::string_view& line) {
        if (!NextLine(text, Encoding::utf8, at, span)) return false;
        line = text.substr(span.begin, span.end - span.begin);
        at = span.next;
        return true;
    };
    const Place place = Locate(next, ToUtf8(section), ToUtf8(key));
    if (!place.key) return std::nullopt;
    std::string_view value = KeyLine(place.keyLine)->value;
    // A value in matching quotes is read without them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// A line the file did not have, ending as its lines do.
void AddLine(Document& doc, std::size_t before, std::string text) {
    Document::Line line;
    line.made = static_cast<std::int32_t>(doc.made.size());
    line.newBreak = true;
    doc.made.push_back(std::move(text));
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(before), line);
}

// A last line without its break gets one before anything follows it.
void EndLastLine(Document& doc) {
    if (doc.lines.empty()) return;
    Document::Line& last = doc.lines.back();
    if (last.brk == last.end) last.newBreak = true;
}

void Set(Document& doc, const KeyValue& entry) {
    const std::string name = ToUtf8(entry.section), keyName = ToUtf8(entry.key), value = ToUtf8(entry.value);
    std::size_t k = 0;
    const auto next = [&](std::string_view& line) {
        if (k >= doc.lines.size()) return false;
        line = doc.textOf(doc.lines[k++]);
        return true;
    };
    const Place place = Locate(next, name, keyName);
    if (!place.section) {
        EndLastLine(doc);
        AddLine(doc, doc.lines.size(), "[" + name + "]");
        AddLine(doc, doc.lines.size(), keyName + "=" + value);
    } else if (place.key) {
        // Only the value changes: the key keeps the spelling the file gave it.
        Document::Line& line = doc.lines[*place.key];
        std::string replaced = std::string(KeyLine(place.keyLine)->key) + "=" + value;
        if (line.made < 0) {
            line.made = static_cast<std::int32_t>(doc.made.size());
            doc.made.push_back(std::move(replaced));
        } else {
            doc.made[static_cast<std::size_t>(line.made)] = std::move(replaced);
        }
    } else {
        if (place.insert == doc.lines.size()) EndLastLine(doc);
        AddLine(doc, place.insert, keyName + "=" + value);
    }
}

// Where a write to `path` goes: through links to the file they lead to, so
// a linked settings.ini stays a link.
std::string ThroughLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char to[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof to) break;
        const std::string_view target(to, static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos ? std::string(target)
                                                                    : path.substr(0, slash + 1) + std::string(target);
    }
    return path;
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
        if (::stat(path.c_str(), &st) == 0) {
            // The user's file keeps its owner where we may set it (root), and its mode.
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            }
            ::fchmod(fd, st.st_mode & 07777);
        }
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

bool WriteStrings(const std::vector<KeyValue>& entries, const std::wstring& file) {
    const std::string path = ThroughLinks(NativePath(file));
    std::string bytes;
    struct stat st {};
    const FileState state = ReadBytes(path, bytes, &st);
    if (state != FileState::read && state != FileState::absent) return false;
    // A file its owner may not write is left as it is; the rule is the mode
    // bits', so it holds for root too.
    if (state == FileState::read && ((st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0)) return false;
    Document doc = Parse(std::move(bytes));
    for (const KeyValue& entry : entries) Set(doc, entry);
    const std::string written = Serialize(doc);
    if (state == FileState::read && written == doc.bytes) return true;
    return Store(path, written);
}

bool WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                 const std::wstring& file) {
    return WriteStrings({{section, key, value}}, file);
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
