#pragma once
// The scaling modes as data, and the weights they give along one axis: for
// each target pixel, a run of contiguous source pixels and their weights.

#include <cstdint>
#include <span>
#include <vector>

namespace qvl::resample {

// One filter, as a kernel and where it reaches zero.
struct Filter {
    // Of the distance in source pixels at scale 1; none: the source pixel
    // under each target pixel's centre is taken as it is.
    double (*kernel)(double);
    double radius;           // the kernel is zero from here on
    bool areaWhenShrinking;  // on an axis that shrinks, exact coverage instead of the kernel
    bool takesPixels() const noexcept { return kernel == nullptr; }
};

// Indexed by ScaleMode.
std::span<const Filter> Filters() noexcept;

struct Span {
    std::uint32_t first;  // first source index
    std::uint32_t count;  // taps, contiguous from `first`
};

// A filter along one axis, target index by target index.
struct AxisFilter {
    std::vector<Span> spans;
    std::vector<double> weights;  // spans[i].count of them for each i, in order, summing to 1
};

// Appends the taps of S source pixels scaled to D to `out`; `scratch` is
// working space that keeps its capacity between calls.
void BuildAxis(std::uint32_t S, std::uint32_t D, const Filter& filter, std::vector<double>& scratch,
               AxisFilter& out);

// An upper bound on the taps BuildAxis makes (and on its scratch), for the
// memory budget before anything is built.
double EstimateTaps(std::uint32_t S, std::uint32_t D, const Filter& filter) noexcept;

}  // namespace qvl::resample
