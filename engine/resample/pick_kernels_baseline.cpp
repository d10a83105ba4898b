// Platforms with one set of kernels: the baseline.

#include "engine/resample/kernels.h"

namespace qvl::resample {

Kernels PickKernels() noexcept { return kBaselineKernels; }

}  // namespace qvl::resample
