// The baseline's conversions between bytes and floats on x86-64, where every
// processor has SSE2.

#include <emmintrin.h>

#include "engine/resample/kernel_templates.h"
#include "engine/resample/kernels.h"

namespace qvl::resample {
namespace {

// StorePixels four channels at a time, in double like ToByte: max puts NaN
// and anything below zero at zero, min caps at 255.5, which truncates to 255.
// Only opaque results keep those colour bytes; the rest go as StorePixel.
template <typename T>
void StorePixelsSse2(const T* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    const __m128d half = _mm_set1_pd(kHalfUp), zero = _mm_setzero_pd(), top = _mm_set1_pd(255.5);
    for (std::size_t k = 0; k < pixels; ++k, sum += 4, dst += 4) {
        __m128d bg, ra;
        if constexpr (sizeof(T) == sizeof(float)) {
            const __m128 v = _mm_loadu_ps(sum);
            bg = _mm_cvtps_pd(v);
            ra = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        } else {
            bg = _mm_loadu_pd(sum);
            ra = _mm_loadu_pd(sum + 2);
        }
        bg = _mm_min_pd(_mm_max_pd(_mm_add_pd(bg, half), zero), top);
        ra = _mm_min_pd(_mm_max_pd(_mm_add_pd(ra, half), zero), top);
        const __m128i bgra = _mm_unpacklo_epi64(_mm_cvttpd_epi32(bg), _mm_cvttpd_epi32(ra));
        const __m128i words = _mm_packs_epi32(bgra, bgra);
        const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        const auto a = static_cast<std::uint8_t>(bytes >> 24);
        if (a == 255) {
            std::memcpy(dst, &bytes, 4);
            continue;
        }
        if (a == 0)
            dst[0] = dst[1] = dst[2] = 0;
        else
            StoreTranslucent(sum, dst);
        dst[3] = a;
    }
}

// Two pixels of 16-bit words times their alpha (255 for the alpha word):
// at most 255 · 255, so the low words hold the whole product.
__m128i TimesAlpha(__m128i words) noexcept {
    const __m128i colours = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i alphaWord = _mm_setr_epi16(0, 0, 0, 255, 0, 0, 0, 255);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(words, 0xFF), 0xFF);
    return _mm_mullo_epi16(words, _mm_or_si128(_mm_and_si128(alpha, colours), alphaWord));
}

}  // namespace

// Four pixels at a time, premultiplied as Premultiplied does, except where
// all four are opaque: that is the plain conversion, so opaque rows cost
// what they always did.
void ToFloatsBaseline(const std::uint8_t* __restrict src, std::size_t bytes, float* __restrict dst,
                      std::size_t floats) noexcept {
    std::size_t k = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128 scale = _mm_set1_ps(255.0f);
    for (; k + 16u <= bytes; k += 16u) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        const bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1))) & 0x8888) == 0x8888;
        if (opaque) {
            _mm_storeu_ps(dst + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
            _mm_storeu_ps(dst + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
            _mm_storeu_ps(dst + k + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
            _mm_storeu_ps(dst + k + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
            continue;
        }
        lo = TimesAlpha(lo);
        hi = TimesAlpha(hi);
        _mm_storeu_ps(dst + k, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), scale));
        _mm_storeu_ps(dst + k + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), scale));
        _mm_storeu_ps(dst + k + 8, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), scale));
        _mm_storeu_ps(dst + k + 12, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), scale));
    }
    ToFloatsTail(src, k, bytes, dst, floats);
}

void StorePixels(const float* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    StorePixelsSse2(sum, pixels, dst);
}

void StorePixels(const double* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    StorePixelsSse2(sum, pixels, dst);
}

}  // namespace qvl::resample
