#pragma once
// Limits of the Linux imaging layer.

#include <cstdint>

namespace qvl::native {

// The largest file read whole into memory for decoding.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{2} << 30;

}  // namespace qvl::native
