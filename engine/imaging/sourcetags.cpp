#include "engine/imaging/sourcetags.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/bytes.h"

namespace qvl {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool StartsWith(Bytes bytes, const char* magic, std::size_t size) noexcept {
    return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
}

// ---- TIFF structure (TIFF files and the EXIF block of a JPEG) ----

// A TIFF header and its first directory, in either byte order, classic or
// BigTIFF. Every offset is checked against the block; only the first
// directory is read, so no chain of directories can loop.
class TiffDirectory {
public:
    explicit TiffDirectory(Bytes block) noexcept : block_(block) {
        if (StartsWith(block, "II*\0", 4) || StartsWith(block, "MM\0*", 4)) {
            little_ = block[0] == 'I';
            first_ = number(4, 4);
            ok_ = true;
        } else if (StartsWith(block, "II+\0", 4) || StartsWith(block, "MM\0+", 4)) {
            little_ = block[0] == 'I';
            // Offsets are 8 bytes wide; the header says so as 8 and 0.
            big_ = true;
            ok_ = number(4, 2) == 8 && number(6, 2) == 0;
            first_ = number(8, 8);
        }
    }

    // The entry of `tag` in the first directory: its type, count and where
    // its value lies in the block (inline or at its offset), or false.
    struct Entry {
        std::uint16_t type = 0;
        std::uint64_t count = 0;
        std::uint64_t at = 0;  // the value's first byte in the block
    };
    bool find(std::uint16_t tag, Entry& found) const noexcept {
        if (!ok_) return false;
        const std::size_t countBytes = big_ ? 8 : 2, entryBytes = big_ ? 20 : 12, valueBytes = big_ ? 8 : 4;
        if (!fits(first_, countBytes)) return false;
        const std::uint64_t entries = number(first_, countBytes);
        const std::uint64_t start = first_ + countBytes;
        // A directory that claims more entries than its block holds is damaged.
        if (entries > (block_.size() - start) / entryBytes) return false;
        // Entries are sorted by tag in a well-formed file, but readers take
        // unsorted ones too: look at each.
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t at = start + i * entryBytes;
            if (number(at, 2) != tag) continue;
            found.type = static_cast<std::uint16_t>(number(at + 2, 2));
            found.count = number(at + 4, big_ ? 8 : 4);
            const std::uint64_t size = TypeSize(found.type);
            if (size == 0 || found.count > block_.size() / size) return false;
            const std::uint64_t bytes = size * found.count;
            const std::uint64_t valueAt = at + 4 + (big_ ? 8 : 4);
            found.at = bytes <= valueBytes ? valueAt : number(valueAt, valueBytes);
            return fits(found.at, bytes);
        }
        return false;
    }

    // An unsigned number of `size` bytes at `at`, in the block's byte order.
    std::uint64_t number(std::uint64_t at, std::size_t size) const noexcept {
        if (!fits(at, size)) return 0;
        const std::uint8_t* p = block_.data() + at;
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < size; ++k) value = little_ ? value | (std::uint64_t{p[k]} << (8 * k)) : (value << 8) | p[k];
        return value;
    }

    Bytes bytes(std::uint64_t at, std::uint64_t count) const noexcept {
        return fits(at, count) ? block_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(count)) : Bytes{};
    }

private:
    static std::uint64_t TypeSize(std::uint16_t type) noexcept {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                   // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;  // RATIONAL, DOUBLE, LONG8...
        default: return 0;
        }
    }
    bool fits(std::uint64_t at, std::uint64_t size) const noexcept {
        return at <= block_.size() && size <= block_.size() - at;
    }

    Bytes block_;
    bool little_ = true;
    bool big_ = false;
    bool ok_ = false;
    std::uint64_t first_ = 0;
};

// Tag 274: one SHORT (some writers use LONG) of 1 to 8; anything else is
// no orientation at all.
Orientation OrientationOf(const TiffDirectory& dir) noexcept {
    TiffDirectory::Entry entry;
    if (!dir.find(274, entry) || entry.count != 1) return Orientation::Normal;
    std::uint64_t value = 0;
    if (entry.type == 3) value = dir.number(entry.at, 2);
    else if (entry.type == 4) value = dir.number(entry.at, 4);
    else return Orientation::Normal;
    return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : Orientation::Normal;
}

void TakeProfile(Bytes profile, SourceTags& tags) {
    // A profile begins with its own length; one that is not all there, or
    // too large, is none.
    if (profile.size() < 128 || profile.size() > kMaxIccProfileBytes) return;
    const std::uint32_t declared = LoadBe32(profile.data());
    if (declared < 128 || declared > profile.size()) return;
    tags.iccProfile.assign(profile.begin(), profile.begin() + declared);
}

void ReadTiff(Bytes file, SourceTags& tags) {
    const TiffDirectory dir(file);
    tags.orientation = OrientationOf(dir);
    TiffDirectory::Entry entry;
    if (dir.find(34675, entry) && (entry.type == 7 || entry.type == 1)) TakeProfile(dir.bytes(entry.at, entry.count), tags);
}

// ---- JPEG: APP1 Exif and APP2 ICC_PROFILE segments ----

void ReadJpeg(Bytes file, SourceTags& tags) {
    constexpr char kExif[] = "Exif\0\0";
    constexpr char kIcc[] = "ICC_PROFILE\0";
    bool sawExif = false;
    // The profile may be cut into up to 255 numbered chunks of one count.
    std::vector<Bytes> chunks;
    bool chunksOk = true;
    std::size_t at = 2;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) break;  // not a marker where one must be: stop reading tags, keep what we have
        const std::uint8_t marker = file[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // the image data begins: tags come before it
        const std::size_t length = (std::size_t{file[at + 2]} << 8) | file[at + 3];
        if (length < 2 || length > file.size() - at - 2) break;
        const Bytes payload = file.subspan(at + 4, length - 2);
        if (marker == 0xE1 && !sawExif && StartsWith(payload, kExif, 6)) {
            sawExif = true;  // the first Exif block is the one readers use
            tags.orientation = OrientationOf(TiffDirectory(payload.subspan(6)));
        } else if (marker == 0xE2 && StartsWith(payload, kIcc, 12) && payload.size() >= 14) {
            const std::uint8_t sequence = payload[12], count = payload[13];
            if (count == 0 || sequence == 0 || sequence > count || (!chunks.empty() && chunks.size() != count)) {
                chunksOk = false;
            } else {
                if (chunks.empty()) chunks.resize(count);
                if (!chunks[sequence - 1].empty()) chunksOk = false;  // the same chunk twice
                chunks[sequence - 1] = payload.subspan(14);
            }
        }
        at += 2 + length;
    }
    if (!chunksOk || chunks.empty()) return;
    std::size_t total = 0;
    for (const Bytes& chunk : chunks) {
        if (chunk.empty()) return;  // one missing
        total += chunk.size();
    }
    if (total > kMaxIccProfileBytes) return;
    std::vector<std::uint8_t> profile;
    profile.reserve(total);
    for (const Bytes& chunk : chunks) profile.insert(profile.end(), chunk.begin(), chunk.end());
    TakeProfile(profile, tags);
}

// ---- PNG: the colour chunks before the image data ----

// A zlib stream inflated to at most `limit` bytes; false if it is damaged,
// cut short or larger.
bool Inflate(Bytes compressed, std::size_t limit, std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(compressed.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), 0xFFFFFFFFu));
    std::uint8_t buffer[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof buffer - z.avail_out;
        if (out.size() + got > limit) {
            result = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
    }
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

void ReadPng(Bytes file, SourceTags& tags) {
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = LoadBe32(file.data() + at);
        if (length > file.size() - at - 12) return;
        const Bytes type = file.subspan(at + 4, 4);
        const Bytes data = file.subspan(at + 8, length);
        if (StartsWith(type, "IDAT", 4) || StartsWith(type, "IEND", 4)) return;
        // A chunk whose CRC fails is dropped, as decoders drop a damaged
        // ancillary chunk.
        const bool intact = crc32(crc32(0, type.data(), 4), data.data(), length) == LoadBe32(file.data() + at + 8 + length);
        if (intact) {
            if (StartsWith(type, "iCCP", 4)) {
                // name (1-79 bytes), NUL, method 0, then the zlib stream
                const auto nul = std::find(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 80), 0);
                const std::size_t nameLength = static_cast<std::size_t>(nul - data.begin());
                if (nameLength >= 1 && nameLength <= 79 && nameLength + 2 <= data.size() && data[nameLength + 1] == 0) {
                    std::vector<std::uint8_t> profile;
                    if (Inflate(data.subspan(nameLength + 2), kMaxIccProfileBytes, profile)) TakeProfile(profile, tags);
                }
            } else if (StartsWith(type, "sRGB", 4) && length == 1) {
                tags.png.srgb = true;
            } else if (StartsWith(type, "gAMA", 4) && length == 4) {
                tags.png.hasGamma = LoadBe32(data.data()) != 0;
                tags.png.gamma = LoadBe32(data.data());
            } else if (StartsWith(type, "cHRM", 4) && length == 32) {
                tags.png.hasChromaticities = true;
                for (std::size_t i = 0; i < 8; ++i) tags.png.chromaticities[i] = LoadBe32(data.data() + 4 * i);
            }
        }
        at += 12 + length;
    }
}

// ---- WebP: the ICCP chunk of an extended file ----

void ReadWebp(Bytes file, SourceTags& tags) {
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::uint32_t size = static_cast<std::uint32_t>(file[at + 4]) | (std::uint32_t{file[at + 5]} << 8) |
                                   (std::uint32_t{file[at + 6]} << 16) | (std::uint32_t{file[at + 7]} << 24);
        if (size > file.size() - at - 8) return;
        const Bytes fourcc = file.subspan(at, 4);
        if (StartsWith(fourcc, "ICCP", 4)) {
            TakeProfile(file.subspan(at + 8, size), tags);
            return;
        }
        // Image data comes after the ICCP chunk in a well-formed file.
        if (StartsWith(fourcc, "VP8 ", 4) || StartsWith(fourcc, "VP8L", 4) || StartsWith(fourcc, "ANMF", 4)) return;
        at += 8 + size + (size & 1u);
    }
}

}  // namespace

SourceTags ReadSourceTags(std::span<const std::uint8_t> file) {
    SourceTags tags;
    try {
        if (StartsWith(file, "\x89PNG\r\n\x1a\n", 8)) ReadPng(file, tags);
        else if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) ReadJpeg(file, tags);
        else if (StartsWith(file, "II", 2) || StartsWith(file, "MM", 2)) ReadTiff(file, tags);
        else if (file.size() >= 12 && StartsWith(file, "RIFF", 4) && std::memcmp(file.data() + 8, "WEBP", 4) == 0)
            ReadWebp(file, tags);
    } catch (const std::bad_alloc&) {
        // Tags are a nicety: without memory for them the file is shown as stored.
        tags = SourceTags{};
    }
    return tags;
}

}  // namespace qvl
