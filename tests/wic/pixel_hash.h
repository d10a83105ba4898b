#pragma once
// What the Linux build's icons hold, as the Windows tests compare it: the
// image fixtures, and a hash of the straight RGBA of every icon entry.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/textcodec.h"
#include "intake/filter.h"

namespace qvl::test {

// FNV-1a over the size and the RGBA bytes, as 16 hex digits.
inline std::string PixelHash(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
    std::uint64_t h = 0xcbf29ce484222325u;
    auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001b3u;
    };
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(width >> (8 * i)));
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(height >> (8 * i)));
    const std::uint64_t bytes = std::uint64_t{width} * height * 4u;
    for (std::uint64_t i = 0; i < bytes; ++i) mix(rgba[i]);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) text[static_cast<std::size_t>(i)] = kHex[h & 0xF];
    return text;
}

// Every fixture the drop filter accepts, as paths relative to `data`, sorted,
// with '/' between folders.
inline std::vector<std::string> ImageFixtures(const std::filesystem::path& data) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file()) continue;
        const std::wstring name = entry.path().filename().wstring();
        if (!CanAcceptFiles({name})) continue;
        files.push_back(std::filesystem::relative(entry.path(), data).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Fixtures whose pixels depend on a lossy decoder that differs between the
// platforms (JPEG, and JPEG inside TIFF), so they are not compared. Lossy
// WebP is compared: both platforms decode it with the same libwebp.
inline bool IsLossless(const std::string& relative) {
    return !relative.starts_with("jpeg/") && relative != "tiff/quads-jpeg.tif";
}

// The icon sizes the expectations are made for: the window's three.
constexpr std::uint32_t kExpectedSizes[] = {16, 24, 32};

}  // namespace qvl::test
