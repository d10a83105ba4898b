// x86-64 (not Windows): AVX2 where the processor has it.

#include <cstdlib>

#include "engine/resample/kernels.h"

namespace qvl::resample {

// QVL_RESAMPLE_BASELINE in the environment keeps the baseline kernels even
// where AVX2 is available, so both can be compared on one machine.
Kernels PickKernels() noexcept {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && std::getenv("QVL_RESAMPLE_BASELINE") == nullptr) return kAvx2Kernels;
    return kBaselineKernels;
}

}  // namespace qvl::resample
