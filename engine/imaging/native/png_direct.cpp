#include "engine/imaging/native/png_direct.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/imaging/pixels.h"
#include "engine/imaging/pngfilter.h"
#include "foundation/bytes.h"

namespace qvl::native {
namespace {

constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kPadding = 8;

std::size_t ChannelsOf(int colourType) noexcept {
    switch (colourType) {
        case 0: return 1;
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}


// Each byte depends on the one a pixel to its left, so the work is done a
// pixel at a time; libpng goes byte by byte.
template <std::size_t Bpp>
void UnfilterScalar(PngFilter filter, std::uint8_t* row, const std::uint8_t* up, std::size_t n) noexcept {
    switch (filter) {
        case kFilterSub:
            for (std::size_t i = Bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
            break;
        case kFilterAverage:
            for (std::size_t i = 0; i < Bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (up[i] >> 1));
            for (std::size_t i = Bpp; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - Bpp] + up[i]) >> 1));
            break;
        case kFilterPaeth:
            for (std::size_t i = 0; i < Bpp; ++i) row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
            for (std::size_t i = Bpp; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + PaethPredictor(row[i - Bpp], up[i], up[i - Bpp]));
            break;
        default: break;
    }
}

#if defined(__SSE2__)
// One pixel's bytes as 16-bit lanes: eight bytes read (rows are padded so
// that the last pixel's may be), the lanes beyond the pixel ignored.
inline __m128i LoadPixel(const std::uint8_t* p) noexcept {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
// Only the pixel's own bytes are written: the next pixel's are still to be read.
template <std::size_t Bpp>
void StorePixel(std::uint8_t* p, __m128i lanes) noexcept {
    const __m128i bytes = _mm_packus_epi16(lanes, lanes);
    if constexpr (Bpp == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
    } else {
        const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
        if constexpr (Bpp == 3) {
            const auto two = static_cast<std::uint16_t>(low);
            std::memcpy(p, &two, 2);
            p[2] = static_cast<std::uint8_t>(low >> 16);
        } else {
            std::memcpy(p, &low, 4);
            if constexpr (Bpp == 6) {
                const auto high = static_cast<std::uint16_t>(_mm_extract_epi16(bytes, 2));
                std::memcpy(p + 4, &high, 2);
            }
        }
    }
}

// The same sums on all of a pixel's bytes at once, for pixels of 3 to 8 bytes.
template <std::size_t Bpp, PngFilter F>
void UnfilterPixels(std::uint8_t* row, const std::uint8_t* up, std::size_t n) noexcept {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = zero, c = zero;  // the pixel to the left, and the one above that
    for (std::size_t i = 0; i < n; i += Bpp) {
        const __m128i x = LoadPixel(row + i);
        __m128i predicted;
        if constexpr (F == kFilterSub) {
            predicted = a;
        } else if constexpr (F == kFilterAverage) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, LoadPixel(up + i)), 1);
        } else {
            const __m128i b = LoadPixel(up + i);
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
            const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
            const __m128i sum = _mm_add_epi16(bc, ac);
            const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
            const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            const __m128i cNotB = _mm_cmpgt_epi16(pb, pc);
            const __m128i bOrC = _mm_or_si128(_mm_and_si128(cNotB, c), _mm_andnot_si128(cNotB, b));
            predicted = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
            c = b;
        }
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
        StorePixel<Bpp>(row + i, a);
    }
}
#endif

template <std::size_t Bpp>
void Unfilter(PngFilter filter, std::uint8_t* row, const std::uint8_t* up, std::size_t n) noexcept {
    if (filter == kFilterNone) return;
    if (filter == kFilterUp) {
        for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + up[i]);
        return;
    }
#if defined(__SSE2__)
    if constexpr (Bpp >= 3) {
        if (filter == kFilterSub) UnfilterPixels<Bpp, kFilterSub>(row, up, n);
        else if (filter == kFilterAverage) UnfilterPixels<Bpp, kFilterAverage>(row, up, n);
        else UnfilterPixels<Bpp, kFilterPaeth>(row, up, n);
        return;
    }
#endif
    UnfilterScalar<Bpp>(filter, row, up, n);
}

// libpng's png_set_scale_16: round(v * 255 / 65535), worked out its way.
std::uint8_t Scale16(const std::uint8_t* p) noexcept {
    int v = p[0];
    v += ((int{p[1]} - v + 128) * 65535) >> 24;
    return static_cast<std::uint8_t>(v);
}

template <int ColourType, int Bytes>
void ToBgra(const std::uint8_t* s, std::uint8_t* d, std::uint32_t width) noexcept {
    const auto sample = [](const std::uint8_t* p) { return Bytes == 1 ? *p : Scale16(p); };
    for (std::uint32_t x = 0; x < width; ++x, d += 4) {
        if constexpr (ColourType == 0 || ColourType == 4) {
            d[0] = d[1] = d[2] = sample(s);
            d[3] = ColourType == 4 ? sample(s + Bytes) : 0xFF;
            s += (ColourType == 4 ? 2 : 1) * Bytes;
        } else {
            d[0] = sample(s + 2 * Bytes);
            d[1] = sample(s + Bytes);
            d[2] = sample(s);
            d[3] = ColourType == 6 ? sample(s + 3 * Bytes) : 0xFF;
            s += (ColourType == 6 ? 4 : 3) * Bytes;
        }
    }
}

}  // namespace

bool PngDirectDecodes(const PngLayout& layout) noexcept {
    return ChannelsOf(layout.colourType) != 0 && (layout.bitDepth == 8 || layout.bitDepth == 16) &&
           layout.width > 0 && layout.height > 0;
}

std::uint64_t PngDirectBytes(const PngLayout& layout) noexcept {
    const std::uint64_t row = std::uint64_t{layout.width} * ChannelsOf(layout.colourType) * (layout.bitDepth / 8);
    return (row + 1) * layout.height;
}

bool PngDirect::inflate(std::span<const std::uint8_t> file, const PngLayout& layout) {
    if (!PngDirectDecodes(layout)) return false;
    const std::uint64_t total = PngDirectBytes(layout);
    if (total > SIZE_MAX) return false;
    // The first IDAT, where libpng stopped reading the header.
    std::size_t pos = kSignatureSize;
    const auto chunkAt = [&](std::size_t at, std::uint32_t& length) {
        if (file.size() < at || file.size() - at < 12) return false;
        length = LoadBe32(&file[at]);
        return length <= 0x7FFFFFFFu && length <= file.size() - at - 12;
    };
    std::uint32_t length = 0;
    for (;;) {
        if (!chunkAt(pos, length)) return false;
        if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) break;
        pos += 12 + std::size_t{length};
    }
    // The run of IDATs, each checked as libpng checks it. A valid stream is
    // never much longer than its data stored raw.
    const std::uint64_t most = total + total / 1024 + 1024;
    std::size_t streamBytes = 0, chunks = 0;
    for (std::size_t at = pos; chunkAt(at, length) && std::memcmp(&file[at + 4], "IDAT", 4) == 0;
         at += 12 + std::size_t{length}, ++chunks) {
        const std::uint32_t crc = libdeflate_crc32(0, &file[at + 4], 4 + std::size_t{length});
        if (crc != LoadBe32(&file[at + 8 + length])) return false;
        streamBytes += length;
        if (streamBytes > most) return false;
    }
    std::vector<std::uint8_t> joined;
    const std::uint8_t* stream = &file[pos + 8];
    if (chunks > 1) {
        joined.resize(streamBytes);
        std::size_t at = pos;
        for (std::size_t k = 0, to = 0; k < chunks; ++k) {
            chunkAt(at, length);
            std::memcpy(joined.data() + to, &file[at + 8], length);
            to += length;
            at += 12 + std::size_t{length};
        }
        stream = joined.data();
    }
    // libpng lets zlib take the window from this header, and zlib refuses a
    // match further back than it; libdeflate never looks. The two accept the
    // same matches when the window is the largest, or holds the whole image
    // (libpng writes small images with a window just large enough).
    if (streamBytes < 2 || (stream[0] & 0x0F) != 8) return false;
    const int windowBits = (stream[0] >> 4) + 8;
    if (windowBits > 15 || (windowBits < 15 && total > (std::uint64_t{1} << windowBits))) return false;

    // Eight bytes beyond the image, for the last pixel's read.
    auto image = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(total) + kPadding);
    std::memset(image.get() + total, 0, kPadding);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (inflater == nullptr) throw std::bad_alloc();
    const libdeflate_result result =
        libdeflate_zlib_decompress(inflater, stream, streamBytes, image.get(), static_cast<std::size_t>(total), nullptr);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS) return false;

    layout_ = layout;
    pixelBytes_ = ChannelsOf(layout.colourType) * static_cast<std::size_t>(layout.bitDepth / 8);
    rowBytes_ = std::size_t{layout.width} * pixelBytes_;
    for (std::uint32_t y = 0; y < layout.height; ++y)
        if (image[y * (rowBytes_ + 1)] > kFilterPaeth) return false;
    image_ = std::move(image);
    zeros_.assign(rowBytes_ + kPadding, 0);
    next_ = 0;
    return true;
}

void PngDirect::rows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) noexcept {
    const std::size_t step = rowBytes_ + 1;
    for (std::uint32_t k = 0; k < count && next_ < layout_.height; ++k, ++next_, dst += stride) {
        std::uint8_t* row = image_.get() + next_ * step;
        const auto filter = static_cast<PngFilter>(row[0]);
        ++row;
        const std::uint8_t* up = next_ == 0 ? zeros_.data() : row - step;
        switch (pixelBytes_) {
            case 1: Unfilter<1>(filter, row, up, rowBytes_); break;
            case 2: Unfilter<2>(filter, row, up, rowBytes_); break;
            case 3: Unfilter<3>(filter, row, up, rowBytes_); break;
            case 4: Unfilter<4>(filter, row, up, rowBytes_); break;
            case 6: Unfilter<6>(filter, row, up, rowBytes_); break;
            default: Unfilter<8>(filter, row, up, rowBytes_); break;
        }
        const std::uint32_t w = layout_.width;
        switch (layout_.colourType * 100 + layout_.bitDepth) {
            case 8: ToBgra<0, 1>(row, dst, w); break;
            case 16: ToBgra<0, 2>(row, dst, w); break;
            case 208: ToBgra<2, 1>(row, dst, w); break;
            case 216: ToBgra<2, 2>(row, dst, w); break;
            case 408: ToBgra<4, 1>(row, dst, w); break;
            case 416: ToBgra<4, 2>(row, dst, w); break;
            case 608: ToBgra<6, 1>(row, dst, w); break;
            default: ToBgra<6, 2>(row, dst, w); break;
        }
        if (layout_.colourType & 4) ClearTransparent(dst, w);
    }
    if (next_ == layout_.height) {
        image_.reset();
        std::vector<std::uint8_t>().swap(zeros_);
    }
}

}  // namespace qvl::native
