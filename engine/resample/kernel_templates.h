#pragma once
// What the kernel files share: the loops written once for any vector width,
// and the scalar rounding the vector versions reproduce. Only for the
// kernel files: each is built for its own instruction set, so everything
// here has internal linkage, and the linker cannot hand one file's copy
// (say, built for AVX2) to another.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/resample/filters.h"

#define QVL_ALWAYS_INLINE inline __attribute__((always_inline))
#define QVL_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))
#define QVL_UNROLL _Pragma("GCC unroll 8")

namespace qvl::resample {
namespace {

// Four floats, one pixel: SSE2 or NEON in the baseline.
using Lanes4 = float __attribute__((vector_size(16)));

// sum[x] = (fresh ? 0 : sum[x]) + Σk w[k] · rows[k · pitch + x] for x < count,
// a multiple of G vectors. G vectors are summed side by side to keep the
// adders busy. Each lane sees the same operations in the same order whatever
// the vector and G, so every variant gives identical results.
template <typename V, int G>
QVL_ALWAYS_INLINE void SumRows(const float* __restrict rows, std::size_t pitch, const float* __restrict w,
                               std::uint32_t n, float* __restrict sum, std::size_t count, bool fresh) noexcept {
    constexpr std::size_t lanes = sizeof(V) / sizeof(float);
    for (std::size_t x = 0; x < count; x += lanes * G) {
        V acc[G];
        const float* p = rows + x;
        // The splats are written out here: in a helper function GCC builds
        // an eight-lane one element by element before it is inlined.
        float c = w[0];
        V weight;
        if constexpr (lanes == 4) weight = V{c, c, c, c};
        else weight = V{c, c, c, c, c, c, c, c};
        QVL_UNROLL for (int g = 0; g < G; ++g) {
            V v;
            std::memcpy(&v, p + lanes * g, sizeof v);
            acc[g] = weight * v;
        }
        for (std::uint32_t k = 1; k < n; ++k) {
            p += pitch;
            c = w[k];
            if constexpr (lanes == 4) weight = V{c, c, c, c};
            else weight = V{c, c, c, c, c, c, c, c};
            QVL_UNROLL for (int g = 0; g < G; ++g) {
                V v;
                std::memcpy(&v, p + lanes * g, sizeof v);
                acc[g] += weight * v;
            }
        }
        float* const out = sum + x;
        if (!fresh) {
            QVL_UNROLL for (int g = 0; g < G; ++g) {
                V v;
                std::memcpy(&v, out + lanes * g, sizeof v);
                acc[g] = v + acc[g];
            }
        }
        QVL_UNROLL for (int g = 0; g < G; ++g) std::memcpy(out + lanes * g, &acc[g], sizeof acc[g]);
    }
}

// FilterRow, pixel by pixel: each span's taps go round eight partial sums
// (tap k into sum k mod 8), which keeps the adders busy and shortens the
// rounding chain; they are combined as ((s0 + s2) + (s4 + s6)) + ((s1 + s3)
// + (s5 + s7)) and the last n mod 8 taps added in order. `eights(p, w, n)`
// does the first part for a span of n >= 8 taps and returns the combined sum;
// the rest is written once, here.
template <typename Eights>
QVL_ALWAYS_INLINE void FilterRow(const float* __restrict src, const Span* columns, std::size_t count,
                                 const float* __restrict w, float* __restrict dst, Eights eights) noexcept {
    for (std::size_t i = 0; i < count; ++i, dst += 4) {
        const float* __restrict p = src + std::size_t{columns[i].first} * 4u;
        const std::uint32_t n = columns[i].count;
        Lanes4 sum = {0, 0, 0, 0};
        std::uint32_t k = 0;
        if (n >= 8) {
            sum = eights(p, w, n);
            k = n & ~7u;
        }
        for (; k < n; ++k) {
            const float c = w[k];
            Lanes4 pixel;
            std::memcpy(&pixel, p + std::size_t{k} * 4u, sizeof pixel);
            sum += Lanes4{c, c, c, c} * pixel;
        }
        std::memcpy(dst, &sum, sizeof sum);
        w += n;
    }
}

// Straight colour c of alpha a, premultiplied in float: c·a is exact, so
// this is c·a/255 rounded once, and exactly c for a = 255, which keeps
// opaque pixels at the floats they always had. The vector versions multiply
// and divide the same way, lane by lane; alpha goes through as a·255/255.
QVL_ALWAYS_INLINE float Premultiplied(std::uint32_t c, std::uint32_t a) noexcept {
    return static_cast<float>(c * a) / 255.0f;
}

// ToFloats from byte k on (a whole pixel).
QVL_ALWAYS_INLINE void ToFloatsTail(const std::uint8_t* __restrict src, std::size_t k, std::size_t bytes,
                                    float* __restrict dst, std::size_t floats) noexcept {
    for (; k < bytes; k += 4u) {
        const std::uint32_t a = src[k + 3u];
        dst[k] = Premultiplied(src[k], a);
        dst[k + 1u] = Premultiplied(src[k + 1u], a);
        dst[k + 2u] = Premultiplied(src[k + 2u], a);
        dst[k + 3u] = static_cast<float>(a);
    }
    for (; k < floats; ++k) dst[k] = 0.0f;
}

// Rounds to nearest. Exact halves are common (a 2:1 average of an odd sum)
// and float noise would send them either way, so values within a hair of a
// half go up, the same way every time.
constexpr double kHalfUp = 0.5 + 1.0 / 4096.0;

QVL_ALWAYS_INLINE std::uint8_t ToByte(double v) noexcept {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v + kHalfUp));
}

// One pixel from its premultiplied sums, straight. An opaque result rounds
// its colour sums as they are, so opaque sources give the bytes they always
// did; a fully transparent one keeps no colour; otherwise the sums are
// undone by the unrounded alpha sum, then rounded, once.
template <typename T>
QVL_ALWAYS_INLINE void StorePixel(const T* sum, std::uint8_t* dst) noexcept {
    const double alpha = static_cast<double>(sum[3]);
    const std::uint8_t a = ToByte(alpha);
    for (int c = 0; c < 3; ++c) {
        const double colour = static_cast<double>(sum[c]);
        dst[c] = a == 255 ? ToByte(colour) : a == 0 ? 0 : ToByte(colour * 255.0 / alpha);
    }
    dst[3] = a;
}

}  // namespace

// The baseline's bytes to floats: bytes_sse2.cpp on x86-64, bytes_portable.cpp elsewhere.
void ToFloatsBaseline(const std::uint8_t* src, std::size_t bytes, float* dst, std::size_t floats) noexcept;

}  // namespace qvl::resample
