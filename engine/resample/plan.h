#pragma once
// The resampler's plan: for each target, its taps along both axes, which
// order its two passes run in, and the tables that order reads; and the
// working-memory budget that refuses a plan before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "engine/imaging/bitmap.h"
#include "engine/resample.h"
#include "engine/resample/filters.h"

namespace qvl::resample {

// Source rows are taken this many at a time (blocks aligned to the top row).
constexpr std::uint32_t kBlockRows = 16;
// A block is converted to float this many pixels across at a time, so the
// stripe (16 KB) stays in the first-level cache while every target reads it.
constexpr std::uint32_t kStripePixels = 64;
constexpr std::size_t kStripeFloats = std::size_t{kStripePixels} * 4u;

// Refuse plans whose working memory would exceed this, before allocating
// anything: a hostile header can claim a source millions of pixels wide or
// tall. Real images need a few MiB; 512 MiB leaves room for huge ones.
constexpr double kWorkBudgetBytes = 512.0 * 1024.0 * 1024.0;

constexpr std::size_t RoundUp(std::size_t n, std::size_t to) noexcept { return (n + to - 1u) / to * to; }

// Float buffers for the vertical pass, on cache-line boundaries: the heap
// only promises 16 bytes, and an AVX load across two lines costs double.
// Not zeroed: every float is written before it is read.
struct AlignedDelete {
    void operator()(float* p) const noexcept { ::operator delete[](p, std::align_val_t{64}); }
};
using AlignedFloats = std::unique_ptr<float[], AlignedDelete>;

inline AlignedFloats AllocateFloats(std::size_t count) {
    return AlignedFloats(static_cast<float*>(::operator new[](count * sizeof(float), std::align_val_t{64})));
}

// Nearest: each source row's pixels are picked as it comes. Horizontal
// first: each source row is filtered across, then added into the target rows
// it feeds. Vertical first: blocks of source rows are summed into the open
// target rows at full source width, each filtered across once complete.
enum class Order : std::uint8_t { Nearest, HorizontalFirst, VerticalFirst };

// One entry of the horizontal-first vertical table, listed under the source row it reads.
struct RowTap {
    std::uint32_t row;  // target row
    float weight;
};

// The part of one target row's vertical taps that one block holds.
struct BlockTask {
    std::uint32_t row;     // target row
    std::uint32_t slot;    // the open row it is summed in
    std::uint32_t weight;  // index of its first weight in rowWeights
    std::uint16_t first;   // its first source row, counted from the block's top
    std::uint16_t count;   // source rows
    bool opens;            // the row's first block: the slot starts afresh
    bool closes;           // the row's last block: the row is complete after it
};

struct Target {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Order order = Order::Nearest;
    std::vector<Span> columns;         // horizontal taps per target column
    std::vector<float> columnWeights;  // filtering modes only

    // Nearest and horizontal first. Vertical taps listed by source row:
    // rowTaps[rowFirst[j] .. rowFirst[j + 1]).
    std::vector<std::uint32_t> rowFirst;
    std::vector<RowTap> rowTaps;
    std::vector<double> sums;  // horizontal first: target pixels being accumulated, B G R A

    // Vertical first. Tasks of block b: tasks[blockFirst[b] .. blockFirst[b + 1]).
    std::vector<float> rowWeights;  // per target row, in order
    std::vector<std::uint32_t> blockFirst;
    std::vector<BlockTask> tasks;
    std::uint32_t slotCount = 0;
    std::size_t slotFloats = 0;  // one open row: the source width, padded, B G R A
    AlignedFloats slots;

    Bitmap output;
};

// An upper bound on what the plan's tables and the outputs take, from the
// sizes alone, before anything is built.
double TableBytes(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::span<const ScaleSize> targets,
                  const Filter& filter) noexcept;

// Builds `t`'s taps, chooses its order and builds that order's tables.
// Returns what the order's working rows will take (allocated later, once the
// whole plan is within budget).
double PlanTarget(std::uint32_t sourceWidth, std::uint32_t sourceHeight, ScaleSize size, const Filter& filter,
                  std::vector<double>& scratch, Target& t);

}  // namespace qvl::resample
