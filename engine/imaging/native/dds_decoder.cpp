// Our DDS decoder: the top-level surface of a texture, uncompressed by masks
// or block-compressed BC1/BC2/BC3, with or without the DX10 extension header.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/imaging/native/codecs.h"
#include "engine/imaging/native/pixels.h"

namespace qvl::native {
namespace {

constexpr std::size_t kHeaderEnd = 4 + 124;       // magic + DDS_HEADER
constexpr std::size_t kDx10HeaderEnd = kHeaderEnd + 20;

// DDS_PIXELFORMAT flags.
constexpr std::uint32_t kPfAlphaPixels = 0x1;
constexpr std::uint32_t kPfAlpha = 0x2;
constexpr std::uint32_t kPfFourCc = 0x4;
constexpr std::uint32_t kPfRgb = 0x40;
constexpr std::uint32_t kPfYuv = 0x200;
constexpr std::uint32_t kPfLuminance = 0x20000;

constexpr std::uint32_t FourCc(char a, char b, char c, char d) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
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

std::uint16_t Le16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool IsContiguous(std::uint32_t mask) noexcept {
    if (mask == 0) return true;
    const std::uint32_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1u)) == 0;
}

// One masked channel, scaled to 8 bits with rounding whatever its width.
class Channel {
public:
    void set(std::uint32_t mask) {
        mask_ = mask;
        if (mask == 0) return;
        shift_ = static_cast<unsigned>(std::countr_zero(mask));
        max_ = mask >> shift_;
        // Up to 16 bits a table is small and saves a division per pixel.
        if (max_ <= 0xFFFFu) {
            table_.resize(static_cast<std::size_t>(max_) + 1u);
            for (std::uint32_t v = 0; v <= max_; ++v) table_[v] = scale(v);
        }
    }
    bool present() const noexcept { return mask_ != 0; }
    std::uint8_t operator()(std::uint32_t pixel) const noexcept {
        if (mask_ == 0) return 0;
        const std::uint32_t v = (pixel & mask_) >> shift_;
        return table_.empty() ? scale(v) : table_[v];
    }

private:
    std::uint8_t scale(std::uint32_t v) const noexcept {
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255u + max_ / 2u) / max_);
    }
    std::uint32_t mask_ = 0;
    unsigned shift_ = 0;
    std::uint32_t max_ = 0;
    std::vector<std::uint8_t> table_;
};

enum class Kind { Masked, Bc1, Bc2, Bc3 };

// 16 pixels of a 4×4 block, row by row, as straight R, G, B, A.
using Block = std::uint8_t[16][4];

// The colour half of a block. Only a BC1 block has the three-colour mode
// with transparent black; BC2/BC3 colour blocks always interpolate four.
// Endpoints and the colours between them are taken at full precision from
// the 5:6:5 fields and rounded once, so no 8-bit rounding error compounds.
void DecodeColours(const std::uint8_t* p, bool bc1, Block& out) noexcept {
    const std::uint16_t c0 = Le16(p);
    const std::uint16_t c1 = Le16(p + 2);
    const bool four = !bc1 || c0 > c1;
    constexpr unsigned kShift[3] = {11, 5, 0};
    constexpr unsigned kMax[3] = {31, 63, 31};
    std::uint8_t pal[4][4];
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned m = kMax[k];
        const unsigned a = (c0 >> kShift[k]) & m;
        const unsigned b = (c1 >> kShift[k]) & m;
        // round(255 * num / den), in integers.
        auto at = [](unsigned num, unsigned den) {
            return static_cast<std::uint8_t>((510u * num + den) / (2u * den));
        };
        pal[0][k] = at(a, m);
        pal[1][k] = at(b, m);
        pal[2][k] = four ? at(2u * a + b, 3u * m) : at(a + b, 2u * m);
        pal[3][k] = four ? at(a + 2u * b, 3u * m) : 0;
    }
    pal[0][3] = pal[1][3] = pal[2][3] = 255;
    pal[3][3] = four ? 255 : 0;
    const std::uint32_t indices = Le32(p + 4);
    for (unsigned i = 0; i < 16; ++i) std::memcpy(out[i], pal[(indices >> (2u * i)) & 3u], 4);
}

void DecodeExplicitAlpha(const std::uint8_t* p, Block& out) noexcept {
    for (unsigned i = 0; i < 16; ++i)
        out[i][3] = static_cast<std::uint8_t>(((p[i / 2] >> ((i & 1u) * 4u)) & 0x0Fu) * 17u);
}

void DecodeInterpolatedAlpha(const std::uint8_t* p, Block& out) noexcept {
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
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < 6; ++i) bits |= std::uint64_t{p[2 + i]} << (8u * i);
    for (unsigned i = 0; i < 16; ++i) out[i][3] = pal[(bits >> (3u * i)) & 7u];
}

class DdsFrame final : public iBitmapSource {
public:
    std::shared_ptr<const void> keepAlive;
    const std::uint8_t* surface = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Kind kind = Kind::Masked;
    bool premultiplied = false;  // DXT2 and DXT4 store colour already multiplied
    // Masked formats.
    unsigned bytesPerPixel = 0;
    bool luminance = false;
    Channel red, green, blue, alpha;
    // Block formats: one row of blocks, decoded when first asked for.
    std::vector<std::uint8_t> band;
    std::uint64_t blocksAcross = 0;
    unsigned blockBytes = 0;

    HRESULT getSize(std::uint32_t& w, std::uint32_t& h) override {
        w = width;
        h = height;
        return status::ok;
    }
    HRESULT getPixelFormat(PixelFormat& format) override {
        format = PixelFormat::Pbgra32;
        return status::ok;
    }
    HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        if (count == 0) return status::ok;
        if (dst == nullptr) return status::pointer;
        const std::size_t rowBytes = std::size_t{width} * 4u;
        if (stride < rowBytes || count > height - nextRow_) return status::invalidArg;
        for (std::uint32_t i = 0; i < count; ++i, ++nextRow_) {
            std::uint8_t* out = dst + std::size_t{i} * stride;
            if (kind == Kind::Masked) {
                decodeMaskedRow(nextRow_, out);
                continue;
            }
            const std::uint32_t blockRow = nextRow_ / 4u;
            if (!bandValid_ || bandRow_ != blockRow) decodeBand(blockRow);
            std::memcpy(out, band.data() + std::size_t{nextRow_ % 4u} * rowBytes, rowBytes);
        }
        return status::ok;
    }

private:
    void decodeMaskedRow(std::uint32_t y, std::uint8_t* out) const noexcept {
        const std::uint8_t* src = surface + std::uint64_t{y} * width * bytesPerPixel;
        for (std::uint32_t x = 0; x < width; ++x, src += bytesPerPixel, out += 4) {
            std::uint32_t p = 0;
            for (unsigned k = 0; k < bytesPerPixel; ++k) p |= static_cast<std::uint32_t>(src[k]) << (8u * k);
            const std::uint8_t a = alpha.present() ? alpha(p) : 255;
            if (luminance) {
                const std::uint8_t l = red(p);
                StorePremultiplied(out, l, l, l, a);
            } else {
                StorePremultiplied(out, red(p), green(p), blue(p), a);
            }
        }
    }

    void decodeBand(std::uint32_t blockRow) noexcept {
        const std::size_t rowBytes = std::size_t{width} * 4u;
        const std::uint32_t rows = std::min(4u, height - blockRow * 4u);
        const std::uint8_t* src = surface + blockRow * blocksAcross * blockBytes;
        Block block;
        for (std::uint64_t bx = 0; bx < blocksAcross; ++bx, src += blockBytes) {
            switch (kind) {
            case Kind::Bc1:
                DecodeColours(src, true, block);
                break;
            case Kind::Bc2:
                DecodeColours(src + 8, false, block);
                DecodeExplicitAlpha(src, block);
                break;
            default:
                DecodeColours(src + 8, false, block);
                DecodeInterpolatedAlpha(src, block);
                break;
            }
            const std::uint32_t x0 = static_cast<std::uint32_t>(bx * 4u);
            const std::uint32_t cols = std::min(4u, width - x0);
            for (std::uint32_t r = 0; r < rows; ++r) {
                std::uint8_t* out = band.data() + r * rowBytes + std::size_t{x0} * 4u;
                for (std::uint32_t c = 0; c < cols; ++c, out += 4) {
                    const std::uint8_t* px = block[r * 4u + c];
                    if (premultiplied) {
                        // Keep the premultiplied invariant even for a sloppy encoder.
                        out[0] = std::min(px[2], px[3]);
                        out[1] = std::min(px[1], px[3]);
                        out[2] = std::min(px[0], px[3]);
                        out[3] = px[3];
                    } else {
                        StorePremultiplied(out, px[0], px[1], px[2], px[3]);
                    }
                }
            }
        }
        bandRow_ = blockRow;
        bandValid_ = true;
    }

    std::uint32_t nextRow_ = 0;
    std::uint32_t bandRow_ = 0;
    bool bandValid_ = false;
};

// Uncompressed masks: each within the pixel, contiguous and apart from the others.
HRESULT SetMasks(DdsFrame& f, unsigned bitCount, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    const std::uint64_t limit = (std::uint64_t{1} << bitCount) - 1u;
    std::uint32_t seen = 0;
    for (const std::uint32_t m : {r, g, b, a}) {
        if (m > limit || !IsContiguous(m) || (seen & m) != 0) return status::badHeader;
        seen |= m;
    }
    if (seen == 0) return status::badHeader;
    f.red.set(r);
    f.green.set(g);
    f.blue.set(b);
    f.alpha.set(a);
    return status::ok;
}

HRESULT OpenDds(ByteSpan file, std::shared_ptr<const void>& keepAlive, std::shared_ptr<iBitmapSource>& frame) {
    const std::uint8_t* d = file.data();
    if (file.size() < 4 || std::memcmp(d, "DDS ", 4) != 0) return status::componentNotFound;
    if (file.size() < kHeaderEnd || Le32(d + 4) != 124 || Le32(d + 76) != 32) return status::badHeader;
    const std::uint32_t height = Le32(d + 12);
    const std::uint32_t width = Le32(d + 16);
    HRESULT hr = CheckFrameSize(width, height);
    if (Failed(hr)) return hr;

    auto frameOut = std::make_shared<DdsFrame>();
    DdsFrame& f = *frameOut;
    f.width = width;
    f.height = height;
    std::size_t dataOffset = kHeaderEnd;
    const std::uint32_t pfFlags = Le32(d + 80);
    if (pfFlags & kPfFourCc) {
        const std::uint32_t fourCc = Le32(d + 84);
        if (fourCc == FourCc('D', 'X', 'T', '1')) {
            f.kind = Kind::Bc1;
        } else if (fourCc == FourCc('D', 'X', 'T', '2') || fourCc == FourCc('D', 'X', 'T', '3')) {
            f.kind = Kind::Bc2;
            f.premultiplied = fourCc == FourCc('D', 'X', 'T', '2');
        } else if (fourCc == FourCc('D', 'X', 'T', '4') || fourCc == FourCc('D', 'X', 'T', '5')) {
            f.kind = Kind::Bc3;
            f.premultiplied = fourCc == FourCc('D', 'X', 'T', '4');
        } else if (fourCc == FourCc('D', 'X', '1', '0')) {
            if (file.size() < kDx10HeaderEnd) return status::badHeader;
            const std::uint32_t dimension = Le32(d + kHeaderEnd + 4);
            if (dimension < kDimensionTexture1D || dimension > kDimensionTexture3D) return status::badHeader;
            dataOffset = kDx10HeaderEnd;
            switch (Le32(d + kHeaderEnd)) {
            case kDxgiBc1Unorm: case kDxgiBc1UnormSrgb: f.kind = Kind::Bc1; break;
            case kDxgiBc2Unorm: case kDxgiBc2UnormSrgb: f.kind = Kind::Bc2; break;
            case kDxgiBc3Unorm: case kDxgiBc3UnormSrgb: f.kind = Kind::Bc3; break;
            case kDxgiR8G8B8A8Unorm: case kDxgiR8G8B8A8UnormSrgb:
                f.bytesPerPixel = 4;
                hr = SetMasks(f, 32, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u);
                break;
            case kDxgiB8G8R8A8Unorm: case kDxgiB8G8R8A8UnormSrgb:
                f.bytesPerPixel = 4;
                hr = SetMasks(f, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u);
                break;
            case kDxgiB8G8R8X8Unorm:
                f.bytesPerPixel = 4;
                hr = SetMasks(f, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
                break;
            default:
                return status::unsupportedPixelFormat;
            }
            if (Failed(hr)) return hr;
        } else {
            return status::unsupportedPixelFormat;
        }
    } else if ((pfFlags & kPfYuv) == 0 && (pfFlags & (kPfRgb | kPfLuminance | kPfAlpha)) != 0) {
        const std::uint32_t bitCount = Le32(d + 88);
        if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return status::unsupportedPixelFormat;
        f.bytesPerPixel = bitCount / 8u;
        std::uint32_t r = Le32(d + 92);
        std::uint32_t g = Le32(d + 96);
        std::uint32_t b = Le32(d + 100);
        // Writers often leave the alpha-pixels flag off an RGB format whose
        // alpha mask is set; the mask is what names the layout.
        const bool hasAlpha = (pfFlags & (kPfAlphaPixels | kPfAlpha | kPfRgb)) != 0;
        const std::uint32_t a = hasAlpha ? Le32(d + 104) : 0;
        if ((pfFlags & kPfRgb) == 0) {
            if (pfFlags & kPfLuminance) {
                f.luminance = true;  // the red mask holds the grey level
                g = b = 0;
            } else {
                r = g = b = 0;  // alpha only: black at that coverage
            }
        }
        hr = SetMasks(f, bitCount, r, g, b, a);
        if (Failed(hr)) return hr;
    } else {
        return status::unsupportedPixelFormat;
    }

    // The top surface's size comes from its dimensions, never from the
    // header's pitch field, which writers fill in carelessly. A surface cut
    // short fails here, at open, so no partial image is ever produced.
    std::uint64_t bytes = 0;
    if (f.kind == Kind::Masked) {
        bytes = std::uint64_t{width} * height * f.bytesPerPixel;
    } else {
        f.blockBytes = f.kind == Kind::Bc1 ? 8u : 16u;
        f.blocksAcross = std::max<std::uint64_t>(1, (std::uint64_t{width} + 3u) / 4u);
        const std::uint64_t blocksDown = std::max<std::uint64_t>(1, (std::uint64_t{height} + 3u) / 4u);
        bytes = f.blocksAcross * blocksDown * f.blockBytes;
    }
    if (bytes > file.size() - dataOffset) return status::badImage;
    if (f.kind != Kind::Masked) f.band.resize(std::size_t{std::min(4u, height)} * width * 4u);
    f.surface = d + dataOffset;
    f.keepAlive = std::move(keepAlive);
    frame = std::move(frameOut);
    return status::ok;
}

}  // namespace

HRESULT OpenDdsFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame) {
    frame.reset();
    try {
        return OpenDds(file, keepAlive, frame);
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
}

}  // namespace qvl::native
