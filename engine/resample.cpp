#include "engine/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>  // AVX2 variants, chosen at run time
#endif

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

namespace qvl {
namespace {

// Refuse plans whose working memory would exceed this, before allocating
// anything: a hostile header can claim a source millions of pixels wide or
// tall. Real images need a few MiB; 512 MiB leaves room for huge ones.
constexpr double kWorkBudgetBytes = 512.0 * 1024.0 * 1024.0;

struct Span {
    std::uint32_t first;  // first source index
    std::uint32_t count;  // taps, contiguous from `first`
};

// One entry of the horizontal-first vertical table, listed under the source row it reads.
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

// Source rows are taken this many at a time (blocks aligned to the top row).
constexpr std::uint32_t kBlockRows = 16;
// A block is converted to float this many pixels across at a time, so the
// stripe (16 KB) stays in the first-level cache while every target reads it.
constexpr std::uint32_t kStripePixels = 64;
constexpr std::size_t kStripeFloats = std::size_t{kStripePixels} * 4u;
// The vertical sums go this many pixels at a time; stripes and open rows are
// padded to it, so the loops need no tail.
constexpr std::uint32_t kGroupPixels = 16;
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

// Float buffers for the vertical pass, on cache-line boundaries: the heap
// only promises 16 bytes, and an AVX load across two lines costs double.
// Not zeroed: every float is written before it is read.
struct AlignedDelete {
    void operator()(float* p) const noexcept { ::operator delete[](p, std::align_val_t{64}); }
};
using AlignedFloats = std::unique_ptr<float[], AlignedDelete>;

AlignedFloats AllocateFloats(std::size_t count) {
    return AlignedFloats(static_cast<float*>(::operator new[](count * sizeof(float), std::align_val_t{64})));
}

enum class Order : std::uint8_t { Nearest, HorizontalFirst, VerticalFirst };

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

    // Horizontal first. Vertical taps listed by source row: rowTaps[rowFirst[j] .. rowFirst[j + 1]).
    std::vector<std::uint32_t> rowFirst;
    std::vector<RowTap> rowTaps;
    std::vector<double> sums;  // target pixels being accumulated, B G R A

    // Vertical first. Tasks of block b: tasks[blockFirst[b] .. blockFirst[b + 1]).
    std::vector<float> rowWeights;  // per target row, in order
    std::vector<std::uint32_t> blockFirst;
    std::vector<BlockTask> tasks;
    std::uint32_t slotCount = 0;
    std::size_t slotFloats = 0;  // one open row: the source width, padded, B G R A
    AlignedFloats slots;

    Bitmap output;
};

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

// Vectors of floats for the vertical sums: four (SSE2, NEON) in the
// baseline, eight where AVX2 is chosen at run time. The arithmetic is lane
// by lane either way, so both give the same sums.
#if defined(__GNUC__)
using Lanes4 = float __attribute__((vector_size(16)));
#define QVL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
struct Lanes4 {
    float v[4];
    Lanes4& operator+=(const Lanes4& o) noexcept {
        for (int c = 0; c < 4; ++c) v[c] += o.v[c];
        return *this;
    }
    friend Lanes4 operator+(Lanes4 a, const Lanes4& b) noexcept { return a += b; }
    friend Lanes4 operator*(Lanes4 a, const Lanes4& b) noexcept {
        for (int c = 0; c < 4; ++c) a.v[c] *= b.v[c];
        return a;
    }
};
#define QVL_ALWAYS_INLINE inline
#endif

#if defined(__GNUC__) && !defined(__clang__)
#define QVL_UNROLL _Pragma("GCC unroll 8")
#elif defined(__clang__)
#define QVL_UNROLL _Pragma("unroll")
#else
#define QVL_UNROLL
#endif

// AVX2 where the processor has it, chosen at run time. Not on Windows: GCC
// there cannot align the stack for AVX spills.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define QVL_RESAMPLE_AVX2 1
using Lanes8 = float __attribute__((vector_size(32)));
#endif

// sum[x] = (fresh ? 0 : sum[x]) + Σk w[k] · rows[k · pitch + x] for x < count,
// a multiple of G vectors. G vectors are summed side by side to keep the
// adders busy. Each lane sees the same operations in the same order whatever
// the vector and G, so every variant gives identical results.
template <typename V, int G>
QVL_ALWAYS_INLINE void SumRows(const float* __restrict rows, std::size_t pitch, const float* __restrict w,
                               std::uint32_t n, float* __restrict sum, std::size_t count, bool fresh) noexcept {
    constexpr std::size_t lanes = sizeof(V) / sizeof(float);
    for (std::size_t x = 0; x < count; x += lanes * G) {
        V acc[G];
        const float* p = rows + x;
        // The splats are written out here: in a helper function GCC builds
        // an eight-lane one element by element before it is inlined.
        float c = w[0];
        V weight;
        if constexpr (lanes == 4) weight = V{c, c, c, c};
        else weight = V{c, c, c, c, c, c, c, c};
        QVL_UNROLL for (int g = 0; g < G; ++g) {
            V v;
            std::memcpy(&v, p + lanes * g, sizeof v);
            acc[g] = weight * v;
        }
        for (std::uint32_t k = 1; k < n; ++k) {
            p += pitch;
            c = w[k];
            if constexpr (lanes == 4) weight = V{c, c, c, c};
            else weight = V{c, c, c, c, c, c, c, c};
            QVL_UNROLL for (int g = 0; g < G; ++g) {
                V v;
                std::memcpy(&v, p + lanes * g, sizeof v);
                acc[g] += weight * v;
            }
        }
        float* const out = sum + x;
        if (!fresh) {
            QVL_UNROLL for (int g = 0; g < G; ++g) {
                V v;
                std::memcpy(&v, out + lanes * g, sizeof v);
                acc[g] = v + acc[g];
            }
        }
        QVL_UNROLL for (int g = 0; g < G; ++g) std::memcpy(out + lanes * g, &acc[g], sizeof acc[g]);
    }
}

// One target row from one row of floats (4 per pixel), pixel by pixel: each
// span's taps go round eight partial sums (tap k into sum k mod 8), which
// keeps the adders busy and shortens the rounding chain; they are combined
// as ((s0 + s2) + (s4 + s6)) + ((s1 + s3) + (s5 + s7)) and the last n mod 8
// taps added in order. Both variants do the same operations lane by lane, so
// they give identical results.
QVL_ALWAYS_INLINE void FilterRowTail(const float* __restrict p, const float* __restrict w, std::uint32_t from,
                                     std::uint32_t n, Lanes4& sum) noexcept {
    for (std::uint32_t k = from; k < n; ++k) {
        const float c = w[k];
        Lanes4 pixel;
        std::memcpy(&pixel, p + std::size_t{k} * 4u, sizeof pixel);
        sum += Lanes4{c, c, c, c} * pixel;
    }
}

void FilterRowBaseline(const float* __restrict src, const Span* columns, std::size_t count,
                       const float* __restrict w, float* __restrict dst) noexcept {
    for (std::size_t i = 0; i < count; ++i, dst += 4) {
        const float* __restrict p = src + std::size_t{columns[i].first} * 4u;
        const std::uint32_t n = columns[i].count;
        Lanes4 sum = {0, 0, 0, 0};
        std::uint32_t k = 0;
        if (n >= 8) {
            Lanes4 part[8];
            for (Lanes4& v : part) v = sum;
            for (; k + 7 < n; k += 8) {
                QVL_UNROLL for (int g = 0; g < 8; ++g) {
                    const float c = w[k + g];
                    Lanes4 pixel;
                    std::memcpy(&pixel, p + std::size_t{k + g} * 4u, sizeof pixel);
                    part[g] += Lanes4{c, c, c, c} * pixel;
                }
            }
            sum = ((part[0] + part[2]) + (part[4] + part[6])) + ((part[1] + part[3]) + (part[5] + part[7]));
        }
        FilterRowTail(p, w, k, n, sum);
        std::memcpy(dst, &sum, sizeof sum);
        w += n;
    }
}

// Bytes to floats, then zeros up to `floats`.
void ToFloatsBaseline(const std::uint8_t* __restrict src, std::size_t bytes, float* __restrict dst,
                      std::size_t floats) noexcept {
    std::size_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16u <= bytes; k += 16u) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        _mm_storeu_ps(dst + k, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(dst + k + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(dst + k + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(dst + k + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
#endif
    for (; k < bytes; ++k) dst[k] = static_cast<float>(src[k]);
    for (; k < floats; ++k) dst[k] = 0.0f;
}

// sum[x] = (fresh ? 0 : sum[x]) + Σk w[k] · rows[k · pitch + x]: see SumRows.
using SumRowsFn = void (*)(const float*, std::size_t, const float*, std::uint32_t, float*, std::size_t, bool);
using ToFloatsFn = void (*)(const std::uint8_t*, std::size_t, float*, std::size_t);
using FilterRowFn = void (*)(const float*, const Span*, std::size_t, const float*, float*);

// The baseline (SSE2 on x86-64): eight registers of sums.
void SumRowsBaseline(const float* rows, std::size_t pitch, const float* w, std::uint32_t n, float* sum,
                     std::size_t count, bool fresh) noexcept {
    SumRows<Lanes4, 8>(rows, pitch, w, n, sum, count, fresh);
}

// No FMA (target "avx2" does not enable it): fusing the multiply and add
// rounds once instead of twice, and results must not depend on the processor.
#if defined(QVL_RESAMPLE_AVX2)
__attribute__((target("avx2"))) void SumRowsAvx2(const float* rows, std::size_t pitch, const float* w,
                                                 std::uint32_t n, float* sum, std::size_t count,
                                                 bool fresh) noexcept {
    SumRows<Lanes8, 8>(rows, pitch, w, n, sum, count, fresh);
}

__attribute__((target("avx2"))) void ToFloatsAvx2(const std::uint8_t* __restrict src, std::size_t bytes,
                                                  float* __restrict dst, std::size_t floats) noexcept {
    std::size_t k = 0;
    for (; k + 8u <= bytes; k += 8u) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k));
        _mm256_storeu_ps(dst + k, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)));
    }
    for (; k < bytes; ++k) dst[k] = static_cast<float>(src[k]);
    for (; k < floats; ++k) dst[k] = 0.0f;
}

// Two taps a vector: the low half holds sums 0, 2, 4, 6 and the high half
// 1, 3, 5, 7, so adding the four vectors and then the halves combines them
// exactly as the baseline does.
__attribute__((target("avx2"))) void FilterRowAvx2(const float* __restrict src, const Span* columns,
                                                   std::size_t count, const float* __restrict w,
                                                   float* __restrict dst) noexcept {
    const __m256i spread[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                               _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
    for (std::size_t i = 0; i < count; ++i, dst += 4) {
        const float* __restrict p = src + std::size_t{columns[i].first} * 4u;
        const std::uint32_t n = columns[i].count;
        Lanes4 sum = {0, 0, 0, 0};
        std::uint32_t k = 0;
        if (n >= 8) {
            __m256 part[4];
            for (__m256& v : part) v = _mm256_setzero_ps();
            for (; k + 7 < n; k += 8) {
                const __m256 weights = _mm256_loadu_ps(w + k);
                QVL_UNROLL for (int g = 0; g < 4; ++g) {
                    const __m256 pixels = _mm256_loadu_ps(p + std::size_t{k + 2 * g} * 4u);
                    const __m256 spreadWeights = _mm256_permutevar8x32_ps(weights, spread[g]);
                    part[g] = _mm256_add_ps(part[g], _mm256_mul_ps(spreadWeights, pixels));
                }
            }
            const __m256 both = _mm256_add_ps(_mm256_add_ps(part[0], part[1]), _mm256_add_ps(part[2], part[3]));
            const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
            std::memcpy(&sum, &folded, sizeof sum);
        }
        FilterRowTail(p, w, k, n, sum);
        std::memcpy(dst, &sum, sizeof sum);
        w += n;
    }
}
#endif

struct Kernels {
    SumRowsFn sumRows = SumRowsBaseline;
    ToFloatsFn toFloats = ToFloatsBaseline;
    FilterRowFn filterRow = FilterRowBaseline;
};

// QVL_RESAMPLE_BASELINE in the environment keeps the baseline kernels even
// where AVX2 is available, so both can be compared on one machine.
Kernels PickKernels() noexcept {
    Kernels k;
#if defined(QVL_RESAMPLE_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && std::getenv("QVL_RESAMPLE_BASELINE") == nullptr)
        k = {SumRowsAvx2, ToFloatsAvx2, FilterRowAvx2};
#endif
    return k;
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

// Rounds `pixels` summed pixels (float or double) into bytes, as ToByte does,
// and keeps each colour at most its alpha: cubic overshoot must not leave a
// colour above its alpha.
template <typename T>
void StorePixels(const T* sum, std::size_t pixels, std::uint8_t* dst) noexcept {
    std::size_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // ToByte four channels at a time, in double like it: max puts NaN and
    // anything below zero at zero, min caps at 255.5, which truncates to 255.
    const __m128d half = _mm_set1_pd(kHalfUp), zero = _mm_setzero_pd(), top = _mm_set1_pd(255.5);
    for (; k < pixels; ++k, sum += 4, dst += 4) {
        __m128d bg, ra;
        if constexpr (sizeof(T) == sizeof(float)) {
            const __m128 v = _mm_loadu_ps(sum);
            bg = _mm_cvtps_pd(v);
            ra = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        } else {
            bg = _mm_loadu_pd(sum);
            ra = _mm_loadu_pd(sum + 2);
        }
        bg = _mm_min_pd(_mm_max_pd(_mm_add_pd(bg, half), zero), top);
        ra = _mm_min_pd(_mm_max_pd(_mm_add_pd(ra, half), zero), top);
        const __m128i bgra = _mm_unpacklo_epi64(_mm_cvttpd_epi32(bg), _mm_cvttpd_epi32(ra));
        __m128i words = _mm_packs_epi32(bgra, bgra);
        words = _mm_min_epi16(words, _mm_shufflelo_epi16(words, 0xFF));
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(dst, &bytes, 4);
    }
#endif
    for (; k < pixels; ++k, sum += 4, dst += 4) {
        const std::uint8_t a = ToByte(static_cast<double>(sum[3]));
        dst[0] = std::min(ToByte(static_cast<double>(sum[0])), a);
        dst[1] = std::min(ToByte(static_cast<double>(sum[1])), a);
        dst[2] = std::min(ToByte(static_cast<double>(sum[2])), a);
        dst[3] = a;
    }
}

std::size_t RoundUp(std::size_t n, std::size_t to) noexcept { return (n + to - 1u) / to * to; }

}  // namespace

struct Resampler::Impl {
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    std::uint32_t rowsGiven = 0;  // rows received, including those of the block in hand
    std::uint32_t rowsDone = 0;   // rows run through every target
    bool finished = false;
    bool anyRowWise = false;      // nearest or horizontal-first targets
    bool anyHorizontalFirst = false;
    bool anyVerticalFirst = false;
    Kernels kernels;
    std::vector<Target> targets;
    // Vertical first: the block in hand, its rows in the caller's memory when
    // the whole block came in one call, otherwise copied into `held`.
    const std::uint8_t* blockRows[kBlockRows] = {};
    std::unique_ptr<std::uint8_t[]> held;
    AlignedFloats stripe;            // kBlockRows rows of kStripeFloats
    std::vector<float> sourceRow;    // horizontal first: the current source row as floats
    std::vector<float> filteredRow;  // one target row after the horizontal pass

    void pushRow(const std::uint8_t* src, std::uint32_t j) noexcept;
    void runBlock() noexcept;
};

// Nearest and horizontal-first targets, one source row.
void Resampler::Impl::pushRow(const std::uint8_t* src, std::uint32_t j) noexcept {
    bool converted = false;
    for (Target& t : targets) {
        if (t.order == Order::VerticalFirst) continue;
        const RowTap* tap = t.rowTaps.data() + t.rowFirst[j];
        const RowTap* const tapEnd = t.rowTaps.data() + t.rowFirst[j + 1];
        if (tap == tapEnd) continue;
        if (t.order == Order::Nearest) {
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
            kernels.toFloats(src, std::size_t{sourceWidth} * 4u, sourceRow.data(), std::size_t{sourceWidth} * 4u);
            converted = true;
        }
        kernels.filterRow(sourceRow.data(), t.columns.data(), t.columns.size(), t.columnWeights.data(),
                          filteredRow.data());
        const std::size_t n = std::size_t{t.width} * 4u;
        const float* __restrict h = filteredRow.data();
        for (; tap != tapEnd; ++tap) {
            double* __restrict sum = t.sums.data() + std::size_t{tap->row} * n;
            const double w = tap->weight;
            for (std::size_t k = 0; k < n; ++k) sum[k] += w * static_cast<double>(h[k]);
        }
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
#if defined(__GNUC__)
        // Sixteen rows read a stripe at a time are too many short streams
        // for the hardware to fetch ahead on its own.
        if (x0 + kStripePixels < sourceWidth) {
            const std::size_t next = (std::size_t{x0} + kStripePixels) * 4u;
            const std::size_t bytes = std::min<std::size_t>(kStripePixels, sourceWidth - x0 - kStripePixels) * 4u;
            for (std::uint32_t k = 0; k < rows; ++k)
                for (std::size_t b = 0; b < bytes; b += 64u) __builtin_prefetch(blockRows[k] + next + b);
        }
#endif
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
    if (mode < 0 || mode > 3 || sourceWidth == 0 || sourceHeight == 0 || targets.empty())
        return status::invalidArg;
    for (const ScaleSize& size : targets)
        if (size.width == 0 || size.height == 0) return status::invalidArg;
    const auto scaleMode = static_cast<ScaleMode>(mode);
    const bool nearest = scaleMode == ScaleMode::NearestNeighbor;
    const double sw = sourceWidth, sh = sourceHeight;

    // The plan's tables and the outputs first, from upper bounds, before
    // building anything; the working rows once the order of each target is known.
    double bytes = sw * 16.0 + sw * 4.0 * kBlockRows;
    for (const ScaleSize& size : targets) {
        const double w = size.width, h = size.height;
        const double columns = EstimateTaps(sourceWidth, size.width, scaleMode);
        const double rows = EstimateTaps(sourceHeight, size.height, scaleMode);
        bytes += w * 16.0 + columns * 20.0 + w * h * 4.0;  // columns and their build, filtered row, output
        bytes += sh * 4.0 + rows * 20.0;                  // vertical table and its build
        if (!nearest) bytes += (rows / kBlockRows + 2.0 * h) * 24.0 + h * 8.0;  // block tasks, slot plan
    }
    if (bytes > kWorkBudgetBytes) return status::outOfMemory;

    try {
        auto impl = std::make_unique<Impl>();
        impl->sourceWidth = sourceWidth;
        impl->sourceHeight = sourceHeight;
        impl->targets.resize(targets.size());
        std::vector<double> scratch;
        std::uint32_t widest = 0;
        const std::size_t slotFloats = RoundUp(sourceWidth, kGroupPixels) * 4u;
        for (std::size_t n = 0; n < targets.size(); ++n) {
            Target& t = impl->targets[n];
            t.width = targets[n].width;
            t.height = targets[n].height;
            widest = std::max(widest, t.width);

            AxisFilter horizontal;
            BuildAxis(sourceWidth, t.width, scaleMode, scratch, horizontal);
            t.columns = std::move(horizontal.spans);
            if (!nearest)
                t.columnWeights.assign(horizontal.weights.begin(), horizontal.weights.end());
            AxisFilter vertical;
            BuildAxis(sourceHeight, t.height, scaleMode, scratch, vertical);

            t.order = Order::Nearest;
            if (!nearest) {
                // Both orders make the same taps; they differ in which pass
                // runs at full source size and how fast its loop is.
                const double w = t.width, h = t.height;
                const double hTaps = static_cast<double>(horizontal.weights.size());
                const double vTaps = static_cast<double>(vertical.weights.size());
                const double verticalFirst = vTaps * sw * kVerticalTapCost + h * hTaps * kHorizontalTapCost;
                const double horizontalFirst = sh * hTaps * kHorizontalTapCost + vTaps * w * kSumTapCost;
                PlanVertical(vertical, sourceHeight, t);
                t.slotFloats = slotFloats;
                const double slotBytes = static_cast<double>(t.slotCount) * static_cast<double>(slotFloats) * 4.0;
                const double sumBytes = w * h * 32.0;
                t.order = verticalFirst <= horizontalFirst && slotBytes <= std::max(kSlotBudgetBytes, sumBytes)
                              ? Order::VerticalFirst
                              : Order::HorizontalFirst;
                if (t.order == Order::VerticalFirst) {
                    bytes += slotBytes;
                } else {
                    bytes += sumBytes;
                    t.rowWeights = {};
                    t.blockFirst = {};
                    t.tasks = {};
                }
            }

            if (t.order != Order::VerticalFirst) {
                // Turn the per-target-row table into one listed by source row, so
                // each incoming row goes straight to the target rows it feeds.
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
            impl->anyRowWise |= t.order != Order::VerticalFirst;
            impl->anyHorizontalFirst |= t.order == Order::HorizontalFirst;
            impl->anyVerticalFirst |= t.order == Order::VerticalFirst;
        }
        if (bytes > kWorkBudgetBytes) return status::outOfMemory;

        for (Target& t : impl->targets) {
            if (t.order == Order::VerticalFirst) t.slots = AllocateFloats(t.slotCount * t.slotFloats);
            if (t.order == Order::HorizontalFirst) t.sums.assign(std::size_t{t.width} * t.height * 4u, 0.0);
            t.output = Bitmap(t.width, t.height, PixelFormat::Pbgra32);
        }
        if (impl->anyHorizontalFirst) impl->sourceRow.resize(std::size_t{sourceWidth} * 4u);
        if (impl->anyVerticalFirst) {
            impl->stripe = AllocateFloats(kBlockRows * kStripeFloats);
            // Left untouched unless a block arrives over several calls.
            impl->held.reset(new std::uint8_t[std::size_t{sourceWidth} * 4u * std::min(kBlockRows, sourceHeight)]);
        }
        if (!nearest) impl->filteredRow.resize(std::size_t{widest} * 4u);
        impl->kernels = PickKernels();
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
