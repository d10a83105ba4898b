// Our BMP decoder: OS/2 core and Windows info headers up to V5, palette,
// 16/24/32-bit, bit fields and RLE4/RLE8, read straight from the file bytes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/imaging/native/bitfields.h"
#include "engine/imaging/native/codecs.h"
#include "engine/imaging/pixels.h"
#include "foundation/bytes.h"

namespace qvl::native {
namespace {

constexpr std::size_t kFileHeaderSize = 14;

// BITMAPFILEHEADER.
struct BmpFileHeader {
    std::uint16_t type = 0;  // "BM"
    std::uint32_t fileSize = 0;
    std::uint32_t reserved = 0;
    std::uint32_t pixelOffset = 0;
};

// The DIB header that follows, known by its size in bytes.
enum class DibHeaderKind : std::uint32_t {
    Core = 12,   // BITMAPCOREHEADER (OS/2 1.x)
    Info = 40,   // BITMAPINFOHEADER
    V2 = 52,     // + red, green and blue masks
    V3 = 56,     // + alpha mask
    Os2V2 = 64,  // OS/2 2.x BITMAPINFOHEADER2
    V4 = 108,    // BITMAPV4HEADER
    V5 = 124,    // BITMAPV5HEADER
};

constexpr std::uint32_t SizeOf(DibHeaderKind kind) noexcept { return static_cast<std::uint32_t>(kind); }

// The fields every DIB header kind has (the core header's narrower ones
// widened, its compression BI_RGB). Masks and colour spaces come after them.
struct DibHeader {
    DibHeaderKind kind = DibHeaderKind::Info;
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: rows top-down
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t colorsUsed = 0;
    std::uint32_t colorsImportant = 0;
};

// Where the colour masks sit: right after a 40-byte header, or inside a V2+ one.
constexpr std::size_t kMaskOffset = kFileHeaderSize + SizeOf(DibHeaderKind::Info);

// Red, green, blue, alpha.
using Masks = std::array<std::uint32_t, 4>;

enum : std::uint32_t {
    kBiRgb = 0,
    kBiRle8 = 1,
    kBiRle4 = 2,
    kBiBitfields = 3,
    kBiJpeg = 4,
    kBiPng = 5,
    kBiAlphaBitfields = 6,
};

// A palette entry already in output order: B, G, R, A.
using Colour = std::array<std::uint8_t, 4>;
constexpr Colour kOpaqueBlack{0, 0, 0, 255};

enum class Layout { Indexed, Rgb24, Masked, Rle8, Rle4 };

// Where RLE decoding enters one row of the file (rows counted bottom-up).
struct RleCursor {
    std::size_t pos = 0;
    std::uint32_t row = 0;
    std::uint32_t x = 0;
};

enum class RleStop { NextRow, End, Truncated };

class BmpFrame final : public DecodedFrame {
public:
    BmpFrame(ByteSpan file, std::shared_ptr<const void> keepAlive) noexcept
        : keepAlive_(std::move(keepAlive)), file_(file) {}

    // May throw std::bad_alloc; OpenFrame turns that into a status.
    HRESULT open();

private:
    HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        for (std::uint32_t i = 0; i < count; ++i) {
            const HRESULT hr = decodeRow(nextRow_ + i, dst + std::size_t{i} * stride);
            if (Failed(hr)) return hr;
        }
        return status::ok;
    }

    // Walks the RLE stream of one row from `c`; writes into `out` when given.
    // `touched` tells whether any pixel of the row was set.
    RleStop runRleRow(RleCursor& c, std::uint8_t* out, bool& touched) const noexcept {
        const std::uint8_t* data = file_.data();
        const std::size_t size = file_.size();
        const bool rle4 = layout_ == Layout::Rle4;
        auto put = [&](std::uint32_t index) {
            if (out != nullptr) std::memcpy(out + std::size_t{c.x} * 4u, palette_[index].data(), 4);
            ++c.x;
        };
        for (;;) {
            if (size - c.pos < 2) return RleStop::Truncated;
            const std::uint32_t n = data[c.pos];
            const std::uint8_t v = data[c.pos + 1];
            c.pos += 2;
            if (n > 0) {
                // A run longer than what is left of the row is clipped.
                const std::uint32_t take = std::min(n, width_ - c.x);
                touched |= take > 0;
                for (std::uint32_t i = 0; i < take; ++i)
                    put(rle4 ? ((i & 1u) ? (v & 0x0Fu) : (v >> 4)) : v);
                continue;
            }
            if (v == 0) {
                ++c.row;
                c.x = 0;
                return RleStop::NextRow;
            }
            if (v == 1) return RleStop::End;
            if (v == 2) {
                if (size - c.pos < 2) return RleStop::Truncated;
                const std::uint32_t dx = data[c.pos];
                const std::uint32_t dy = data[c.pos + 1];
                c.pos += 2;
                c.x = static_cast<std::uint32_t>(std::min<std::uint64_t>(width_, std::uint64_t{c.x} + dx));
                if (dy == 0) continue;
                c.row += dy;  // the caller ends the bitmap when this passes the last row
                return RleStop::NextRow;
            }
            // Absolute mode: v literal pixels, padded to a 16-bit boundary.
            const std::size_t bytes = rle4 ? (v + 1u) / 2u : v;
            const std::size_t padded = (bytes + 1u) & ~std::size_t{1};
            if (size - c.pos < padded) return RleStop::Truncated;
            const std::uint8_t* lit = data + c.pos;
            c.pos += padded;
            const std::uint32_t take = std::min<std::uint32_t>(v, width_ - c.x);
            touched |= take > 0;
            for (std::uint32_t i = 0; i < take; ++i)
                put(rle4 ? ((i & 1u) ? (lit[i / 2] & 0x0Fu) : (lit[i / 2] >> 4)) : lit[i]);
        }
    }

    // Finds where each row's pixels start, and that the stream holds them all.
    // May throw std::bad_alloc; the opener turns that into a status.
    HRESULT indexRle() {
        RleCursor c{pixelOffset_, 0, 0};
        for (;;) {
            const RleCursor start = c;
            bool touched = false;
            const RleStop stop = runRleRow(c, nullptr, touched);
            if (touched) rleRows_.push_back(start);
            if (stop == RleStop::Truncated) return status::badImage;
            if (stop == RleStop::End || c.row >= height_) break;
        }
        nextRle_ = rleRows_.size();
        return status::ok;
    }

    HRESULT decodeRow(std::uint32_t y, std::uint8_t* out) {
        const std::uint32_t fileRow = bottomUp_ ? height_ - 1u - y : y;
        if (layout_ == Layout::Rle8 || layout_ == Layout::Rle4) {
            // Pixels the stream skips stay transparent.
            std::memset(out, 0, std::size_t{width_} * 4u);
            while (nextRle_ > 0 && rleRows_[nextRle_ - 1].row > fileRow) --nextRle_;
            if (nextRle_ > 0 && rleRows_[nextRle_ - 1].row == fileRow) {
                RleCursor c = rleRows_[nextRle_ - 1];
                bool touched = false;
                if (runRleRow(c, out, touched) == RleStop::Truncated) return status::badImage;
            }
            return status::ok;
        }
        const std::uint8_t* src = file_.data() + pixelOffset_ + fileRow * stride_;
        switch (layout_) {
        case Layout::Indexed: {
            // Leftmost pixel in the high bits of each byte.
            const unsigned mask = (1u << bitCount_) - 1u;
            unsigned bits = 0;
            unsigned left = 0;
            for (std::uint32_t x = 0; x < width_; ++x, out += 4) {
                if (left == 0) {
                    bits = *src++;
                    left = 8;
                }
                left -= bitCount_;
                std::memcpy(out, palette_[(bits >> left) & mask].data(), 4);
            }
            break;
        }
        case Layout::Rgb24:
            for (std::uint32_t x = 0; x < width_; ++x, src += 3, out += 4) {
                out[0] = src[0];
                out[1] = src[1];
                out[2] = src[2];
                out[3] = 255;
            }
            break;
        case Layout::Masked:
            for (std::uint32_t x = 0; x < width_; ++x, out += 4) {
                std::uint32_t p;
                if (bitCount_ == 16) {
                    p = LoadLe16(src);
                    src += 2;
                } else {
                    p = LoadLe32(src);
                    src += 4;
                }
                const std::uint8_t a = alpha_.present() ? alpha_(p) : 255;
                StoreStraight(out, red_(p), green_(p), blue_(p), a);
            }
            break;
        default:
            return status::internalError;
        }
        return status::ok;
    }

    std::shared_ptr<const void> keepAlive_;
    ByteSpan file_;
    bool bottomUp_ = true;
    Layout layout_ = Layout::Indexed;
    unsigned bitCount_ = 0;
    std::size_t pixelOffset_ = 0;
    std::uint64_t stride_ = 0;
    std::array<Colour, 256> palette_{};
    Channel red_, green_, blue_, alpha_;
    std::vector<RleCursor> rleRows_;  // rows that hold pixels, ascending
    std::size_t nextRle_ = 0;
};

// The file header and the DIB header. componentNotFound for a DIB header
// of a kind we do not know, unsupportedPixelFormat for OS/2 2.x, badHeader
// when the file ends inside the header.
HRESULT ReadHeaders(ByteSpan file, BmpFileHeader& fileHeader, DibHeader& dib) noexcept {
    ByteReader r(file);
    fileHeader.type = r.u16();
    fileHeader.fileSize = r.u32();
    fileHeader.reserved = r.u32();
    fileHeader.pixelOffset = r.u32();
    const std::uint32_t size = r.u32();
    if (!r.ok()) return status::componentNotFound;
    switch (static_cast<DibHeaderKind>(size)) {
    case DibHeaderKind::Core: case DibHeaderKind::Info: case DibHeaderKind::V2: case DibHeaderKind::V3:
    case DibHeaderKind::V4: case DibHeaderKind::V5:
        break;
    case DibHeaderKind::Os2V2: return status::unsupportedPixelFormat;
    default: return status::componentNotFound;
    }
    dib.kind = static_cast<DibHeaderKind>(size);
    if (dib.kind == DibHeaderKind::Core) {
        dib.width = r.u16();
        dib.height = r.u16();
        dib.planes = r.u16();
        dib.bitCount = r.u16();
    } else {
        dib.width = r.i32();
        dib.height = r.i32();
        dib.planes = r.u16();
        dib.bitCount = r.u16();
        dib.compression = r.u32();
        dib.imageSize = r.u32();
        dib.xPelsPerMeter = r.i32();
        dib.yPelsPerMeter = r.i32();
        dib.colorsUsed = r.u32();
        dib.colorsImportant = r.u32();
        r.skip(size - SizeOf(DibHeaderKind::Info));  // masks and colour space, read where needed
    }
    return r.ok() ? status::ok : status::badHeader;
}

// The first `count` masks; false when the file ends first.
bool ReadMasks(ByteSpan file, unsigned count, Masks& masks) noexcept {
    ByteReader r(file);
    r.skip(kMaskOffset);
    for (unsigned i = 0; i < count; ++i) masks[i] = r.u32();
    return r.ok();
}

// Truncation policy: a pixel array (or RLE stream) that does not hold every
// row fails here, at open, with badImage, so no partial image is ever produced.
HRESULT BmpFrame::open() {
    BmpFileHeader fileHeader;
    DibHeader dib;
    HRESULT hr = ReadHeaders(file_, fileHeader, dib);
    if (Failed(hr)) return hr;
    const std::uint32_t headerSize = SizeOf(dib.kind);
    const std::uint64_t pixelOffset = fileHeader.pixelOffset;
    const std::int64_t width = dib.width;
    std::int64_t height = dib.height;
    const unsigned bitCount = dib.bitCount;
    const std::uint32_t compression = dib.compression;
    if (dib.kind == DibHeaderKind::Core && bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
        return status::unsupportedPixelFormat;

    switch (compression) {
    case kBiRgb:
        if (bitCount == 1 || bitCount == 4 || bitCount == 8) layout_ = Layout::Indexed;
        else if (bitCount == 24) layout_ = Layout::Rgb24;
        else if (bitCount == 16 || bitCount == 32) layout_ = Layout::Masked;
        else return status::unsupportedPixelFormat;
        break;
    case kBiRle8:
        if (bitCount != 8) return status::badHeader;
        layout_ = Layout::Rle8;
        break;
    case kBiRle4:
        if (bitCount != 4) return status::badHeader;
        layout_ = Layout::Rle4;
        break;
    case kBiBitfields:
    case kBiAlphaBitfields:
        if (bitCount != 16 && bitCount != 32) return status::unsupportedPixelFormat;
        layout_ = Layout::Masked;
        break;
    default:  // JPEG, PNG, CMYK and anything newer
        return status::unsupportedPixelFormat;
    }

    if (width <= 0 || height == 0 || height == INT32_MIN) return status::badHeader;
    bottomUp_ = height > 0;
    if (height < 0) height = -height;
    const bool rle = layout_ == Layout::Rle8 || layout_ == Layout::Rle4;
    if (rle && !bottomUp_) return status::badHeader;
    hr = CheckFrameSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    if (Failed(hr)) return hr;
    width_ = static_cast<std::uint32_t>(width);
    height_ = static_cast<std::uint32_t>(height);
    bitCount_ = bitCount;

    // Masks: a 40-byte header keeps them just after itself, V2+ inside.
    std::size_t tableOffset = kFileHeaderSize + headerSize;
    if (layout_ == Layout::Masked) {
        const bool fields = compression != kBiRgb;
        const bool alphaInHeader = headerSize >= SizeOf(DibHeaderKind::V3);
        Masks masks{};
        if (fields) {
            // Masks the header has no room for follow it.
            const unsigned count = compression == kBiAlphaBitfields || alphaInHeader ? 4u : 3u;
            const unsigned inside = std::min(4u, (headerSize - SizeOf(DibHeaderKind::Info)) / 4u);
            if (count > inside) tableOffset += (count - inside) * 4u;
            if (!ReadMasks(file_, count, masks)) return status::badHeader;
            if (!MasksFit(masks, bitCount)) return status::badHeader;
        } else {
            // BI_RGB has a fixed colour layout; a V3+ header may still name
            // alpha in the spare bits (a mask that collides is not alpha).
            if (bitCount == 16) {
                masks[0] = 0x7C00u; masks[1] = 0x03E0u; masks[2] = 0x001Fu;
            } else {
                masks[0] = 0x00FF0000u; masks[1] = 0x0000FF00u; masks[2] = 0x000000FFu;
            }
            Masks inHeader{};
            if (alphaInHeader && ReadMasks(file_, 4, inHeader)) {
                const std::uint32_t a = inHeader[3];
                const std::uint64_t limit = (std::uint64_t{1} << bitCount) - 1u;
                if (a <= limit && IsContiguous(a) && (a & (masks[0] | masks[1] | masks[2])) == 0) masks[3] = a;
            }
        }
        red_.set(masks[0]);
        green_.set(masks[1]);
        blue_.set(masks[2]);
        alpha_.set(masks[3]);
    }
    if (pixelOffset < tableOffset) return status::badHeader;

    if (bitCount <= 8) {
        // Indices with no palette entry behind them come out opaque black.
        palette_.fill(kOpaqueBlack);
        const std::size_t entrySize = dib.kind == DibHeaderKind::Core ? 3u : 4u;
        std::uint64_t count = std::uint64_t{1} << bitCount;
        if (dib.colorsUsed != 0 && dib.colorsUsed < count) count = dib.colorsUsed;
        const std::uint64_t room = (std::min<std::uint64_t>(pixelOffset, file_.size()) - tableOffset) / entrySize;
        count = std::min(count, room);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = file_.data() + tableOffset + i * entrySize;
            palette_[i] = {e[0], e[1], e[2], 255};
        }
    }

    if (pixelOffset >= file_.size()) return status::badImage;
    pixelOffset_ = static_cast<std::size_t>(pixelOffset);
    if (rle) {
        hr = indexRle();
        if (Failed(hr)) return hr;
    } else {
        const std::uint64_t rowBits = std::uint64_t{width_} * bitCount;
        stride_ = (rowBits + 31u) / 32u * 4u;
        // The last row's padding may be missing; its pixels may not.
        const std::uint64_t needed = stride_ * (height_ - 1u) + (rowBits + 7u) / 8u;
        if (needed > file_.size() - pixelOffset) return status::badImage;
    }
    return status::ok;
}

}  // namespace

HRESULT OpenBmpFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame) {
    frame.reset();
    if (file.size() < kFileHeaderSize + 4 || file[0] != 'B' || file[1] != 'M') return status::componentNotFound;
    return OpenFrame<BmpFrame>(frame, file, std::move(keepAlive));
}

}  // namespace qvl::native
