#pragma once
// PNG's row filters, as our decoder reverses them and our encoder applies
// them.

#include <cstdint>
#include <cstdlib>

namespace qvl {

enum PngFilter : std::uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };

// The Paeth predictor of a byte from its left (a), upper (b) and upper-left
// (c) neighbours.
inline int PaethPredictor(int a, int b, int c) noexcept {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace qvl
