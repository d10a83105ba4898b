#pragma once
// Pixel arithmetic both imaging backends share, with the rounding every
// platform gets, so a lossless source gives the same icon pixels on Linux
// and on Windows.

#include <cstdint>

#include "engine/imaging/bitmap.h"

namespace qvl {

// round(c * a / 255), exact for all 8-bit inputs.
constexpr std::uint8_t MulDiv255(std::uint32_t c, std::uint32_t a) noexcept {
    const std::uint32_t t = c * a + 128u;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// Stores one straight-alpha colour as straight B, G, R, A, the form every
// frame is delivered in. A fully transparent pixel keeps no colour, so what
// is hidden cannot bleed into the icon.
inline void StoreStraight(std::uint8_t* dst, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                          std::uint8_t a) noexcept {
    if (a == 0) r = g = b = 0;
    dst[0] = b; dst[1] = g; dst[2] = r; dst[3] = a;
}

// Clears the colour of the fully transparent pixels of a straight BGRA row.
inline void ClearTransparent(std::uint8_t* row, std::uint32_t width) noexcept {
    for (std::uint32_t x = 0; x < width; ++x, row += 4)
        if (row[3] == 0) row[0] = row[1] = row[2] = 0;
}

// Undoes premultiplication with rounding: round(p * 255 / a), at most 255.
// An opaque pixel comes back unchanged.
constexpr std::uint8_t Unpremultiply(std::uint32_t p, std::uint32_t a) noexcept {
    if (a == 0) return 0;
    const std::uint32_t v = (p * 255u + a / 2u) / a;
    return static_cast<std::uint8_t>(v > 255u ? 255u : v);
}

// Where the colour channels of a 32-bit pixel sit; alpha is last in both.
enum class ChannelOrder : std::uint8_t { Bgra, Rgba };

// One row of `width` straight B, G, R, A pixels as premultiplied. dst may be src.
inline void PremultiplyRow(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) noexcept {
    for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        const std::uint8_t a = src[3];
        dst[0] = MulDiv255(src[0], a);
        dst[1] = MulDiv255(src[1], a);
        dst[2] = MulDiv255(src[2], a);
        dst[3] = a;
    }
}

// One row of `width` B, G, R, A pixels of format `from`, as straight alpha
// in `order`: premultiplied ones are undone, straight ones only reordered.
// dst may be src.
inline void StraightRow(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, PixelFormat from,
                        ChannelOrder order) noexcept {
    const bool premultiplied = from == PixelFormat::Pbgra32;
    const unsigned r = order == ChannelOrder::Rgba ? 0u : 2u;
    for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        const std::uint8_t b = src[0], g = src[1], red = src[2], a = src[3];
        if (premultiplied && a != 255) {
            dst[r] = Unpremultiply(red, a);
            dst[1] = Unpremultiply(g, a);
            dst[2u - r] = Unpremultiply(b, a);
        } else {
            dst[r] = red;
            dst[1] = g;
            dst[2u - r] = b;
        }
        dst[3] = a;
    }
}

}  // namespace qvl
