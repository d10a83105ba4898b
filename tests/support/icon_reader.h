#pragma once
// Reads an icon file back, independently of the writer, for the tests.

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

}  // namespace qvl::test
