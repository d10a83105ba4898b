#include "engine/resample/plan.h"

#include <algorithm>
#include <utility>

#include "engine/resample/kernels.h"

namespace qvl::resample {
namespace {

// Open rows of one target beyond this are not worth their memory when the
// horizontal-first order would need less.
constexpr double kSlotBudgetBytes = 64.0 * 1024.0 * 1024.0;

// Rough relative cost of one pixel-tap in each loop, from timing both orders
// on wide, tall, square, shrinking and enlarging shapes: the vertical loop
// streams whole rows against one weight; the horizontal one works pixel by
// pixel, and the horizontal-first sums are double.
constexpr double kVerticalTapCost = 1.0;
constexpr double kHorizontalTapCost = 3.0;
constexpr double kSumTapCost = 3.0;

// What the budget counts, in bytes. The figures are the ones the budget was
// set with, so its decisions stay as they were: the asserts below hold them.
constexpr double kPixelBytes = 4 * sizeof(std::uint8_t);  // B G R A: a source or output pixel
constexpr double kFloatPixelBytes = 4 * sizeof(float);    // a pixel in a row of floats
constexpr double kSumPixelBytes = 4 * sizeof(double);     // a horizontal-first sum
// A tap: its weight as built and as kept, and its share of the spans (there
// are no more spans than taps). The vertical taps count the same, though the
// horizontal-first order keeps a RowTap (8 bytes) where the other keeps a float.
constexpr double kTapBytes = sizeof(double) + sizeof(float) + sizeof(Span);
// A block task takes sizeof(BlockTask), 20 bytes; the budget counts 24.
constexpr double kTaskBytes = 24.0;
constexpr double kSlotPlanBytes = 2 * sizeof(std::uint32_t);  // per target row: its slot and the spare list
static_assert(kPixelBytes == 4.0 && kFloatPixelBytes == 16.0 && kSumPixelBytes == 32.0 && kTapBytes == 20.0 &&
                  sizeof(BlockTask) <= kTaskBytes && kSlotPlanBytes == 8.0,
              "the budget's figures");

// Splits each target row's vertical taps by block and gives every row an
// open-row slot from its first block to its last, reusing slots in block
// order, so only the rows open at the same time need memory.
void PlanVertical(const AxisFilter& vertical, std::uint32_t sourceHeight, Target& t) {
    const std::uint32_t blocks = (sourceHeight + kBlockRows - 1u) / kBlockRows;
    t.blockFirst.assign(std::size_t{blocks} + 1u, 0u);
    for (const Span& span : vertical.spans) {
        const std::uint32_t b0 = span.first / kBlockRows, b1 = (span.first + span.count - 1u) / kBlockRows;
        for (std::uint32_t b = b0; b <= b1; ++b) ++t.blockFirst[b + 1u];
    }
    for (std::uint32_t b = 0; b < blocks; ++b) t.blockFirst[b + 1u] += t.blockFirst[b];
    t.tasks.resize(t.blockFirst[blocks]);
    std::vector<std::uint32_t> fill(t.blockFirst.begin(), t.blockFirst.end() - 1);
    std::uint32_t weight = 0;
    for (std::uint32_t i = 0; i < t.height; ++i) {
        const Span span = vertical.spans[i];
        const std::uint32_t end = span.first + span.count;
        const std::uint32_t b0 = span.first / kBlockRows, b1 = (end - 1u) / kBlockRows;
        for (std::uint32_t b = b0; b <= b1; ++b) {
            const std::uint32_t top = b * kBlockRows;
            const std::uint32_t from = std::max(span.first, top);
            const std::uint32_t to = std::min(end, top + kBlockRows);
            t.tasks[fill[b]++] = {i, 0, weight + (from - span.first), static_cast<std::uint16_t>(from - top),
                                  static_cast<std::uint16_t>(to - from), b == b0, b == b1};
        }
        weight += span.count;
    }
    t.rowWeights.assign(vertical.weights.begin(), vertical.weights.end());

    std::vector<std::uint32_t> slotOf(t.height), spare;
    t.slotCount = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        BlockTask* const begin = t.tasks.data() + t.blockFirst[b];
        BlockTask* const end = t.tasks.data() + t.blockFirst[b + 1u];
        for (BlockTask* task = begin; task != end; ++task) {
            if (task->opens) {
                if (spare.empty()) {
                    slotOf[task->row] = t.slotCount++;
                } else {
                    slotOf[task->row] = spare.back();
                    spare.pop_back();
                }
            }
            task->slot = slotOf[task->row];
        }
        for (BlockTask* task = begin; task != end; ++task)
            if (task->closes) spare.push_back(task->slot);
    }
}

// Turns the per-target-row table into one listed by source row, so each
// incoming row goes straight to the target rows it feeds.
void ListBySourceRow(const AxisFilter& vertical, std::uint32_t sourceHeight, Target& t) {
    t.rowFirst.assign(std::size_t{sourceHeight} + 1u, 0u);
    for (const Span& span : vertical.spans)
        for (std::uint32_t k = 0; k < span.count; ++k) ++t.rowFirst[span.first + k + 1u];
    for (std::uint32_t j = 0; j < sourceHeight; ++j) t.rowFirst[j + 1u] += t.rowFirst[j];
    t.rowTaps.resize(vertical.weights.size());
    std::vector<std::uint32_t> fill(t.rowFirst.begin(), t.rowFirst.end() - 1);
    const double* weight = vertical.weights.data();
    for (std::uint32_t i = 0; i < t.height; ++i) {
        const Span span = vertical.spans[i];
        for (std::uint32_t k = 0; k < span.count; ++k)
            t.rowTaps[fill[span.first + k]++] = {i, static_cast<float>(*weight++)};
    }
}

}  // namespace

double TableBytes(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::span<const ScaleSize> targets,
                  const Filter& filter) noexcept {
    const double sw = sourceWidth, sh = sourceHeight;
    // The source row as floats (horizontal first) and the block held over calls (vertical first).
    double bytes = sw * kFloatPixelBytes + sw * kPixelBytes * kBlockRows;
    for (const ScaleSize& size : targets) {
        const double w = size.width, h = size.height;
        const double columns = EstimateTaps(sourceWidth, size.width, filter);
        const double rows = EstimateTaps(sourceHeight, size.height, filter);
        bytes += w * kFloatPixelBytes + columns * kTapBytes + w * h * kPixelBytes;  // filtered row, columns, output
        bytes += sh * sizeof(std::uint32_t) + rows * kTapBytes;                      // rowFirst, vertical taps
        if (!filter.takesPixels()) bytes += (rows / kBlockRows + 2.0 * h) * kTaskBytes + h * kSlotPlanBytes;
    }
    return bytes;
}

double PlanTarget(std::uint32_t sourceWidth, std::uint32_t sourceHeight, ScaleSize size, const Filter& filter,
                  std::vector<double>& scratch, Target& t) {
    t.width = size.width;
    t.height = size.height;
    AxisFilter horizontal;
    BuildAxis(sourceWidth, t.width, filter, scratch, horizontal);
    t.columns = std::move(horizontal.spans);
    if (!filter.takesPixels()) t.columnWeights.assign(horizontal.weights.begin(), horizontal.weights.end());
    AxisFilter vertical;
    BuildAxis(sourceHeight, t.height, filter, scratch, vertical);

    double bytes = 0.0;
    t.order = Order::Nearest;
    if (!filter.takesPixels()) {
        // Both orders make the same taps; they differ in which pass runs at
        // full source size and how fast its loop is.
        const double sw = sourceWidth, sh = sourceHeight, w = t.width, h = t.height;
        const double hTaps = static_cast<double>(horizontal.weights.size());
        const double vTaps = static_cast<double>(vertical.weights.size());
        const double verticalFirst = vTaps * sw * kVerticalTapCost + h * hTaps * kHorizontalTapCost;
        const double horizontalFirst = sh * hTaps * kHorizontalTapCost + vTaps * w * kSumTapCost;
        PlanVertical(vertical, sourceHeight, t);
        t.slotFloats = RoundUp(sourceWidth, kGroupPixels) * 4u;
        const double slotBytes = static_cast<double>(t.slotCount) * static_cast<double>(t.slotFloats) * sizeof(float);
        const double sumBytes = w * h * kSumPixelBytes;
        t.order = verticalFirst <= horizontalFirst && slotBytes <= std::max(kSlotBudgetBytes, sumBytes)
                      ? Order::VerticalFirst
                      : Order::HorizontalFirst;
        if (t.order == Order::VerticalFirst) {
            bytes = slotBytes;
        } else {
            bytes = sumBytes;
            t.rowWeights = {};
            t.blockFirst = {};
            t.tasks = {};
        }
    }
    if (t.order != Order::VerticalFirst) ListBySourceRow(vertical, sourceHeight, t);
    return bytes;
}

}  // namespace qvl::resample
