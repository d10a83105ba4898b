// The baseline's conversions between bytes and floats on x86-64, where every
// processor has SSE2.

#include <emmintrin.h>

#include "engine/resample/kernel_templates.h"
#include "engine/resample/kernels.h"

namespace qvl::resample {
namespace {

// StorePixels four channels at a time, in double like ToByte: max puts NaN
// and anything below zero at zero, min caps at 255.5, which truncates to 255.
// Those are the bytes of opaque results; the alphas are noted on the way,
// and only where one is below 255 are such pixels made again as StorePixel
// makes them.
template <typename T>
void StorePixelsSse2(const T* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    const __m128d half = _mm_set1_pd(kHalfUp), zero = _mm_setzero_pd(), top = _mm_set1_pd(255.5);
    __m128i alphas = _mm_set1_epi8(-1);
    for (std::size_t k = 0; k < pixels; ++k) {
        const T* const s = sum + k * 4u;
        __m128d bg, ra;
        if constexpr (sizeof(T) == sizeof(float)) {
            const __m128 v = _mm_loadu_ps(s);
            bg = _mm_cvtps_pd(v);
            ra = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        } else {
            bg = _mm_loadu_pd(s);
            ra = _mm_loadu_pd(s + 2);
        }
        bg = _mm_min_pd(_mm_max_pd(_mm_add_pd(bg, half), zero), top);
        ra = _mm_min_pd(_mm_max_pd(_mm_add_pd(ra, half), zero), top);
        const __m128i bgra = _mm_unpacklo_epi64(_mm_cvttpd_epi32(bg), _mm_cvttpd_epi32(ra));
        const __m128i words = _mm_packs_epi32(bgra, bgra);
        const __m128i bytes = _mm_packus_epi16(words, words);
        alphas = _mm_and_si128(alphas, bytes);
        const int pixel = _mm_cvtsi128_si32(bytes);
        std::memcpy(dst + k * 4u, &pixel, 4);
    }
    if (static_cast<std::uint32_t>(_mm_cvtsi128_si32(alphas)) >= 0xFF000000u) return;
    for (std::size_t k = 0; k < pixels; ++k)
        if (dst[k * 4u + 3u] != 255) StorePixel(sum + k * 4u, dst + k * 4u);
}

// Four pixels, premultiplied as Premultiplied does: each 16-bit word times
// its pixel's alpha (255 for alpha itself), at most 255 · 255, so the words
// hold the whole product; then divided by 255.
void PremultiplyFour(const std::uint8_t* __restrict src, float* __restrict dst) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i colours = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i alphaWord = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
    const __m128 scale = _mm_set1_ps(255.0f);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    for (int half = 0; half < 2; ++half, dst += 8) {
        const __m128i words = half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xFF), 0xFF);
        const __m128i product = _mm_mullo_epi16(words, _mm_or_si128(_mm_and_si128(alpha, colours), alphaWord));
        _mm_storeu_ps(dst, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(product, zero)), scale));
        _mm_storeu_ps(dst + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(product, zero)), scale));
    }
}

}  // namespace

// Four pixels at a time, first the plain conversion, which for opaque
// pixels gives the same floats at the cost opaque rows always had, noting
// the alphas on the way; only where one was below 255 are they made again,
// premultiplied as Premultiplied does.
void ToFloatsBaseline(const std::uint8_t* __restrict src, std::size_t bytes, float* __restrict dst,
                      std::size_t floats) noexcept {
    const __m128i zero = _mm_setzero_si128();
    __m128i alphas = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t k = 0;
    for (; k + 16u <= bytes; k += 16u) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        alphas = _mm_and_si128(alphas, v);
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        _mm_storeu_ps(dst + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(dst + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(dst + k + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(dst + k + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
    const bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(alphas, _mm_set1_epi8(-1))) & 0x8888) == 0x8888;
    if (!opaque)
        for (std::size_t j = 0; j < k; j += 16u) PremultiplyFour(src + j, dst + j);
    ToFloatsTail(src, k, bytes, dst, floats);
}

void StorePixels(const float* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    StorePixelsSse2(sum, pixels, dst);
}

void StorePixels(const double* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    StorePixelsSse2(sum, pixels, dst);
}

}  // namespace qvl::resample
