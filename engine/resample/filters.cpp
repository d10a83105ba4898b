#include "engine/resample/filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "engine/resample.h"
#include "engine/scalemodes.h"

namespace qvl::resample {
namespace {

double Triangle(double x) noexcept {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Keys cubic convolution with a = -0.5 (Catmull-Rom).
double CatmullRom(double x) noexcept {
    x = std::fabs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

constexpr Filter kFilters[] = {
    {nullptr, 0.0, false},     // nearest neighbor
    {Triangle, 1.0, false},    // bilinear
    {CatmullRom, 2.0, false},  // bicubic
    {Triangle, 1.0, true},     // fant: the triangle where it enlarges
};
static_assert(std::size(kFilters) == static_cast<std::size_t>(ScaleMode::Fant) + 1u, "one filter per ScaleMode");
// The table of modes that settings, menus and the command line read names
// the same modes, by the same numbers, in the same order.
constexpr bool SameModesAsTheTable() {
    if (std::size(kScaleModeRows) != std::size(kFilters)) return false;
    for (std::size_t i = 0; i < std::size(kScaleModeRows); ++i)
        if (kScaleModeRows[i].value != static_cast<std::int32_t>(i)) return false;
    return true;
}
static_assert(SameModesAsTheTable(), "one filter per row of the table of modes");

// Drops zero weights at both ends, normalises the rest and appends them.
void AppendTaps(std::uint32_t first, std::vector<double>& taps, AxisFilter& out) {
    std::size_t lo = 0, hi = taps.size();
    while (lo < hi && taps[lo] == 0.0) ++lo;
    while (hi > lo && taps[hi - 1] == 0.0) --hi;
    double sum = 0.0;
    for (std::size_t k = lo; k < hi; ++k) sum += taps[k];
    if (lo == hi || !(sum > 0.0)) {
        // Cannot happen for these kernels (the taps nearest the centre are
        // positive); keep the nearest pixel rather than divide by zero.
        const std::size_t mid = taps.size() / 2;
        out.spans.push_back({static_cast<std::uint32_t>(first + mid), 1});
        out.weights.push_back(1.0);
        return;
    }
    out.spans.push_back({static_cast<std::uint32_t>(first + lo), static_cast<std::uint32_t>(hi - lo)});
    for (std::size_t k = lo; k < hi; ++k) out.weights.push_back(taps[k] / sum);
}

// floor((i + 0.5) * S / D), in integers so no centre falls on the wrong
// side. The budget in create keeps D small enough for 64 bits.
void BuildPixelAxis(std::uint32_t S, std::uint32_t D, AxisFilter& out) {
    for (std::uint64_t i = 0; i < D; ++i) {
        const std::uint64_t j = std::min<std::uint64_t>((2 * i + 1) * S / (2 * std::uint64_t{D}), S - 1u);
        out.spans.push_back({static_cast<std::uint32_t>(j), 1});
        out.weights.push_back(1.0);
    }
}

// The kernel, widened by the scale factor when shrinking, centred on each
// target pixel's centre; taps beyond the edges replicate the edge pixel.
void BuildKernelAxis(std::uint32_t S, std::uint32_t D, const Filter& filter, std::vector<double>& scratch,
                     AxisFilter& out) {
    const double s = static_cast<double>(S) / static_cast<double>(D);
    const double scale = std::max(1.0, s);
    const double support = filter.radius * scale;
    const std::int64_t last = static_cast<std::int64_t>(S) - 1;
    for (std::uint32_t i = 0; i < D; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * s;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support - 0.5));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support - 0.5));
        const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last);
        const std::int64_t end = std::clamp<std::int64_t>(hi, 0, last);
        scratch.assign(static_cast<std::size_t>(end - first + 1), 0.0);
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double w = filter.kernel((static_cast<double>(j) + 0.5 - centre) / scale);
            if (w == 0.0) continue;
            scratch[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, last) - first)] += w;
        }
        AppendTaps(static_cast<std::uint32_t>(first), scratch, out);
    }
}

// Exact coverage of [i*S/D, (i+1)*S/D) by each source pixel, for S > D.
// Everything is counted in units of 1/D source pixels, so it is exact.
void BuildAreaAxis(std::uint32_t S, std::uint32_t D, std::vector<double>& scratch, AxisFilter& out) {
    const std::uint64_t s = S, d = D;
    for (std::uint64_t i = 0; i < d; ++i) {
        const std::uint64_t from = i * s, to = (i + 1) * s;
        const std::uint64_t first = from / d;
        const std::uint64_t end = std::min<std::uint64_t>((to + d - 1) / d, s);  // one past the last
        scratch.assign(static_cast<std::size_t>(end - first), 0.0);
        for (std::uint64_t j = first; j < end; ++j) {
            const std::uint64_t covered = std::min((j + 1) * d, to) - std::max(j * d, from);
            scratch[static_cast<std::size_t>(j - first)] = static_cast<double>(covered);
        }
        AppendTaps(static_cast<std::uint32_t>(first), scratch, out);
    }
}

}  // namespace

std::span<const Filter> Filters() noexcept { return kFilters; }

void BuildAxis(std::uint32_t S, std::uint32_t D, const Filter& filter, std::vector<double>& scratch,
               AxisFilter& out) {
    if (filter.takesPixels())
        BuildPixelAxis(S, D, out);
    else if (filter.areaWhenShrinking && S > D)
        BuildAreaAxis(S, D, scratch, out);
    else
        BuildKernelAxis(S, D, filter, scratch, out);
}

double EstimateTaps(std::uint32_t S, std::uint32_t D, const Filter& filter) noexcept {
    const double s = static_cast<double>(S) / static_cast<double>(D);
    const double d = static_cast<double>(D);
    if (filter.takesPixels()) return d;
    // A target's source pixels run from floor(i*s) to ceil((i+1)*s).
    if (filter.areaWhenShrinking && S > D) return d * (s + 2.0);
    // floor(centre - support - 0.5) to ceil(centre + support - 0.5), support = radius * max(1, s).
    return d * (2.0 * filter.radius * std::max(1.0, s) + 3.0);
}

}  // namespace qvl::resample
