// The AVX2 kernels. CMake builds this file with -mavx2, and only where the
// processor is checked at run time before any of it runs (pick_kernels_cpu.cpp).
// No FMA (-mavx2 does not enable it): fusing the multiply and add rounds once
// instead of twice, and results must not depend on the processor.

#include <immintrin.h>

#include "engine/resample/kernel_templates.h"
#include "engine/resample/kernels.h"

namespace qvl::resample {
namespace {

using Lanes8 = float __attribute__((vector_size(32)));

void SumRowsAvx2(const float* rows, std::size_t pitch, const float* w, std::uint32_t n, float* sum,
                 std::size_t count, bool fresh) noexcept {
    SumRows<Lanes8, 8>(rows, pitch, w, n, sum, count, fresh);
}

// Two pixels, premultiplied as Premultiplied does: each 32-bit lane times
// its pixel's alpha (255 for alpha itself), at most 255 · 255, so the low
// 16 bits hold the whole product; then divided by 255.
QVL_ALWAYS_INLINE void PremultiplyTwo(const std::uint8_t* __restrict src, float* __restrict dst) noexcept {
    const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
    const __m256i alpha = _mm256_blend_epi32(_mm256_shuffle_epi32(lanes, 0xFF), _mm256_set1_epi32(255), 0x88);
    const __m256 product = _mm256_cvtepi32_ps(_mm256_mullo_epi16(lanes, alpha));
    _mm256_storeu_ps(dst, _mm256_div_ps(product, _mm256_set1_ps(255.0f)));
}

// Eight pixels at a time, first the plain conversion, which for opaque
// pixels gives the same floats at the cost opaque rows always had, noting
// the alphas on the way; only where one was below 255 are they made again,
// premultiplied.
void ToFloatsAvx2(const std::uint8_t* __restrict src, std::size_t bytes, float* __restrict dst,
                  std::size_t floats) noexcept {
    __m256i alphas = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i opaque = alphas;
    std::size_t k = 0;
    for (; k + 32u <= bytes; k += 32u) {
        alphas = _mm256_and_si256(alphas, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k)));
        QVL_UNROLL for (std::size_t g = 0; g < 32u; g += 8u) {
            const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k + g));
            _mm256_storeu_ps(dst + k + g, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(two)));
        }
    }
    if (!_mm256_testc_si256(alphas, opaque))
        for (std::size_t j = 0; j < k; j += 8u) PremultiplyTwo(src + j, dst + j);
    for (; k + 8u <= bytes; k += 8u) PremultiplyTwo(src + k, dst + k);
    ToFloatsTail(src, k, bytes, dst, floats);
}

// Two taps a vector: the low half holds sums 0, 2, 4, 6 and the high half
// 1, 3, 5, 7, so adding the four vectors and then the halves combines them
// exactly as the baseline does.
void FilterRowAvx2(const float* src, const Span* columns, std::size_t count, const float* w, float* dst) noexcept {
    const __m256i spread[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                               _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
    FilterRow(src, columns, count, w, dst,
              [&spread](const float* __restrict p, const float* __restrict wk, std::uint32_t n) QVL_ALWAYS_INLINE_LAMBDA {
                  __m256 part[4];
                  for (__m256& v : part) v = _mm256_setzero_ps();
                  for (std::uint32_t k = 0; k + 7 < n; k += 8) {
                      const __m256 weights = _mm256_loadu_ps(wk + k);
                      QVL_UNROLL for (int g = 0; g < 4; ++g) {
                          const __m256 pixels = _mm256_loadu_ps(p + std::size_t{k + 2 * g} * 4u);
                          const __m256 spreadWeights = _mm256_permutevar8x32_ps(weights, spread[g]);
                          part[g] = _mm256_add_ps(part[g], _mm256_mul_ps(spreadWeights, pixels));
                      }
                  }
                  const __m256 both =
                      _mm256_add_ps(_mm256_add_ps(part[0], part[1]), _mm256_add_ps(part[2], part[3]));
                  const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
                  Lanes4 sum;
                  std::memcpy(&sum, &folded, sizeof sum);
                  return sum;
              });
}

}  // namespace

// Data, not code: taking the set runs nothing built for AVX2.
constinit const Kernels kAvx2Kernels = {SumRowsAvx2, ToFloatsAvx2, FilterRowAvx2};

}  // namespace qvl::resample
