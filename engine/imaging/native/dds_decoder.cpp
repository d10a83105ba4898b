// Our DDS decoder: the top-level surface of a texture, uncompressed by masks
// or block-compressed BC1/BC2/BC3, with or without the DX10 extension header.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/imaging/native/bitfields.h"
#include "engine/imaging/native/codecs.h"
#include "engine/imaging/pixels.h"
#include "foundation/bytes.h"

namespace qvl::native {
namespace {

// Turns the first surface of a DDS file held in memory into rows of B, G, R, A pixels.
// OpenDdsFrame checks the magic and has OpenFrame build a DdsFrame, whose open() parses the
// headers, settles on one Kind and proves that the file holds the whole surface. Rows are decoded
// only when readRows asks for them: masked formats go straight from file to output, while block
// formats pass through a cached band of up to four rows. The row code does no bounds checks of its
// own, so it depends on open() having succeeded.
constexpr std::size_t kMagicSize = 4;  // "DDS "

// DDS_PIXELFORMAT.
struct DdsPixelFormat {
    std::uint32_t size = 0;  // 32
    std::uint32_t flags = 0;
    std::uint32_t fourCc = 0;
    std::uint32_t rgbBitCount = 0;
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
    std::uint32_t alphaMask = 0;
};

// DDS_HEADER, after the magic.
struct DdsHeader {
    std::uint32_t size = 0;  // 124
    std::uint32_t flags = 0;
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint32_t pitchOrLinearSize = 0;
    std::uint32_t depth = 0;
    std::uint32_t mipMapCount = 0;
    DdsPixelFormat pixelFormat;  // after 11 reserved words
    std::uint32_t caps = 0;
    std::uint32_t caps2 = 0;
    std::uint32_t caps3 = 0;
    std::uint32_t caps4 = 0;
};

// DDS_HEADER_DXT10, after the header when the four-cc is "DX10".
struct DdsHeaderDx10 {
    std::uint32_t dxgiFormat = 0;
    std::uint32_t resourceDimension = 0;
    std::uint32_t miscFlag = 0;
    std::uint32_t arraySize = 0;
    std::uint32_t miscFlags2 = 0;
};

// The statements follow the order of the fields in the file, height before width, so they can't be
// rearranged. They consume 124 bytes in all: 28 up to the mip count, 44 reserved, 32 of pixel
// format, 16 of caps and 4 more reserved. A short file is not reported here; the caller has to ask
// r.ok() afterwards.
void Read(ByteReader& r, DdsHeader& h) noexcept {
    h.size = r.u32();
    h.flags = r.u32();
    h.height = r.u32();
    h.width = r.u32();
    h.pitchOrLinearSize = r.u32();
    h.depth = r.u32();
    h.mipMapCount = r.u32();
    r.skip(11 * 4);
    DdsPixelFormat& pf = h.pixelFormat;
    pf.size = r.u32();
    pf.flags = r.u32();
    pf.fourCc = r.u32();
    pf.rgbBitCount = r.u32();
    pf.redMask = r.u32();
    pf.greenMask = r.u32();
    pf.blueMask = r.u32();
    pf.alphaMask = r.u32();
    h.caps = r.u32();
    h.caps2 = r.u32();
    h.caps3 = r.u32();
    h.caps4 = r.u32();
    // The last reserved word must be consumed too, since open() goes on reading from here, at byte
    // 128 of the file, and takes the position as the start of the pixels.
    r.skip(4);
}

// Consumes 20 bytes, which moves the start of the pixels from byte 128 to byte 148. As above, the
// caller checks r.ok().
void Read(ByteReader& r, DdsHeaderDx10& h) noexcept {
    h.dxgiFormat = r.u32();
    h.resourceDimension = r.u32();
    h.miscFlag = r.u32();
    h.arraySize = r.u32();
    h.miscFlags2 = r.u32();
}

// DDS_PIXELFORMAT flags.
constexpr std::uint32_t kPfAlphaPixels = 0x1;
constexpr std::uint32_t kPfAlpha = 0x2;
constexpr std::uint32_t kPfFourCc = 0x4;
constexpr std::uint32_t kPfRgb = 0x40;
constexpr std::uint32_t kPfYuv = 0x200;
constexpr std::uint32_t kPfLuminance = 0x20000;

// The four-cc as the header's little-endian field holds it.
constexpr std::uint32_t FourCc(const char (&code)[5]) noexcept {
    // Going through bytes and LoadLe32 gives the same number as the header read on any host:
    // "DXT1" becomes 0x31545844.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(code[0]), static_cast<std::uint8_t>(code[1]),
                                   static_cast<std::uint8_t>(code[2]), static_cast<std::uint8_t>(code[3])};
    return LoadLe32(bytes);
}

// The DXGI_FORMAT values we decode.
enum : std::uint32_t {
    kDxgiR8G8B8A8Unorm = 28,
    kDxgiR8G8B8A8UnormSrgb = 29,
    kDxgiBc1Unorm = 71,
    kDxgiBc1UnormSrgb = 72,
    kDxgiBc2Unorm = 74,
    kDxgiBc2UnormSrgb = 75,
    kDxgiBc3Unorm = 77,
    kDxgiBc3UnormSrgb = 78,
    kDxgiB8G8R8A8Unorm = 87,
    kDxgiB8G8R8X8Unorm = 88,
    kDxgiB8G8R8A8UnormSrgb = 91,
};

// D3D10_RESOURCE_DIMENSION: texture 1D, 2D, 3D.
constexpr std::uint32_t kDimensionTexture1D = 2;
constexpr std::uint32_t kDimensionTexture3D = 4;

enum class Kind { Masked, Bc1, Bc2, Bc3 };

// The four colours of a block's colour half, as straight B, G, R, A. Only a
// BC1 block has the three-colour mode with transparent black; BC2/BC3 colour
// blocks always interpolate four. Endpoints and the colours between them are
// taken at full precision from the 5:6:5 fields and rounded once, so no
// 8-bit rounding error compounds.
using Palette = std::uint8_t[4][4];
// The B, G, R bytes of a palette entry read as a word.
constexpr std::uint32_t kColourBytes = 0x00FFFFFFu;
static_assert(std::endian::native == std::endian::little, "pixels are composed as little-endian words");

// round(255 * num / den), in integers; `den` a constant, so no division is
// left at run time (it was most of a block's time).
template <unsigned den>
std::uint8_t Scaled(unsigned num) noexcept {
    return static_cast<std::uint8_t>((510u * num + den) / (2u * den));
}

// One channel of the four colours: `m` its field's largest value, `shift`
// where the field sits, `c` its byte in B, G, R, A.
template <unsigned m, unsigned shift, unsigned c>
void DecodeChannel(std::uint16_t c0, std::uint16_t c1, bool four, Palette& pal) noexcept {
    const unsigned a = (c0 >> shift) & m;
    const unsigned b = (c1 >> shift) & m;
    pal[0][c] = Scaled<m>(a);
    pal[1][c] = Scaled<m>(b);
    pal[2][c] = four ? Scaled<3u * m>(2u * a + b) : Scaled<2u * m>(a + b);
    pal[3][c] = four ? Scaled<3u * m>(a + 2u * b) : 0;
}

void DecodePalette(const std::uint8_t* p, bool bc1, Palette& pal) noexcept {
    const std::uint16_t c0 = LoadLe16(p);
    const std::uint16_t c1 = LoadLe16(p + 2);
    const bool four = !bc1 || c0 > c1;
    DecodeChannel<31, 11, 2>(c0, c1, four, pal);  // R
    DecodeChannel<63, 5, 1>(c0, c1, four, pal);   // G
    DecodeChannel<31, 0, 0>(c0, c1, four, pal);   // B
    pal[0][3] = pal[1][3] = pal[2][3] = 255;
    pal[3][3] = four ? 255 : 0;
}

// The 16 alphas of a BC2 block, row by row.
void DecodeExplicitAlpha(const std::uint8_t* p, std::uint8_t (&alpha)[16]) noexcept {
    for (unsigned i = 0; i < 16; ++i)
        alpha[i] = static_cast<std::uint8_t>(((p[i / 2] >> ((i & 1u) * 4u)) & 0x0Fu) * 17u);
}

// The 16 alphas of a BC3 block, row by row.
void DecodeInterpolatedAlpha(const std::uint8_t* p, std::uint8_t (&alpha)[16]) noexcept {
    const unsigned a0 = p[0];
    const unsigned a1 = p[1];
    std::uint8_t pal[8];
    pal[0] = static_cast<std::uint8_t>(a0);
    pal[1] = static_cast<std::uint8_t>(a1);
    if (a0 > a1) {
        for (unsigned i = 1; i < 7; ++i) pal[i + 1] = static_cast<std::uint8_t>(((7u - i) * a0 + i * a1 + 3u) / 7u);
    } else {
        for (unsigned i = 1; i < 5; ++i) pal[i + 1] = static_cast<std::uint8_t>(((5u - i) * a0 + i * a1 + 2u) / 5u);
        pal[6] = 0;
        pal[7] = 255;
    }
    const std::uint64_t bits = LoadLe(p + 2, 6);
    for (unsigned i = 0; i < 16; ++i) alpha[i] = pal[(bits >> (3u * i)) & 7u];
}

class DdsFrame final : public DecodedFrame {
public:
    DdsFrame(ByteSpan file, std::shared_ptr<const void> keepAlive) noexcept
        : keepAlive_(std::move(keepAlive)), file_(file) {}

    // May throw std::bad_alloc; OpenFrame turns that into a status.
    HRESULT open();

private:
    HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        const std::size_t rowBytes = std::size_t{width_} * 4u;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t y = nextRow_ + i;
            std::uint8_t* out = dst + std::size_t{i} * stride;
            if (kind_ == Kind::Masked) {
                decodeMaskedRow(y, out);
                continue;
            }
            const std::uint32_t blockRow = y / 4u;
            // A whole row of blocks asked for goes straight to its place.
            const std::uint32_t blockRows = std::min(4u, height_ - y);
            if (y % 4u == 0 && count - i >= blockRows) {
                decodeBand(blockRow, out, stride);
                i += blockRows - 1;
                continue;
            }
            if (!bandValid_ || bandRow_ != blockRow) {
                decodeBand(blockRow, band_.data(), rowBytes);
                bandRow_ = blockRow;
                bandValid_ = true;
            }
            std::memcpy(out, band_.data() + std::size_t{y % 4u} * rowBytes, rowBytes);
        }
        return status::ok;
    }

    HRESULT setMasks(unsigned bitCount, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a);

    void decodeMaskedRow(std::uint32_t y, std::uint8_t* out) const noexcept {
        const std::uint8_t* src = surface_ + std::uint64_t{y} * width_ * bytesPerPixel_;
        if (storedAsBgr_ && bytesPerPixel_ == 4) {
            // The commonest layouts (A8R8G8B8, X8R8G8B8) are ours byte for byte.
            std::memcpy(out, src, std::size_t{width_} * 4u);
            if (alpha_.present())
                ClearTransparent(out, width_);
            else
                for (std::uint32_t x = 0; x < width_; ++x) out[x * 4u + 3u] = 255;
            return;
        }
        if (storedAsBgr_) {  // R8G8B8: B, G, R bytes
            for (std::uint32_t x = 0; x < width_; ++x, src += 3, out += 4) {
                std::memcpy(out, src, 3);
                out[3] = 255;
            }
            return;
        }
        for (std::uint32_t x = 0; x < width_; ++x, src += bytesPerPixel_, out += 4) {
            const auto p = static_cast<std::uint32_t>(LoadLe(src, bytesPerPixel_));
            const std::uint8_t a = alpha_.present() ? alpha_(p) : 255;
            if (luminance_) {
                const std::uint8_t l = red_(p);
                StoreStraight(out, l, l, l, a);
            } else {
                StoreStraight(out, red_(p), green_(p), blue_(p), a);
            }
        }
    }

    // One row of blocks into `dst` (its rows `stride` apart), pixel by pixel
    // from the block's palette into its place: each pixel is written once.
    void decodeBand(std::uint32_t blockRow, std::uint8_t* dst, std::size_t stride) noexcept {
        switch (kind_) {
        case Kind::Bc1: decodeBand<Kind::Bc1, false>(blockRow, dst, stride); break;
        case Kind::Bc2:
            premultiplied_ ? decodeBand<Kind::Bc2, true>(blockRow, dst, stride)
                           : decodeBand<Kind::Bc2, false>(blockRow, dst, stride);
            break;
        default:
            premultiplied_ ? decodeBand<Kind::Bc3, true>(blockRow, dst, stride)
                           : decodeBand<Kind::Bc3, false>(blockRow, dst, stride);
            break;
        }
    }

    template <Kind kind, bool premultiplied>
    void decodeBand(std::uint32_t blockRow, std::uint8_t* dst, std::size_t stride) noexcept {
        const std::uint32_t rows = std::min(4u, height_ - blockRow * 4u);
        const std::uint8_t* src = surface_ + blockRow * blocksAcross_ * blockBytes_;
        Palette pal;
        std::uint8_t alpha[16];
        for (std::uint64_t bx = 0; bx < blocksAcross_; ++bx, src += blockBytes_) {
            const std::uint8_t* colours = kind == Kind::Bc1 ? src : src + 8;
            DecodePalette(colours, kind == Kind::Bc1, pal);
            const std::uint32_t indices = LoadLe32(colours + 4);
            if constexpr (kind == Kind::Bc2) DecodeExplicitAlpha(src, alpha);
            if constexpr (kind == Kind::Bc3) DecodeInterpolatedAlpha(src, alpha);
            const std::uint32_t x0 = static_cast<std::uint32_t>(bx * 4u);
            const std::uint32_t cols = std::min(4u, width_ - x0);
            for (std::uint32_t r = 0; r < rows; ++r) {
                std::uint8_t* out = dst + r * stride + std::size_t{x0} * 4u;
                for (std::uint32_t c = 0; c < cols; ++c, out += 4) {
                    const unsigned i = r * 4u + c;
                    const std::uint8_t* px = pal[(indices >> (2u * i)) & 3u];
                    if constexpr (kind == Kind::Bc1) {
                        std::memcpy(out, px, 4);  // its transparent colour is black already
                    } else if constexpr (!premultiplied) {
                        // No colour under full transparency, and no branch for
                        // it either, as alpha is often a gradient: a word at a time.
                        std::uint32_t colour;
                        std::memcpy(&colour, px, 4);
                        const std::uint32_t a = alpha[i];
                        const std::uint32_t keep = 0u - static_cast<std::uint32_t>(a != 0);
                        const std::uint32_t word = ((colour & kColourBytes) | (a << 24)) & keep;
                        std::memcpy(out, &word, 4);
                    } else {
                        const std::uint8_t a = alpha[i];
                        // Colour above alpha (a sloppy encoder) comes out at full strength.
                        out[0] = Unpremultiply(px[0], a);
                        out[1] = Unpremultiply(px[1], a);
                        out[2] = Unpremultiply(px[2], a);
                        out[3] = a;
                    }
                }
            }
        }
    }

    std::shared_ptr<const void> keepAlive_;
    ByteSpan file_;
    const std::uint8_t* surface_ = nullptr;
    Kind kind_ = Kind::Masked;
    bool premultiplied_ = false;  // DXT2 and DXT4 store colour already multiplied
    // Masked formats.
    unsigned bytesPerPixel_ = 0;
    bool luminance_ = false;
    bool storedAsBgr_ = false;  // B, G, R bytes, then alpha (or X) in 32-bit pixels
    Channel red_, green_, blue_, alpha_;
    // Block formats: one row of blocks, decoded when first asked for.
    std::vector<std::uint8_t> band_;
    std::uint64_t blocksAcross_ = 0;
    unsigned blockBytes_ = 0;
    std::uint32_t bandRow_ = 0;
    bool bandValid_ = false;
};

// Uncompressed masks: at least one, and none that would misread a pixel.
HRESULT DdsFrame::setMasks(unsigned bitCount, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    const std::uint32_t masks[] = {r, g, b, a};
    // With every mask zero no bit of a pixel would mean anything, so that is treated as a damaged
    // header.
    if (!MasksFit(masks, bitCount) || (r | g | b | a) == 0) return status::badHeader;
    red_.set(r);
    green_.set(g);
    blue_.set(b);
    alpha_.set(a);
    return status::ok;
}

HRESULT DdsFrame::open() {
    ByteReader r(file_);
    r.skip(kMagicSize);
    DdsHeader header;
    Read(r, header);
    const DdsPixelFormat& pf = header.pixelFormat;
    if (!r.ok() || header.size != 124 || pf.size != 32) return status::badHeader;
    const std::uint32_t height = header.height;
    const std::uint32_t width = header.width;
    HRESULT hr = CheckFrameSize(width, height);
    if (Failed(hr)) return hr;

    width_ = width;
    height_ = height;
    if (pf.flags & kPfFourCc) {
        const std::uint32_t fourCc = pf.fourCc;
        if (fourCc == FourCc("DXT1")) {
            kind_ = Kind::Bc1;
        } else if (fourCc == FourCc("DXT2") || fourCc == FourCc("DXT3")) {
            kind_ = Kind::Bc2;
            premultiplied_ = fourCc == FourCc("DXT2");
        } else if (fourCc == FourCc("DXT4") || fourCc == FourCc("DXT5")) {
            kind_ = Kind::Bc3;
            premultiplied_ = fourCc == FourCc("DXT4");
        } else if (fourCc == FourCc("DX10")) {
            DdsHeaderDx10 dx10;
            Read(r, dx10);
            if (!r.ok()) return status::badHeader;
            const std::uint32_t dimension = dx10.resourceDimension;
            if (dimension < kDimensionTexture1D || dimension > kDimensionTexture3D) return status::badHeader;
            switch (dx10.dxgiFormat) {
            case kDxgiBc1Unorm: case kDxgiBc1UnormSrgb: kind_ = Kind::Bc1; break;
            case kDxgiBc2Unorm: case kDxgiBc2UnormSrgb: kind_ = Kind::Bc2; break;
            case kDxgiBc3Unorm: case kDxgiBc3UnormSrgb: kind_ = Kind::Bc3; break;
            case kDxgiR8G8B8A8Unorm: case kDxgiR8G8B8A8UnormSrgb:
                bytesPerPixel_ = 4;
                hr = setMasks(32, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u);
                break;
            case kDxgiB8G8R8A8Unorm: case kDxgiB8G8R8A8UnormSrgb:
                bytesPerPixel_ = 4;
                hr = setMasks(32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u);
                break;
            case kDxgiB8G8R8X8Unorm:
                bytesPerPixel_ = 4;
                hr = setMasks(32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
                break;
            default:
                return status::unsupportedPixelFormat;
            }
            if (Failed(hr)) return hr;
        } else {
            return status::unsupportedPixelFormat;
        }
    } else if ((pf.flags & kPfYuv) == 0 && (pf.flags & (kPfRgb | kPfLuminance | kPfAlpha)) != 0) {
        const std::uint32_t bitCount = pf.rgbBitCount;
        if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return status::unsupportedPixelFormat;
        bytesPerPixel_ = bitCount / 8u;
        std::uint32_t red = pf.redMask;
        std::uint32_t green = pf.greenMask;
        std::uint32_t blue = pf.blueMask;
        // Writers often leave the alpha-pixels flag off an RGB format whose
        // alpha mask is set; the mask is what names the layout.
        const bool hasAlpha = (pf.flags & (kPfAlphaPixels | kPfAlpha | kPfRgb)) != 0;
        const std::uint32_t alpha = hasAlpha ? pf.alphaMask : 0;
        if ((pf.flags & kPfRgb) == 0) {
            if (pf.flags & kPfLuminance) {
                luminance_ = true;  // the red mask holds the grey level
                green = blue = 0;
            } else {
                red = green = blue = 0;  // alpha only: black at that coverage
            }
        }
        hr = setMasks(bitCount, red, green, blue, alpha);
        if (Failed(hr)) return hr;
    } else {
        return status::unsupportedPixelFormat;
    }
    const std::size_t dataOffset = r.position();

    // The top surface's size comes from its dimensions, never from the
    // header's pitch field, which writers fill in carelessly. A surface cut
    // short fails here, at open, so no partial image is ever produced.
    std::uint64_t bytes = 0;
    if (kind_ == Kind::Masked) {
        bytes = std::uint64_t{width} * height * bytesPerPixel_;
    } else {
        blockBytes_ = kind_ == Kind::Bc1 ? 8u : 16u;
        blocksAcross_ = std::max<std::uint64_t>(1, (std::uint64_t{width} + 3u) / 4u);
        const std::uint64_t blocksDown = std::max<std::uint64_t>(1, (std::uint64_t{height} + 3u) / 4u);
        bytes = blocksAcross_ * blocksDown * blockBytes_;
    }
    if (bytes > file_.size() - dataOffset) return status::badImage;
    if (kind_ != Kind::Masked) band_.resize(std::size_t{std::min(4u, height)} * width * 4u);
    storedAsBgr_ = kind_ == Kind::Masked && !luminance_ && red_.mask() == 0x00FF0000u && green_.mask() == 0x0000FF00u &&
                   blue_.mask() == 0x000000FFu &&
                   ((bytesPerPixel_ == 4 && (alpha_.mask() == 0xFF000000u || alpha_.mask() == 0)) ||
                    (bytesPerPixel_ == 3 && alpha_.mask() == 0));
    surface_ = file_.data() + dataOffset;
    return status::ok;
}

}  // namespace

HRESULT OpenDdsFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame) {
    frame.reset();
    // The length is checked before the bytes are compared. A file with the right magic but a
    // truncated header gets past this and is reported by open() as badHeader instead.
    if (file.size() < 4 || std::memcmp(file.data(), "DDS ", 4) != 0) return status::componentNotFound;
    return OpenFrame<DdsFrame>(frame, file, std::move(keepAlive));
}

}  // namespace qvl::native
