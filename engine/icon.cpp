#include "engine/icon.h"

#include <algorithm>
#include <cstring>

#include "engine/imaging/pixels.h"
#include "foundation/bytes.h"

namespace qvl {

std::array<std::uint8_t, kIconHeaderBytes> ToBytes(const IconHeader& header) {
    std::array<std::uint8_t, kIconHeaderBytes> b{};
    ByteWriter(b).u16(header.reserved).u16(header.type).u16(header.count);
    return b;
}

std::array<std::uint8_t, kIconEntryBytes> ToBytes(const IconEntry& entry) {
    std::array<std::uint8_t, kIconEntryBytes> b{};
    ByteWriter(b)
        .u8(entry.width)
        .u8(entry.height)
        .u8(entry.colorCount)
        .u8(entry.reserved)
        .u16(entry.planes)
        .u16(entry.bitCount)
        .u32(entry.bytesInRes)
        .u32(entry.imageOffset);
    return b;
}

Placement PlaceInSquare(std::uint32_t size, std::uint32_t width, std::uint32_t height, Fit fit) noexcept {
    if (fit == Fit::Stretch || width == height || width == 0 || height == 0) return {0, 0, size, size};
    const std::uint64_t longer = std::max(width, height), shorter = std::min(width, height);
    // round(size * shorter / longer), in integers so every platform agrees.
    const auto scaled = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (2 * std::uint64_t{size} * shorter + longer) / (2 * longer)));
    const std::uint32_t offset = (size - scaled) / 2;
    if (width > height) return {0, offset, size, scaled};
    return {offset, 0, scaled, size};
}

Bitmap PadToSquare(const Bitmap& image, const Placement& at, std::uint32_t size) {
    Bitmap square(size, size, image.format());  // zero: transparent
    for (std::uint32_t y = 0; y < at.height; ++y)
        std::memcpy(square.row(at.y + y) + std::size_t{at.x} * 4u, image.row(y), std::size_t{at.width} * 4u);
    return square;
}

std::vector<std::uint8_t> DibEntryBytes(const Bitmap& image) {
    const std::uint32_t w = image.width(), h = image.height();
    const std::size_t colourBytes = std::size_t{w} * h * 4u;
    const std::size_t maskStride = (std::size_t{w} + 31u) / 32u * 4u;
    const std::size_t maskBytes = maskStride * h;
    std::vector<std::uint8_t> bytes(kDibHeaderBytes + colourBytes + maskBytes);
    ByteWriter(std::span(bytes.data(), kDibHeaderBytes))
        .u32(kDibHeaderBytes)
        .i32(static_cast<std::int32_t>(w))
        .i32(static_cast<std::int32_t>(2 * h))  // the colour rows and the mask's
        .u16(1)                                 // planes
        .u16(32)                                // bits per pixel
        .u32(0)                                 // BI_RGB
        .u32(static_cast<std::uint32_t>(colourBytes + maskBytes))
        .i32(0)
        .i32(0)
        .u32(0)
        .u32(0);
    std::uint8_t* colour = bytes.data() + kDibHeaderBytes;
    std::uint8_t* mask = colour + colourBytes;
    // Bottom-up: the file's first row is the image's last.
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* src = image.row(h - 1 - y);
        StraightRow(src, colour + y * image.stride(), w, image.format(), ChannelOrder::Bgra);
        std::uint8_t* maskRow = mask + y * maskStride;
        for (std::uint32_t x = 0; x < w; ++x)
            if (src[x * 4u + 3u] == 0) maskRow[x / 8u] |= static_cast<std::uint8_t>(0x80u >> (x % 8u));
    }
    return bytes;
}

}  // namespace qvl
