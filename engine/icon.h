#pragma once
// The icon (.ico) container: a 6-byte header, a 16-byte directory entry per
// image, then the images back to back. Little-endian throughout.

#include <array>
#include <cstdint>

namespace qvl {

struct IconHeader {
    std::uint16_t reserved = 0;
    std::uint16_t type = 1;  // icon
    std::uint16_t count = 0;
};

struct IconEntry {
    std::uint8_t width = 0;   // 0 stands for 256
    std::uint8_t height = 0;  // 0 stands for 256
    std::uint8_t colorCount = 0;
    std::uint8_t reserved = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t bytesInRes = 0;
    std::uint32_t imageOffset = 0;
};

constexpr std::size_t kIconHeaderBytes = 6;
constexpr std::size_t kIconEntryBytes = 16;

std::array<std::uint8_t, kIconHeaderBytes> ToBytes(const IconHeader& header);
std::array<std::uint8_t, kIconEntryBytes> ToBytes(const IconEntry& entry);

}  // namespace qvl
