// Icon entries as PNGs of our own making: each row's filter chosen here, the
// whole filtered image deflated by libdeflate in one call, the chunks put
// together in memory and handed to the stream in one write. Entries are at
// most a few hundred KB, so holding them whole costs little, and a whole
// buffer is what lets libdeflate be fast.

#include "engine/imaging/pngentry.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/imaging/pixels.h"
#include "engine/imaging/pngfilter.h"
#include "foundation/bytes.h"

namespace qvl {
namespace {

constexpr std::size_t kBpp = 4;  // 8-bit RGBA
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A chunk whose type and data already stand at `chunk + 4`: its length
// before them, its CRC after.
std::size_t CloseChunk(std::uint8_t* chunk, std::size_t dataBytes) noexcept {
    StoreBe32(chunk, static_cast<std::uint32_t>(dataBytes));
    StoreBe32(chunk + 8 + dataBytes, libdeflate_crc32(0, chunk + 4, 4 + dataBytes));
    return 12 + dataBytes;
}

// The four filters other than None for one row of `n` bytes, each into its
// own buffer. Unlike decoding, every input is known in advance, so the work
// is done sixteen bytes at a time.
struct FilteredRows {
    std::uint8_t* sub;
    std::uint8_t* up;
    std::uint8_t* average;
    std::uint8_t* paeth;
};

void FilterScalar(const std::uint8_t* row, const std::uint8_t* prior, std::size_t from, std::size_t n,
                  const FilteredRows& out) noexcept {
    for (std::size_t i = from; i < n; ++i) {
        const int a = i >= kBpp ? row[i - kBpp] : 0;
        const int b = prior[i];
        const int c = i >= kBpp ? prior[i - kBpp] : 0;
        out.sub[i] = static_cast<std::uint8_t>(row[i] - a);
        out.up[i] = static_cast<std::uint8_t>(row[i] - b);
        out.average[i] = static_cast<std::uint8_t>(row[i] - ((a + b) >> 1));
        out.paeth[i] = static_cast<std::uint8_t>(row[i] - PaethPredictor(a, b, c));
    }
}

#if defined(__SSE2__)
inline __m128i Load(const std::uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(std::uint8_t* p, __m128i v) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Abs16(__m128i v) noexcept { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Paeth's predictor for eight bytes held as 16-bit lanes.
inline __m128i Paeth8(__m128i a, __m128i b, __m128i c) noexcept {
    const __m128i pa = Abs16(_mm_sub_epi16(b, c));
    const __m128i pb = Abs16(_mm_sub_epi16(a, c));
    const __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
    const __m128i takeA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)),
                                           _mm_set1_epi16(-1));
    const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
    const __m128i bc = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, c));
    return _mm_or_si128(_mm_and_si128(takeA, a), _mm_andnot_si128(takeA, bc));
}
#endif

void FilterRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, const FilteredRows& out) noexcept {
    // The first pixel has no left neighbour: its a and c are zero.
    FilterScalar(row, prior, 0, kBpp, out);
    std::size_t i = kBpp;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        const __m128i x = Load(row + i), a = Load(row + i - kBpp), b = Load(prior + i), c = Load(prior + i - kBpp);
        Store(out.sub + i, _mm_sub_epi8(x, a));
        Store(out.up + i, _mm_sub_epi8(x, b));
        // floor((a + b) / 2): the rounded-up mean less the bit it rounded up by.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        Store(out.average + i, _mm_sub_epi8(x, mean));
        const __m128i low = _mm_packus_epi16(
            Paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero)),
            Paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero)));
        Store(out.paeth + i, _mm_sub_epi8(x, low));
    }
#endif
    FilterScalar(row, prior, i, n, out);
}

// The usual heuristic for choosing a filter: the smallest sum of the bytes
// read as signed magnitudes.
std::uint64_t Cost(const std::uint8_t* p, std::size_t n) noexcept {
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = Load(p + i);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
    sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < n; ++i) sum += p[i] < 128 ? p[i] : 256u - p[i];
    return sum;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// The whole datastream, written over in full, so never zero-filled first;
// its size in `bytes`. Null when libdeflate fails, which its own bound rules
// out.
std::unique_ptr<std::uint8_t[]> Datastream(const Bitmap& bitmap, int level, int onlyFilter, std::size_t& bytes) {
    const std::uint32_t width = bitmap.width(), height = bitmap.height();
    const std::size_t n = std::size_t{width} * kBpp;
    const std::size_t filteredBytes = (n + 1) * height;
    const auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(filteredBytes);
    // The straight rows (this one and the one before) and the four filters'.
    std::vector<std::uint8_t> scratch(n * 6);
    std::uint8_t* row = scratch.data();
    std::uint8_t* prior = row + n;
    std::memset(prior, 0, n);
    const FilteredRows candidates{prior + n, prior + 2 * n, prior + 3 * n, prior + 4 * n};
    const std::uint8_t* choice[5] = {row, candidates.sub, candidates.up, candidates.average, candidates.paeth};
    for (std::uint32_t y = 0; y < height; ++y) {
        StraightRow(bitmap.row(y), row, width, bitmap.format(), ChannelOrder::Rgba);
        choice[0] = row;
        FilterRow(row, prior, n, candidates);
        std::size_t best = 0;
        if (onlyFilter >= 0) {
            best = static_cast<std::size_t>(onlyFilter);
        } else {
            std::uint64_t bestCost = Cost(row, n);
            for (std::size_t f = 1; f < 5; ++f) {
                const std::uint64_t cost = Cost(choice[f], n);
                if (cost < bestCost) {
                    best = f;
                    bestCost = cost;
                }
            }
        }
        std::uint8_t* out = filtered.get() + y * (n + 1);
        out[0] = static_cast<std::uint8_t>(best);
        std::memcpy(out + 1, choice[best], n);
        std::swap(row, prior);
    }

    const Compressor owned(libdeflate_alloc_compressor(level));
    if (!owned) throw std::bad_alloc();
    libdeflate_compressor* compressor = owned.get();
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filteredBytes);
    constexpr std::size_t kIhdr = 12 + 13, kIend = 12;
    auto png = std::make_unique_for_overwrite<std::uint8_t[]>(sizeof kSignature + kIhdr + 12 + bound + kIend);
    std::uint8_t* p = png.get();
    std::memcpy(p, kSignature, sizeof kSignature);
    p += sizeof kSignature;
    std::memcpy(p + 4, "IHDR", 4);
    StoreBe32(p + 8, width);
    StoreBe32(p + 12, height);
    p[16] = 8;  // bits a sample
    p[17] = 6;  // RGBA
    p[18] = p[19] = p[20] = 0;  // deflate, adaptive filters, not interlaced
    p += CloseChunk(p, 13);
    std::memcpy(p + 4, "IDAT", 4);
    const std::size_t deflated = libdeflate_zlib_compress(compressor, filtered.get(), filteredBytes, p + 8, bound);
    if (deflated == 0) return nullptr;
    p += CloseChunk(p, deflated);
    std::memcpy(p + 4, "IEND", 4);
    p += CloseChunk(p, 0);
    bytes = static_cast<std::size_t>(p - png.get());
    return png;
}

}  // namespace

HRESULT EncodePngDeflated(iStream& stream, const Bitmap& bitmap, int level, int onlyFilter) {
    if (level < 1 || level > 12 || onlyFilter < -1 || onlyFilter > 4) return status::invalidArg;
    if (bitmap.format() != PixelFormat::Pbgra32 && bitmap.format() != PixelFormat::Bgra32) return status::invalidArg;
    // One IDAT chunk holds the whole stream, so it must stay well inside a
    // chunk's 31-bit length; entries are at most 256 KB.
    constexpr std::uint64_t kLargest = std::uint64_t{1} << 30;
    if (bitmap.width() == 0 || bitmap.height() == 0 ||
        (std::uint64_t{bitmap.width()} * kBpp + 1) * bitmap.height() > kLargest)
        return status::invalidArg;
    std::unique_ptr<std::uint8_t[]> png;
    std::size_t bytes = 0;
    try {
        png = Datastream(bitmap, level, onlyFilter, bytes);
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
    if (!png) return status::internalError;
    try {
        return stream.write(png.get(), bytes);
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    } catch (...) {
        return status::fail;
    }
}

}  // namespace qvl
