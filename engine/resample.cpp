#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

// How it works: each target gets, per axis, a table of contiguous source
// taps with weights normalised to 1 (edge taps folded onto the edge pixel).
// A source row is converted to float once, filtered horizontally for every
// target that needs it, and the filtered row is added, weighted, into each
// target row it contributes to. The accumulators are the size of the target,
// so memory never depends on the source's height beyond its weight table.

namespace qvl {
namespace {

// Refuse plans whose working memory would exceed this, before allocating
// anything: a hostile header can claim a source millions of pixels wide.
constexpr double kWorkBudgetBytes = 2.0 * 1024.0 * 1024.0 * 1024.0;

struct Span {
    std::uint32_t first;  // first source index
    std::uint32_t count;  // taps, contiguous from `first`
};

// One entry of the vertical table, listed under the source row it reads.
struct RowTap {
    std::uint32_t row;  // target row
    float weight;
};

// A filter along one axis, target index by target index.
struct AxisFilter {
    std::vector<Span> spans;
    std::vector<double> weights;  // spans[i].count of them for each i, in order
};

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

// A kernel of the given radius, widened by the scale factor when shrinking,
// centred on each target pixel's centre; taps beyond the edges replicate the
// edge pixel.
void BuildKernelAxis(std::uint32_t S, std::uint32_t D, double radius, double (*kernel)(double),
                     std::vector<double>& scratch, AxisFilter& out) {
    const double s = static_cast<double>(S) / static_cast<double>(D);
    const double scale = std::max(1.0, s);
    const double support = radius * scale;
    const std::int64_t last = static_cast<std::int64_t>(S) - 1;
    for (std::uint32_t i = 0; i < D; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * s;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support - 0.5));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support - 0.5));
        const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last);
        const std::int64_t end = std::clamp<std::int64_t>(hi, 0, last);
        scratch.assign(static_cast<std::size_t>(end - first + 1), 0.0);
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double w = kernel((static_cast<double>(j) + 0.5 - centre) / scale);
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

void BuildAxis(std::uint32_t S, std::uint32_t D, ScaleMode mode, std::vector<double>& scratch, AxisFilter& out) {
    if (mode == ScaleMode::NearestNeighbor) {
        // floor((i + 0.5) * S / D), in integers so no centre falls on the wrong
        // side. The budget in create keeps D small enough for 64 bits.
        for (std::uint64_t i = 0; i < D; ++i) {
            const std::uint64_t j = std::min<std::uint64_t>((2 * i + 1) * S / (2 * std::uint64_t{D}), S - 1u);
            out.spans.push_back({static_cast<std::uint32_t>(j), 1});
            out.weights.push_back(1.0);
        }
    } else if (mode == ScaleMode::Fant && S > D) {
        BuildAreaAxis(S, D, scratch, out);
    } else if (mode == ScaleMode::Cubic) {
        BuildKernelAxis(S, D, 2.0, CatmullRom, scratch, out);
    } else {
        BuildKernelAxis(S, D, 1.0, Triangle, scratch, out);
    }
}

// An upper bound on the taps BuildAxis makes (and on its scratch), for the budget.
double EstimateTaps(std::uint32_t S, std::uint32_t D, ScaleMode mode) noexcept {
    const double s = static_cast<double>(S) / static_cast<double>(D);
    const double d = static_cast<double>(D);
    switch (mode) {
    case ScaleMode::NearestNeighbor: return d;
    case ScaleMode::Fant: if (S > D) return d * (s + 2.0); [[fallthrough]];
    case ScaleMode::Linear: return d * (2.0 * std::max(1.0, s) + 3.0);
    case ScaleMode::Cubic: return d * (4.0 * std::max(1.0, s) + 3.0);
    }
    return 0.0;
}

struct Target {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool nearest = false;
    std::vector<Span> columns;         // horizontal taps per target column
    std::vector<float> columnWeights;  // filtering modes only
    // Vertical taps listed by source row: rowTaps[rowFirst[j] .. rowFirst[j + 1]).
    std::vector<std::uint32_t> rowFirst;
    std::vector<RowTap> rowTaps;
    std::vector<double> sums;  // filtering modes: target pixels being accumulated, B G R A
    Bitmap output;
};

// One pixel's four channels. With GCC and Clang it is one SIMD register
// (SSE2/NEON), which they do not reliably find on their own for a 4-channel
// loop; elsewhere the same arithmetic lane by lane, so results are identical.
#if defined(__GNUC__)
using Pixel4 = float __attribute__((vector_size(16)));
#else
struct Pixel4 {
    float v[4];
    Pixel4& operator+=(const Pixel4& o) noexcept {
        for (int c = 0; c < 4; ++c) v[c] += o.v[c];
        return *this;
    }
    friend Pixel4 operator+(Pixel4 a, const Pixel4& b) noexcept { return a += b; }
    friend Pixel4 operator*(float w, Pixel4 p) noexcept {
        for (int c = 0; c < 4; ++c) p.v[c] *= w;
        return p;
    }
};
#endif

inline Pixel4 LoadPixel(const float* p) noexcept {
    Pixel4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sums one source row (as floats, 4 per pixel) into one row of the target's width.
void FilterRow(const float* __restrict src, const Target& t, float* __restrict dst) noexcept {
    const float* __restrict w = t.columnWeights.data();
    for (const Span& span : t.columns) {
        const float* __restrict p = src + std::size_t{span.first} * 4u;
        const std::uint32_t n = span.count;
        std::uint32_t k = 0;
        // Four independent sums shorten the dependency chain and cut the
        // rounding error carried along a long tap list.
        Pixel4 a = {0, 0, 0, 0}, b = a, c = a, d = a;
        for (; k + 3 < n; k += 4, p += 16) {
            a += w[k] * LoadPixel(p);
            b += w[k + 1] * LoadPixel(p + 4);
            c += w[k + 2] * LoadPixel(p + 8);
            d += w[k + 3] * LoadPixel(p + 12);
        }
        for (; k < n; ++k, p += 4) a += w[k] * LoadPixel(p);
        a = (a + b) + (c + d);
        std::memcpy(dst, &a, sizeof a);
        dst += 4;
        w += n;
    }
}

// Rounds to nearest. Exact halves are common (a 2:1 average of an odd sum)
// and float noise would send them either way, so values within a hair of a
// half go up, the same way every time.
constexpr double kHalfUp = 0.5 + 1.0 / 4096.0;

std::uint8_t ToByte(double v) noexcept {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v + kHalfUp));
}

}  // namespace

struct Resampler::Impl {
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    std::uint32_t rowsDone = 0;
    bool finished = false;
    std::vector<Target> targets;
    std::vector<float> sourceRow;    // the current source row as floats
    std::vector<float> filteredRow;  // one target row after the horizontal pass

    void pushRow(const std::uint8_t* src) noexcept;
};

void Resampler::Impl::pushRow(const std::uint8_t* src) noexcept {
    const std::uint32_t j = rowsDone++;
    bool converted = false;
    for (Target& t : targets) {
        const RowTap* tap = t.rowTaps.data() + t.rowFirst[j];
        const RowTap* const tapEnd = t.rowTaps.data() + t.rowFirst[j + 1];
        if (tap == tapEnd) continue;
        if (t.nearest) {
            for (; tap != tapEnd; ++tap) {
                std::uint8_t* dst = t.output.row(tap->row);
                for (const Span& column : t.columns) {
                    const std::uint8_t* p = src + std::size_t{column.first} * 4u;
                    const std::uint8_t a = p[3];
                    dst[0] = std::min(p[0], a);
                    dst[1] = std::min(p[1], a);
                    dst[2] = std::min(p[2], a);
                    dst[3] = a;
                    dst += 4;
                }
            }
            continue;
        }
        if (!converted) {
            const std::size_t n = std::size_t{sourceWidth} * 4u;
            float* f = sourceRow.data();
            for (std::size_t k = 0; k < n; ++k) f[k] = static_cast<float>(src[k]);
            converted = true;
        }
        FilterRow(sourceRow.data(), t, filteredRow.data());
        const std::size_t n = std::size_t{t.width} * 4u;
        const float* __restrict h = filteredRow.data();
        for (; tap != tapEnd; ++tap) {
            double* __restrict sum = t.sums.data() + std::size_t{tap->row} * n;
            const double w = tap->weight;
            for (std::size_t k = 0; k < n; ++k) sum[k] += w * static_cast<double>(h[k]);
        }
    }
}

Resampler::Resampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resampler::~Resampler() = default;

HRESULT Resampler::create(std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                          std::span<const ScaleSize> targets, std::int32_t mode,
                          std::unique_ptr<Resampler>& out) {
    out.reset();
    if (mode < 0 || mode > 3 || sourceWidth == 0 || sourceHeight == 0 || targets.empty())
        return status::invalidArg;
    for (const ScaleSize& size : targets)
        if (size.width == 0 || size.height == 0) return status::invalidArg;
    const auto scaleMode = static_cast<ScaleMode>(mode);
    const bool nearest = scaleMode == ScaleMode::NearestNeighbor;

    // Everything below is allocated up front, so pushRows and finish never fail for memory.
    double bytes = static_cast<double>(sourceWidth) * 16.0;
    for (const ScaleSize& size : targets) {
        const double w = size.width, h = size.height;
        const double columns = EstimateTaps(sourceWidth, size.width, scaleMode);
        const double rows = EstimateTaps(sourceHeight, size.height, scaleMode);
        bytes += w * 16.0 + columns * 12.0 + w * h * 4.0;             // columns, filtered row, output
        bytes += static_cast<double>(sourceHeight) * 4.0 + rows * 20.0;  // vertical table and its build
        if (!nearest) bytes += w * h * 32.0;
    }
    if (bytes > kWorkBudgetBytes) return status::outOfMemory;

    try {
        auto impl = std::make_unique<Impl>();
        impl->sourceWidth = sourceWidth;
        impl->sourceHeight = sourceHeight;
        impl->targets.resize(targets.size());
        std::vector<double> scratch;
        std::uint32_t widest = 0;
        for (std::size_t n = 0; n < targets.size(); ++n) {
            Target& t = impl->targets[n];
            t.width = targets[n].width;
            t.height = targets[n].height;
            t.nearest = nearest;
            widest = std::max(widest, t.width);

            AxisFilter horizontal;
            BuildAxis(sourceWidth, t.width, scaleMode, scratch, horizontal);
            t.columns = std::move(horizontal.spans);
            if (!nearest)
                t.columnWeights.assign(horizontal.weights.begin(), horizontal.weights.end());

            // Turn the per-target-row table into one listed by source row, so
            // each incoming row goes straight to the target rows it feeds.
            AxisFilter vertical;
            BuildAxis(sourceHeight, t.height, scaleMode, scratch, vertical);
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

            if (!nearest) t.sums.assign(std::size_t{t.width} * t.height * 4u, 0.0);
            t.output = Bitmap(t.width, t.height, PixelFormat::Pbgra32);
        }
        if (!nearest) {
            impl->sourceRow.resize(std::size_t{sourceWidth} * 4u);
            impl->filteredRow.resize(std::size_t{widest} * 4u);
        }
        out.reset(new Resampler(std::move(impl)));
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
    return status::ok;
}

HRESULT Resampler::pushRows(const std::uint8_t* rows, std::uint32_t count, std::size_t stride) {
    Impl& m = *impl_;
    if (m.finished || m.rowsDone == m.sourceHeight) return status::wrongState;
    if (count == 0) return status::ok;
    if (rows == nullptr) return status::pointer;
    if (stride < std::size_t{m.sourceWidth} * 4u || count > m.sourceHeight - m.rowsDone)
        return status::invalidArg;
    for (std::uint32_t r = 0; r < count; ++r) m.pushRow(rows + r * stride);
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
        if (!t.nearest) {
            const double* sum = t.sums.data();
            std::uint8_t* dst = t.output.data();
            const std::size_t pixels = std::size_t{t.width} * t.height;
            for (std::size_t k = 0; k < pixels; ++k, sum += 4, dst += 4) {
                // Cubic overshoot must not leave a colour above its alpha.
                const std::uint8_t a = ToByte(sum[3]);
                dst[0] = std::min(ToByte(sum[0]), a);
                dst[1] = std::min(ToByte(sum[1]), a);
                dst[2] = std::min(ToByte(sum[2]), a);
                dst[3] = a;
            }
            std::vector<double>().swap(t.sums);
        }
        done.push_back(std::move(t.output));
    }
    m.finished = true;
    m.targets.clear();
    m.sourceRow = {};
    m.filteredRow = {};
    results = std::move(done);
    return status::ok;
}

}  // namespace qvl
