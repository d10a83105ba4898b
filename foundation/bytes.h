#pragma once
// Byte layouts: the file formats we read and write ourselves (BMP, DDS, the
// icon container, the window-placement record) store their numbers least
// significant byte first; PNG's chunks most significant first.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvl {

// The number in the bytes at p, least significant first. Unchecked: for
// pixel data whose extent was checked once for the whole image. The fixed
// widths are spelled out so compilers make one load of them.
constexpr std::uint16_t LoadLe16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t LoadLe32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Any width up to 8 bytes.
constexpr std::uint64_t LoadLe(const std::uint8_t* p, std::size_t size) noexcept {
    std::uint64_t value = 0;
    for (std::size_t k = size; k-- > 0;) value = (value << 8) | p[k];
    return value;
}

// PNG alone among them stores its numbers most significant byte first.
constexpr std::uint32_t LoadBe32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
constexpr void StoreBe32(std::uint8_t* p, std::uint32_t value) noexcept {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// Stores the low `size` bytes of value at p (at most 8), least significant first.
constexpr void StoreLe(std::uint8_t* p, std::uint64_t value, std::size_t size) noexcept {
    for (std::size_t k = 0; k < size; ++k, value >>= 8) p[k] = static_cast<std::uint8_t>(value);
}

// Reads numbers one after another from a span. A read or skip that does not
// fit in what is left reads nothing, yields 0 and fails the reader, and so
// does every read after it: a parser reads a whole header, then asks ok()
// once.
class ByteReader {
public:
    explicit constexpr ByteReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    constexpr std::uint8_t u8() noexcept { return fits(1) ? *next(1) : 0; }
    constexpr std::uint16_t u16() noexcept { return fits(2) ? LoadLe16(next(2)) : 0; }
    constexpr std::uint32_t u32() noexcept { return fits(4) ? LoadLe32(next(4)) : 0; }
    constexpr std::int32_t i32() noexcept { return static_cast<std::int32_t>(u32()); }
    // Moves on by `count` bytes without reading them.
    constexpr ByteReader& skip(std::size_t count) noexcept {
        if (fits(count)) position_ += count;
        return *this;
    }

    constexpr bool ok() const noexcept { return !failed_; }
    constexpr std::size_t position() const noexcept { return position_; }
    constexpr std::size_t remaining() const noexcept { return bytes_.size() - position_; }

private:
    constexpr bool fits(std::size_t count) noexcept {
        if (!failed_ && count <= remaining()) return true;
        failed_ = true;
        return false;
    }
    // The next `size` bytes, which fit.
    constexpr const std::uint8_t* next(std::size_t size) noexcept {
        const std::uint8_t* p = bytes_.data() + position_;
        position_ += size;
        return p;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Writes numbers one after another into a span. A write that does not fit
// in what is left writes nothing and fails the writer, and so does every
// write after it.
class ByteWriter {
public:
    explicit constexpr ByteWriter(std::span<std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    constexpr ByteWriter& u8(std::uint8_t value) noexcept { return put(value, 1); }
    constexpr ByteWriter& u16(std::uint16_t value) noexcept { return put(value, 2); }
    constexpr ByteWriter& u32(std::uint32_t value) noexcept { return put(value, 4); }
    constexpr ByteWriter& i32(std::int32_t value) noexcept { return put(static_cast<std::uint32_t>(value), 4); }

    constexpr bool ok() const noexcept { return !failed_; }
    constexpr std::size_t position() const noexcept { return position_; }
    constexpr std::size_t remaining() const noexcept { return bytes_.size() - position_; }

private:
    constexpr ByteWriter& put(std::uint64_t value, std::size_t size) noexcept {
        if (failed_ || size > remaining()) {
            failed_ = true;
            return *this;
        }
        StoreLe(bytes_.data() + position_, value, size);
        position_ += size;
        return *this;
    }

    std::span<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace qvl
