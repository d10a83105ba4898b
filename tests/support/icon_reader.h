#pragma once
// Reads an icon file back, independently of the writer, for the tests.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::test {

struct ReadEntry {
    unsigned width, height, colorCount, reserved, planes, bitCount;
    std::uint32_t bytesInRes, imageOffset;
    // From the PNG payload's IHDR.
    bool isPng = false;
    std::uint32_t pngWidth = 0, pngHeight = 0;
    unsigned bitDepth = 0, colorType = 0;
};

struct ReadIcon {
    bool ok = false;
    unsigned reserved = 0, type = 0, count = 0;
    std::vector<ReadEntry> entries;
};

inline std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
inline std::uint32_t Be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

inline ReadIcon ParseIcon(const std::string& b) {
    ReadIcon icon;
    if (b.size() < 6) return icon;
    icon.reserved = Le(b, 0, 2);
    icon.type = Le(b, 2, 2);
    icon.count = Le(b, 4, 2);
    if (b.size() < 6 + 16 * icon.count) return icon;
    for (unsigned i = 0; i < icon.count; ++i) {
        const std::size_t at = 6 + 16 * i;
        ReadEntry e{Le(b, at, 1), Le(b, at + 1, 1), Le(b, at + 2, 1), Le(b, at + 3, 1),
                    Le(b, at + 4, 2), Le(b, at + 6, 2), Le(b, at + 8, 4), Le(b, at + 12, 4)};
        if (std::uint64_t{e.imageOffset} + e.bytesInRes > b.size()) return icon;
        const std::string png = b.substr(e.imageOffset, e.bytesInRes);
        e.isPng = png.size() >= 33 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && png.compare(12, 4, "IHDR") == 0 &&
                  png.compare(png.size() - 8, 4, "IEND") == 0;
        if (e.isPng) {
            e.pngWidth = Be32(png, 16);
            e.pngHeight = Be32(png, 20);
            e.bitDepth = static_cast<unsigned char>(png[24]);
            e.colorType = static_cast<unsigned char>(png[25]);
        }
        icon.entries.push_back(e);
    }
    icon.ok = true;
    return icon;
}

// A DIB entry as a reader sees it: the header's fields, the pixels top-down
// as straight R, G, B, A, and the AND mask's bit of each pixel.
struct ReadDib {
    bool ok = false;
    std::uint32_t headerSize = 0, sizeImage = 0, compression = 0;
    std::int32_t width = 0, height = 0;
    unsigned planes = 0, bitCount = 0;
    std::vector<std::array<int, 4>> pixels;
    std::vector<bool> masked;
    std::size_t maskStride = 0;
    std::array<int, 4> at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    bool maskedAt(int x, int y) const { return masked[static_cast<std::size_t>(y * width + x)]; }
};

inline ReadDib ParseDib(const std::string& b) {
    ReadDib d;
    if (b.size() < 40) return d;
    d.headerSize = Le(b, 0, 4);
    d.width = static_cast<std::int32_t>(Le(b, 4, 4));
    d.height = static_cast<std::int32_t>(Le(b, 8, 4));
    d.planes = Le(b, 12, 2);
    d.bitCount = Le(b, 14, 2);
    d.compression = Le(b, 16, 4);
    d.sizeImage = Le(b, 20, 4);
    const int w = d.width, h = d.height / 2;
    d.maskStride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
    const std::size_t colour = 40, mask = colour + static_cast<std::size_t>(w) * h * 4;
    if (w <= 0 || h <= 0 || b.size() != mask + d.maskStride * h) return d;
    d.pixels.resize(static_cast<std::size_t>(w) * h);
    d.masked.resize(d.pixels.size());
    for (int y = 0; y < h; ++y) {
        const int fileRow = h - 1 - y;  // bottom-up
        for (int x = 0; x < w; ++x) {
            const std::size_t p = colour + (static_cast<std::size_t>(fileRow) * w + x) * 4;
            d.pixels[static_cast<std::size_t>(y * w + x)] = {static_cast<unsigned char>(b[p + 2]),
                                                             static_cast<unsigned char>(b[p + 1]),
                                                             static_cast<unsigned char>(b[p]),
                                                             static_cast<unsigned char>(b[p + 3])};
            const auto maskByte = static_cast<unsigned char>(b[mask + fileRow * d.maskStride + x / 8]);
            d.masked[static_cast<std::size_t>(y * w + x)] = (maskByte >> (7 - x % 8)) & 1;
        }
    }
    d.ok = true;
    return d;
}

}  // namespace qvl::test
