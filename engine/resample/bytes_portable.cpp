// The baseline's conversions between bytes and floats on processors without
// SSE2, in plain C++ (bytes_sse2.cpp gives the same bytes on x86-64).

#include "engine/resample/kernel_templates.h"
#include "engine/resample/kernels.h"

namespace qvl::resample {

void ToFloatsBaseline(const std::uint8_t* src, std::size_t bytes, float* dst, std::size_t floats) noexcept {
    ToFloatsTail(src, 0, bytes, dst, floats);
}

void StorePixels(const float* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    for (std::size_t k = 0; k < pixels; ++k) StorePixel(sum + k * 4u, dst + k * 4u);
}

void StorePixels(const double* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    for (std::size_t k = 0; k < pixels; ++k) StorePixel(sum + k * 4u, dst + k * 4u);
}

}  // namespace qvl::resample
