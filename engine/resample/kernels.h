#pragma once
// The resampler's pixel loops. The three hot ones come as a set: a baseline
// every processor of the platform runs and, where CMake builds one, an AVX2
// set beside it, chosen at run time. Every set does the same operations lane
// by lane in the same order, so all give identical results.

#include <cstddef>
#include <cstdint>

#include "engine/resample/filters.h"

namespace qvl::resample {

// The vertical sums go this many pixels at a time; stripes and open rows are
// padded to it, so the loops need no tail.
constexpr std::uint32_t kGroupPixels = 16;

struct Kernels {
    // sum[x] = (fresh ? 0 : sum[x]) + Σk<n w[k] · rows[k · pitch + x] for
    // x < count, a multiple of kGroupPixels * 4.
    void (*sumRows)(const float* rows, std::size_t pitch, const float* w, std::uint32_t n, float* sum,
                    std::size_t count, bool fresh) noexcept;
    // Straight B, G, R, A bytes to premultiplied floats (Premultiplied in
    // kernel_templates.h), then zeros up to `floats`.
    void (*toFloats)(const std::uint8_t* src, std::size_t bytes, float* dst, std::size_t floats) noexcept;
    // One target row of `count` pixels from one row of floats (4 per pixel):
    // pixel i sums the source pixels of columns[i], weighted by the next
    // columns[i].count weights of `w`.
    void (*filterRow)(const float* src, const Span* columns, std::size_t count, const float* w,
                      float* dst) noexcept;
};

extern const Kernels kBaselineKernels;
extern const Kernels kAvx2Kernels;  // only where CMake builds kernels_avx2.cpp

// The set this processor runs best (the pick_kernels_*.cpp CMake chose).
Kernels PickKernels() noexcept;

// Summed premultiplied pixels (B G R A) to straight bytes, each rounded once
// (StorePixel in kernel_templates.h).
void StorePixels(const float* sum, std::size_t pixels, std::uint8_t* dst) noexcept;
void StorePixels(const double* sum, std::size_t pixels, std::uint8_t* dst) noexcept;

// Nearest neighbor: the straight source pixel of each of `count` columns,
// all zeros where it is fully transparent.
void TakePixels(const std::uint8_t* src, const Span* columns, std::size_t count, std::uint8_t* dst) noexcept;

// sum[k] += w · row[k] over `pixels` pixels (4 values each), in double.
void AddWeighted(const float* row, double w, std::size_t pixels, double* sum) noexcept;

}  // namespace qvl::resample
