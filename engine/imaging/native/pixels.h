#pragma once
// Pixel helpers shared by the decoders and the encoder.

#include <cstdint>

namespace qvl::native {

// round(c * a / 255), exact for all 8-bit inputs.
constexpr std::uint8_t MulDiv255(std::uint32_t c, std::uint32_t a) noexcept {
    const std::uint32_t t = c * a + 128u;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// Stores one straight-alpha colour as premultiplied B, G, R, A.
inline void StorePremultiplied(std::uint8_t* dst, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                               std::uint8_t a) noexcept {
    if (a == 255) {
        dst[0] = b; dst[1] = g; dst[2] = r; dst[3] = 255;
    } else {
        dst[0] = MulDiv255(b, a); dst[1] = MulDiv255(g, a); dst[2] = MulDiv255(r, a); dst[3] = a;
    }
}

// Undoes premultiplication with rounding: round(p * 255 / a), at most 255.
constexpr std::uint8_t Unpremultiply(std::uint32_t p, std::uint32_t a) noexcept {
    if (a == 0) return 0;
    const std::uint32_t v = (p * 255u + a / 2u) / a;
    return static_cast<std::uint8_t>(v > 255u ? 255u : v);
}

}  // namespace qvl::native
