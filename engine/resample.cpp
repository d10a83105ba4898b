#include "engine/resample.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/resample/filters.h"
#include "engine/resample/kernels.h"
#include "engine/resample/plan.h"

// How it works: each target gets, per axis, a table of contiguous source
// taps with weights normalised to 1 (edge taps folded onto the edge pixel).
// Source rows are taken in blocks of kBlockRows, aligned to the top of the
// image, and each target runs its two passes in whichever order is cheaper:
//
// - Vertical first (the usual case when shrinking): each block is converted
//   to float once, a narrow stripe at a time so it stays in cache, and added,
//   weighted, into the few target rows still open at full source width. Those
//   loops are long and contiguous, with one weight per source row, so they
//   run at the vector units' full rate. A target row whose last source row
//   has arrived is filtered horizontally once and rounded. The open rows are
//   a small pool of slots, planned at create, so memory is a few source rows
//   per target.
// - Horizontal first (when a short source feeds many more target rows, as
//   4096x16 to 256x256, where the other order would sum every target row at
//   full source width): each source row is filtered horizontally and added,
//   weighted, into every target row it contributes to, held whole at the
//   target's size.
//
// Blocks are aligned to the image, not to the calls, so the float sums, and
// so the results, do not depend on how many rows each pushRows brings.
//
// engine/resample/ holds the parts: the filters and their taps (filters),
// the plan and its budget (plan), the pixel loops (kernels_*, bytes_*) and
// the choice of kernels for this processor (pick_kernels_*). This file runs
// the plan as the rows arrive.

namespace qvl {

using namespace resample;

struct Resampler::Impl {
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    std::uint32_t rowsGiven = 0;  // rows received, including those of the block in hand
    std::uint32_t rowsDone = 0;   // rows run through every target
    bool finished = false;
    bool anyRowWise = false;      // nearest or horizontal-first targets
    bool anyHorizontalFirst = false;
    bool anyVerticalFirst = false;
    Kernels kernels = kBaselineKernels;
    std::vector<Target> targets;
    // Vertical first: the block in hand, its rows in the caller's memory when
    // the whole block came in one call, otherwise copied into `held`.
    const std::uint8_t* blockRows[kBlockRows] = {};
    std::unique_ptr<std::uint8_t[]> held;
    AlignedFloats stripe;            // kBlockRows rows of kStripeFloats
    std::vector<float> sourceRow;    // horizontal first: the current source row as floats
    std::vector<float> filteredRow;  // one target row after the horizontal pass

    void allocate();
    void pushRow(const std::uint8_t* src, std::uint32_t j) noexcept;
    void runBlock() noexcept;
};

// The working rows of the planned orders, the outputs, and the kernels.
void Resampler::Impl::allocate() {
    std::uint32_t widest = 0;
    bool anyFiltered = false;
    for (Target& t : targets) {
        if (t.order == Order::VerticalFirst) t.slots = AllocateFloats(t.slotCount * t.slotFloats);
        if (t.order == Order::HorizontalFirst) t.sums.assign(std::size_t{t.width} * t.height * 4u, 0.0);
        t.output = Bitmap(t.width, t.height, PixelFormat::Bgra32);
        widest = std::max(widest, t.width);
        anyRowWise |= t.order != Order::VerticalFirst;
        anyHorizontalFirst |= t.order == Order::HorizontalFirst;
        anyVerticalFirst |= t.order == Order::VerticalFirst;
        anyFiltered |= t.order != Order::Nearest;
    }
    if (anyHorizontalFirst) sourceRow.resize(std::size_t{sourceWidth} * 4u);
    if (anyVerticalFirst) {
        stripe = AllocateFloats(kBlockRows * kStripeFloats);
        // Left untouched unless a block arrives over several calls.
        held.reset(new std::uint8_t[std::size_t{sourceWidth} * 4u * std::min(kBlockRows, sourceHeight)]);
    }
    if (anyFiltered) filteredRow.resize(std::size_t{widest} * 4u);
    kernels = PickKernels();
}

// Nearest and horizontal-first targets, one source row.
void Resampler::Impl::pushRow(const std::uint8_t* src, std::uint32_t j) noexcept {
    bool converted = false;
    for (Target& t : targets) {
        if (t.order == Order::VerticalFirst) continue;
        const std::uint32_t first = t.rowFirst[j], end = t.rowFirst[j + 1u];
        if (first == end) continue;
        const RowTap* tap = t.rowTaps.data() + first;
        const RowTap* const tapEnd = t.rowTaps.data() + end;
        if (t.order == Order::Nearest) {
            for (; tap != tapEnd; ++tap) TakePixels(src, t.columns.data(), t.columns.size(), t.output.row(tap->row));
            continue;
        }
        if (!converted) {
            kernels.toFloats(src, std::size_t{sourceWidth} * 4u, sourceRow.data(), std::size_t{sourceWidth} * 4u);
            converted = true;
        }
        kernels.filterRow(sourceRow.data(), t.columns.data(), t.columns.size(), t.columnWeights.data(),
                          filteredRow.data());
        const std::size_t n = std::size_t{t.width} * 4u;
        for (; tap != tapEnd; ++tap)
            AddWeighted(filteredRow.data(), tap->weight, t.width, t.sums.data() + std::size_t{tap->row} * n);
    }
}

// Vertical-first targets, one complete block (blockRows).
void Resampler::Impl::runBlock() noexcept {
    const std::uint32_t top = rowsDone;
    const std::uint32_t rows = std::min(kBlockRows, sourceHeight - top);
    const std::uint32_t block = top / kBlockRows;
    for (std::uint32_t x0 = 0; x0 < sourceWidth; x0 += kStripePixels) {
        const std::uint32_t across = std::min(kStripePixels, sourceWidth - x0);
        const std::size_t floats = RoundUp(across, kGroupPixels) * 4u;
        // Sixteen rows read a stripe at a time are too many short streams
        // for the hardware to fetch ahead on its own.
        if (x0 + kStripePixels < sourceWidth) {
            const std::size_t next = (std::size_t{x0} + kStripePixels) * 4u;
            const std::size_t bytes = std::min<std::size_t>(kStripePixels, sourceWidth - x0 - kStripePixels) * 4u;
            for (std::uint32_t k = 0; k < rows; ++k)
                for (std::size_t b = 0; b < bytes; b += 64u) __builtin_prefetch(blockRows[k] + next + b);
        }
        for (std::uint32_t k = 0; k < rows; ++k)
            kernels.toFloats(blockRows[k] + std::size_t{x0} * 4u, std::size_t{across} * 4u,
                             stripe.get() + k * kStripeFloats, floats);
        for (Target& t : targets) {
            if (t.order != Order::VerticalFirst) continue;
            const BlockTask* const end = t.tasks.data() + t.blockFirst[block + 1u];
            for (const BlockTask* task = t.tasks.data() + t.blockFirst[block]; task != end; ++task)
                kernels.sumRows(stripe.get() + task->first * kStripeFloats, kStripeFloats,
                                t.rowWeights.data() + task->weight, task->count,
                                t.slots.get() + task->slot * t.slotFloats + std::size_t{x0} * 4u, floats,
                                task->opens);
        }
    }
    for (Target& t : targets) {
        if (t.order != Order::VerticalFirst) continue;
        const BlockTask* const end = t.tasks.data() + t.blockFirst[block + 1u];
        for (const BlockTask* task = t.tasks.data() + t.blockFirst[block]; task != end; ++task) {
            if (!task->closes) continue;
            kernels.filterRow(t.slots.get() + task->slot * t.slotFloats, t.columns.data(), t.columns.size(),
                              t.columnWeights.data(), filteredRow.data());
            StorePixels(filteredRow.data(), t.width, t.output.row(task->row));
        }
    }
    rowsDone = top + rows;
}

Resampler::Resampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resampler::~Resampler() = default;

HRESULT Resampler::create(std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                          std::span<const ScaleSize> targets, std::int32_t mode,
                          std::unique_ptr<Resampler>& out) {
    out.reset();
    const std::span<const Filter> filters = Filters();
    if (mode < 0 || static_cast<std::size_t>(mode) >= filters.size() || sourceWidth == 0 || sourceHeight == 0 ||
        targets.empty())
        return status::invalidArg;
    for (const ScaleSize& size : targets)
        if (size.width == 0 || size.height == 0) return status::invalidArg;
    const Filter& filter = filters[static_cast<std::size_t>(mode)];

    // The plan's tables and the outputs first, from upper bounds, before
    // building anything; the working rows once the order of each target is known.
    double bytes = TableBytes(sourceWidth, sourceHeight, targets, filter);
    if (bytes > kWorkBudgetBytes) return status::outOfMemory;
    try {
        auto impl = std::make_unique<Impl>();
        impl->sourceWidth = sourceWidth;
        impl->sourceHeight = sourceHeight;
        impl->targets.resize(targets.size());
        std::vector<double> scratch;
        for (std::size_t n = 0; n < targets.size(); ++n)
            bytes += PlanTarget(sourceWidth, sourceHeight, targets[n], filter, scratch, impl->targets[n]);
        if (bytes > kWorkBudgetBytes) return status::outOfMemory;
        impl->allocate();
        out.reset(new Resampler(std::move(impl)));
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
    return status::ok;
}

HRESULT Resampler::pushRows(const std::uint8_t* rows, std::uint32_t count, std::size_t stride) {
    Impl& m = *impl_;
    if (m.finished || m.rowsGiven == m.sourceHeight) return status::wrongState;
    if (count == 0) return status::ok;
    if (rows == nullptr) return status::pointer;
    if (stride < std::size_t{m.sourceWidth} * 4u || count > m.sourceHeight - m.rowsGiven)
        return status::invalidArg;
    // Nearest and horizontal-first targets take each row as it comes.
    if (m.anyRowWise)
        for (std::uint32_t k = 0; k < count; ++k) m.pushRow(rows + k * stride, m.rowsGiven + k);
    if (!m.anyVerticalFirst) {
        m.rowsGiven += count;
        m.rowsDone = m.rowsGiven;
        return status::ok;
    }
    const std::size_t rowBytes = std::size_t{m.sourceWidth} * 4u;
    while (count > 0) {
        const std::uint32_t inHand = m.rowsGiven - m.rowsDone;
        const std::uint32_t missing = std::min(kBlockRows, m.sourceHeight - m.rowsDone) - inHand;
        if (count >= missing) {
            // The block completes in this call: read the caller's rows where they are.
            for (std::uint32_t k = 0; k < missing; ++k) m.blockRows[inHand + k] = rows + k * stride;
            m.rowsGiven += missing;
            m.runBlock();
            rows += missing * stride;
            count -= missing;
        } else {
            for (std::uint32_t k = 0; k < count; ++k) {
                std::uint8_t* copy = m.held.get() + (inHand + k) * rowBytes;
                std::memcpy(copy, rows + k * stride, rowBytes);
                m.blockRows[inHand + k] = copy;
            }
            m.rowsGiven += count;
            count = 0;
        }
    }
    return status::ok;
}

HRESULT Resampler::finish(std::vector<Bitmap>& results) {
    Impl& m = *impl_;
    if (m.finished || m.rowsDone != m.sourceHeight) return status::wrongState;
    std::vector<Bitmap> done;
    try {
        done.reserve(m.targets.size());
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
    for (Target& t : m.targets) {
        if (t.order == Order::HorizontalFirst) {
            StorePixels(t.sums.data(), std::size_t{t.width} * t.height, t.output.data());
            std::vector<double>().swap(t.sums);
        }
        done.push_back(std::move(t.output));
    }
    m.finished = true;
    m.targets.clear();
    m.held.reset();
    m.stripe.reset();
    m.sourceRow = {};
    m.filteredRow = {};
    results = std::move(done);
    return status::ok;
}

}  // namespace qvl
