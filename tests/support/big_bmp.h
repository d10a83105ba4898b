#pragma once
// An uncompressed 24-bit BMP of one grey, as large as a test needs: big
// ones take a while to convert.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qvl::test {

inline void WriteGreyBmp(const std::string& name, std::uint32_t side) {
    const std::uint32_t row = (side * 3 + 3) & ~3u;
    const std::uint32_t pixels = row * side;
    std::vector<std::uint8_t> b(54 + pixels, 0x80);
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, 54 + pixels, 4);
    put(6, 0, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, side, 4);
    put(22, side, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(30, 0, 4);
    put(34, pixels, 4);
    put(38, 2835, 4);
    put(42, 2835, 4);
    put(46, 0, 4);
    put(50, 0, 4);
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace qvl::test
