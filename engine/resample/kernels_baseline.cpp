// The baseline kernels, built for the platform's baseline processor (SSE2 on
// x86-64), and the loops that have no wider variant.

#include "engine/resample/kernel_templates.h"
#include "engine/resample/kernels.h"

namespace qvl::resample {
namespace {

// Eight registers of sums.
void SumRowsBaseline(const float* rows, std::size_t pitch, const float* w, std::uint32_t n, float* sum,
                     std::size_t count, bool fresh) noexcept {
    SumRows<Lanes4, 8>(rows, pitch, w, n, sum, count, fresh);
}

// Eight sums of four lanes.
void FilterRowBaseline(const float* src, const Span* columns, std::size_t count, const float* w,
                       float* dst) noexcept {
    FilterRow(src, columns, count, w, dst,
              [](const float* __restrict p, const float* __restrict wk, std::uint32_t n) QVL_ALWAYS_INLINE_LAMBDA {
                  Lanes4 part[8] = {};
                  for (std::uint32_t k = 0; k + 7 < n; k += 8) {
                      QVL_UNROLL for (int g = 0; g < 8; ++g) {
                          const float c = wk[k + g];
                          Lanes4 pixel;
                          std::memcpy(&pixel, p + std::size_t{k + g} * 4u, sizeof pixel);
                          part[g] += Lanes4{c, c, c, c} * pixel;
                      }
                  }
                  return ((part[0] + part[2]) + (part[4] + part[6])) + ((part[1] + part[3]) + (part[5] + part[7]));
              });
}

}  // namespace

constinit const Kernels kBaselineKernels = {SumRowsBaseline, ToFloatsBaseline, FilterRowBaseline};

void TakePixels(const std::uint8_t* src, const Span* columns, std::size_t count, std::uint8_t* dst) noexcept {
    for (std::size_t i = 0; i < count; ++i, dst += 4) {
        const std::uint8_t* p = src + std::size_t{columns[i].first} * 4u;
        if (p[3] == 0)
            std::memset(dst, 0, 4);
        else
            std::memcpy(dst, p, 4);
    }
}

void AddWeighted(const float* __restrict row, double w, std::size_t pixels, double* __restrict sum) noexcept {
    // Whole pixels: a multiple of four lets the compiler vectorise without a tail.
    const std::size_t n = pixels * 4u;
    for (std::size_t k = 0; k < n; ++k) sum[k] += w * static_cast<double>(row[k]);
}

}  // namespace qvl::resample
