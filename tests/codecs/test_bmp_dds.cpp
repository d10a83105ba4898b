/*
 * Feeds BMP and DDS bytes to OpenBmpFrame and OpenDdsFrame and checks the pixels, the failure
 * statuses and the row-by-row delivery that come back. Input is either a fixture file on disk or a
 * struct of header fields that MakeBmp or MakeDds serialises, so a case states just what differs
 * from a small valid image. Case builders return tables which the parameterised suites run, with
 * pixel cases going through DecodeAll and status cases calling the opener alone. Expected colours
 * are in B, G, R, A order with straight alpha, and a fully transparent pixel is expected as four
 * zero bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace qvl::test {
namespace {

using native::FrameOpener;
using native::OpenBmpFrame;
using native::OpenDdsFrame;
using Bytes = std::vector<std::uint8_t>;

constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kLime{0, 255, 0, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr Bgra kWhite{255, 255, 255, 255};
constexpr Bgra kBlack{0, 0, 0, 255};
constexpr Bgra kClear{0, 0, 0, 0};

// Both file formats are little-endian. Bits above the low 16 are dropped, which lets a caller pass
// a wider or sign-converted value.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFFu);
    Put16(b, v >> 16);
}
Bytes Words16(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) Put16(b, v);
    return b;
}
Bytes Words32(std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (auto v : values) Put32(b, v);
    return b;
}

// ---------------------------------------------------------------- BMP bytes

struct BmpFields {
    // The defaults describe a valid 1×1 image at 24 bits with a 40-byte header, except that
    // `pixels` is empty and has to be supplied. One such row takes 4 bytes: 3 of colour and 1 of
    // padding.
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks;    // inline for V2+, after a 40-byte header
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB
    Bytes pixels;
    std::int64_t pixelOffset = -1;  // -1: right after the palette
};

// Serialises the fields in file order: 14-byte file header, info header, masks that did not fit
// inside it, palette, pixels. Nothing is validated, because the status cases rely on contradictory
// fields reaching the decoder unchanged. The caller supplies pixel rows already padded to 4 bytes.
Bytes MakeBmp(const BmpFields& s) {
    Bytes b{'B', 'M'};
    Put32(b, 0);  // file size, patched below
    Put32(b, 0);
    Put32(b, 0);  // pixel offset, patched below
    Put32(b, s.headerSize);
    // The 12-byte core header goes with 3-byte palette entries and 16-bit dimensions; the longer
    // headers use 4-byte entries and 32-bit dimensions.
    const std::size_t entry = s.headerSize == 12 ? 3 : 4;
    if (s.headerSize == 12) {
        Put16(b, static_cast<std::uint32_t>(s.width));
        Put16(b, static_cast<std::uint32_t>(s.height));
        Put16(b, 1);
        Put16(b, s.bitCount);
    } else {
        Put32(b, static_cast<std::uint32_t>(s.width));
        Put32(b, static_cast<std::uint32_t>(s.height));
        Put16(b, 1);
        Put16(b, s.bitCount);
        Put32(b, s.compression);
        Put32(b, static_cast<std::uint32_t>(s.pixels.size()));
        Put32(b, 2835);
        Put32(b, 2835);
        Put32(b, s.colorsUsed);
        Put32(b, 0);
        // Masks go inside the header as far as it has room, the rest after it.
        const std::size_t inside = s.headerSize >= 40 ? std::min<std::size_t>(4, (s.headerSize - 40) / 4) : 0;
        // Room for masks starts at header byte 40: a 52-byte header gives (52 - 40) / 4 = 3 slots,
        // a 56-byte one gives 4, and longer ones are capped at 4. Slots without a given mask are
        // written as zero, so later header fields keep their positions.
        for (std::size_t i = 0; i < inside; ++i) Put32(b, i < s.masks.size() ? s.masks[i] : 0);
        // Brings the header to exactly its declared size. A 124-byte header is padded with zeros,
        // while a declared size of 20 cuts the 54 bytes written so far back to 34.
        b.resize(14 + s.headerSize, 0);
        // With a 40-byte header this writes the whole mask list. With a 52-byte header and four
        // masks it writes just the fourth, directly after the header.
        for (std::size_t i = inside; i < s.masks.size(); ++i) Put32(b, s.masks[i]);
    }
    // Writing the low byte first turns 0x00RRGGBB into the B, G, R order of the file.
    for (auto c : s.palette) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
        b.push_back(static_cast<std::uint8_t>(c >> 16));
        if (entry == 4) b.push_back(0);
    }
    // Has to be taken before the pixels are appended, since the default offset is the current end
    // of the buffer. With a 40-byte header and two palette entries that is 54 + 8 = 62. An
    // explicit offset changes the header field alone; the pixels stay where they are.
    const auto offset = static_cast<std::uint32_t>(s.pixelOffset >= 0 ? s.pixelOffset : std::int64_t(b.size()));
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    // Runs last because the file size includes the pixels. The size goes to bytes 2 to 5 and the
    // pixel offset to bytes 10 to 13, low byte first.
    for (int i = 0; i < 4; ++i) {
        b[2 + i] = static_cast<std::uint8_t>(b.size() >> (8 * i));
        b[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    return b;
}

// ---------------------------------------------------------------- DDS bytes

constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCc = 0x4, kPfRgb = 0x40, kPfYuv = 0x200,
                        kPfLuminance = 0x20000;

// Packs the first character into the lowest byte, so "DXT1" becomes 0x31545844 and Put32 writes
// the letters back in reading order. The array length of 5 counts the terminating null and rejects
// codes of another length at compile time.
constexpr std::uint32_t Cc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// The defaults describe one 4×4 DXT1 block, which needs 8 bytes of `data`. Masks are ordered red,
// green, blue, alpha. `headerSize` and `pfSize` change just the numbers stored in the file, never
// its layout.
struct DdsFields {
    std::uint32_t width = 4;
    std::uint32_t height = 4;
    std::uint32_t pfFlags = kPfFourCc;
    std::uint32_t fourCc = Cc("DXT1");
    std::uint32_t bitCount = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    std::int64_t dxgiFormat = -1;  // >= 0: a DX10 header follows
    std::uint32_t dimension = 3;   // texture 2D
    std::uint32_t mipCount = 1;
    std::uint32_t caps2 = 0;
    std::uint32_t pitch = 0;
    std::uint32_t headerSize = 124;
    std::uint32_t pfSize = 32;
    Bytes data;
};

// Lays out the 4-byte magic, the 124-byte header, the optional 20-byte DX10 header and then the
// surface data, so data starts at byte 128 or 148. Height is stored before width.
Bytes MakeDds(const DdsFields& s) {
    Bytes b{'D', 'D', 'S', ' '};
    Put32(b, s.headerSize);
    Put32(b, 0x1 | 0x2 | 0x4 | 0x1000);  // caps, height, width, pixel format
    Put32(b, s.height);
    Put32(b, s.width);
    Put32(b, s.pitch);
    Put32(b, 1);
    Put32(b, s.mipCount);
    // Zero-fills the reserved words so that the pixel format block begins at byte 76; the second
    // resize likewise fills the rest of the header up to byte 128.
    b.resize(76, 0);
    Put32(b, s.pfSize);
    Put32(b, s.pfFlags);
    Put32(b, s.fourCc);
    Put32(b, s.bitCount);
    for (auto m : s.masks) Put32(b, m);
    Put32(b, 0x1000);  // texture
    Put32(b, s.caps2);
    b.resize(128, 0);
    // The extra header depends on `dxgiFormat` alone. A case that sets the "DX10" code but leaves
    // the format at -1 gets a file that announces the header without containing it.
    if (s.dxgiFormat >= 0) {
        Put32(b, static_cast<std::uint32_t>(s.dxgiFormat));
        Put32(b, s.dimension);
        Put32(b, 0);
        Put32(b, 1);
        Put32(b, 0);
    }
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

// BC1 colour block: two 5:6:5 endpoints, 2-bit indices for pixels 0..15.
Bytes Bc1Block(std::uint16_t c0, std::uint16_t c1, std::uint32_t indices = 0) {
    Bytes b = Words16({c0, c1});
    // Pixel 0 uses the lowest two bits. The value 0xE4 is 11 10 01 00 in binary, so pixels 0 to 3
    // take indices 0, 1, 2 and 3, and the remaining twelve take index 0.
    Put32(b, indices);
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Equal endpoints select the three-colour mode, but the indices are all 0, so the 16 pixels are
// the opaque first endpoint.
Bytes SolidBc1(std::uint16_t c) { return Bc1Block(c, c); }

// ------------------------------------------------------------------ fixtures

// Each fixture is 8×8 in four solid 4×4 quadrants: TL, TR, BL, BR.
using Quadrants = std::array<Bgra, 4>;
// The order matches the index (y / 4) * 2 + x / 4 used when checking: the pixel at x 5, y 2 gives
// 0 * 2 + 1 = 1, the top right quadrant.
constexpr Quadrants kQuad = {kRed, kLime, kBlue, kWhite};
// Alpha 255, 128, 51, 0; the transparent one keeps no colour.
constexpr Quadrants kQuadA = {kRed, Bgra{0, 255, 0, 128}, Bgra{255, 0, 0, 51}, kClear};
constexpr Quadrants kMono = {kBlack, kWhite, kWhite, kBlack};

// `tailSlack` limits the truncation test: prefixes that lack at most this many final bytes are not
// tried. It says nothing about whether such a prefix decodes.
struct FixtureCase {
    const char* file;
    FrameOpener open;
    Quadrants quadrant;
    std::size_t tailSlack;  // trailing bytes a reader may do without
};

const FixtureCase kFixtures[] = {
    {"bmp/quad-rgb24.bmp", OpenBmpFrame, kQuad, 0},
    {"bmp/quad-pal4.bmp", OpenBmpFrame, kQuad, 0},
    {"bmp/quad-pal8.bmp", OpenBmpFrame, kQuad, 0},
    {"bmp/quad-os2.bmp", OpenBmpFrame, kQuad, 0},
    // The stream is complete after the last row's end of line; the final
    // end-of-bitmap code may be missing.
    {"bmp/quad-rle8.bmp", OpenBmpFrame, kQuad, 2},
    {"bmp/mono-1bit.bmp", OpenBmpFrame, kMono, 3},  // the last row's padding may be missing
    {"bmp/quada-v5.bmp", OpenBmpFrame, kQuadA, 0},
    // 32-bit BI_RGB behind a 40-byte header: the alpha byte is not alpha.
    {"bmp/quada-rgba32.bmp", OpenBmpFrame, kQuad, 0},
    {"dds/quad-dxt1.dds", OpenDdsFrame, kQuad, 0},
    {"dds/quad-rgb24.dds", OpenDdsFrame, kQuad, 0},
    {"dds/quada-dxt5.dds", OpenDdsFrame, kQuadA, 0},
    {"dds/quada-argb32.dds", OpenDdsFrame, kQuadA, 0},
};

// googletest finds this overload by argument-dependent lookup and shows the file name in messages
// in place of a raw byte dump of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, DecodesEveryPixel) {
    const FixtureCase& c = GetParam();
    const Bytes bytes = ReadFixture(c.file);
    // ReadFixture returns an empty vector when the file cannot be opened, so this separates a
    // missing fixture from a decoding failure.
    ASSERT_FALSE(bytes.empty()) << c.file;
    Bitmap bitmap;
    ASSERT_EQ(DecodeAll(c.open, bytes, bitmap), status::ok);
    ASSERT_EQ(bitmap.width(), 8u);
    ASSERT_EQ(bitmap.height(), 8u);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(PixelAt(bitmap, x, y), c.quadrant[(y / 4) * 2 + x / 4]) << "at " << x << "," << y;
}

// Cuts the file at successive lengths from 0 upwards and expects a failing status for each one.
// With 100 bytes and a slack of 2, lengths 0 to 97 are tried. The failure may come from opening
// the frame or from pulling its rows, because DecodeAll reports whichever comes first.
TEST_P(FixtureTest, EveryTruncationFails) {
    const FixtureCase& c = GetParam();
    const Bytes bytes = ReadFixture(c.file);
    // Keeps the unsigned subtraction in the loop bound from wrapping to a huge count when the
    // fixture is missing or shorter than its slack.
    ASSERT_GT(bytes.size(), c.tailSlack);
    for (std::size_t n = 0; n < bytes.size() - c.tailSlack; ++n) {
        Bitmap bitmap;
        EXPECT_TRUE(Failed(DecodeAll(c.open, Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)), bitmap)))
            << c.file << " cut to " << n << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FixtureTest, ::testing::ValuesIn(kFixtures), [](const auto& p) {
    // Test names may hold just letters, digits and underscores, so "bmp/quad-rgb24.bmp" becomes
    // "bmp_quad_rgb24_bmp". Two fixture paths must not become equal after this replacement, since
    // names have to be unique within a suite.
    std::string name = p.param.file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// ---------------------------------------------------- hand-built: pixels

struct PixelCheck {
    std::uint32_t x, y;
    Bgra expected;
};

// `width` and `height` are the dimensions expected from the decoder. `checks` may list a selection
// of pixels; those left out are not compared.
struct PixelCase {
    std::string name;
    FrameOpener open;
    Bytes bytes;
    std::uint32_t width, height;
    std::vector<PixelCheck> checks;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// A 16-colour palette whose entries are all distinct: entry i is (i*16, 255-i*16, i).
std::vector<std::uint32_t> Palette16() {
    std::vector<std::uint32_t> p;
    for (std::uint32_t i = 0; i < 16; ++i) p.push_back((i * 16) << 16 | (255 - i * 16) << 8 | i);
    return p;
}
// Must follow the same formula as Palette16, with the channels in B, G, R, A order: index 15 is
// {15, 15, 240, 255}. Even index 0 is opaque green, so a pixel painted with it can be told from
// one that an RLE stream skipped, which is expected to be kClear.
Bgra Entry16(std::uint8_t i) {
    return {i, static_cast<std::uint8_t>(255 - i * 16), static_cast<std::uint8_t>(i * 16), 255};
}

std::vector<PixelCase> BmpPixelCases() {
    std::vector<PixelCase> cases;
    // The expected height is the absolute value, since a negative one in the header just reverses
    // the row order.
    auto add = [&](std::string name, const BmpFields& s, std::vector<PixelCheck> checks) {
        cases.push_back({std::move(name), OpenBmpFrame, MakeBmp(s), std::uint32_t(s.width),
                         std::uint32_t(s.height < 0 ? -s.height : s.height), std::move(checks)});
    };
    {
        // BI_RGB 16 bit is 5-5-5; the top bit is not alpha. 3/31 is 25 (bit
        // replication would give 24).
        BmpFields s;
        // 0x0210 holds 16 in both green and blue, and 16 * 255 / 31 rounds to 132. 0xFC00 and
        // 0x8000 have the top bit set and still come out as opaque red and opaque black.
        s.width = 4; s.bitCount = 16; s.pixels = Words16({0xFC00, 0x0210, 0x0003, 0x8000});
        add("Rgb16Is555", s, {{0, 0, kRed}, {1, 0, {132, 132, 0, 255}}, {2, 0, {25, 0, 0, 255}}, {3, 0, kBlack}});
    }
    {
        BmpFields s;
        s.width = 6; s.bitCount = 16; s.compression = kBiBitfields; s.masks = {0xF800, 0x07E0, 0x001F};
        // 0x0400 is green 32 of 63, which scales to 129.5 and rounds to 130; 0x0001 is blue 1 of
        // 31, giving 8. Green has 6 bits here, so its divisor differs from that of red and blue.
        s.pixels = Words16({0xF800, 0x07E0, 0x001F, 0x0400, 0x0001, 0xFFFF});
        add("Bitfields565", s, {{0, 0, kRed}, {1, 0, kLime}, {2, 0, kBlue}, {3, 0, {0, 130, 0, 255}},
                                {4, 0, {8, 0, 0, 255}}, {5, 0, kWhite}});
    }
    {
        BmpFields s;  // 10-10-10-2 with the alpha mask after a 40-byte header
        s.width = 2; s.bitCount = 32; s.compression = kBiAlphaBitfields;
        s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
        // In 0x400803FF the top two bits are 01, so alpha is 255 / 3 = 85; green is 512 of 1023,
        // which rounds to 128; blue is full and red is 0.
        s.pixels = Words32({0xFFF00000, 0x400803FF});
        add("AlphaBitfields1010102", s, {{0, 0, kRed}, {1, 0, {255, 128, 0, 85}}});
    }
    {
        BmpFields s;  // bits under no mask give nothing
        s.bitCount = 32; s.compression = kBiBitfields; s.masks = {0, 0x0000FF00, 0x000000FF};
        s.pixels = Words32({0xFFFF8040});
        add("ZeroRedMask", s, {{0, 0, {0x40, 0x80, 0, 255}}});
    }
    {
        BmpFields s;  // V2 has no alpha mask: the spare byte is ignored
        s.headerSize = 52; s.bitCount = 32; s.compression = kBiBitfields; s.masks = {0xFF0000, 0xFF00, 0xFF};
        s.pixels = Words32({0x7F112233});
        add("V2HeaderNoAlpha", s, {{0, 0, {0x33, 0x22, 0x11, 255}}});
    }
    {
        BmpFields s;  // V2 holds three masks; with BI_ALPHABITFIELDS the fourth follows the header
        s.headerSize = 52; s.bitCount = 32; s.compression = kBiAlphaBitfields;
        s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        s.pixels = Words32({0x33FFFFFF});
        add("V2HeaderAlphaMaskAfter", s, {{0, 0, {255, 255, 255, 51}}});
    }
    {
        BmpFields s;
        s.headerSize = 56; s.bitCount = 32; s.compression = kBiBitfields;
        s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        s.pixels = Words32({0x80FF0000});
        add("V3HeaderAlpha", s, {{0, 0, {0, 0, 255, 128}}});
    }
    {
        BmpFields s;  // V4 with the channels in R, G, B, A byte order
        s.headerSize = 108; s.bitCount = 32; s.compression = kBiBitfields;
        s.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
        s.pixels = Words32({0x330000FF});
        add("V4HeaderAlphaRgbaOrder", s, {{0, 0, {0, 0, 255, 51}}});
    }
    {
        BmpFields s;  // V5 BI_RGB naming alpha in the spare byte
        // Alpha comes from the header's mask although the compression field stays 0. The same
        // 32-bit layout behind a 40-byte header has no place to name alpha and is expected opaque,
        // as the rgba32 fixture shows.
        s.headerSize = 124; s.bitCount = 32; s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        s.pixels = Words32({0x80FFFFFF});
        add("V5RgbWithAlphaMask", s, {{0, 0, {255, 255, 255, 128}}});
    }
    {
        BmpFields s;  // negative height: first row in the file is the top
        // Each row is one B, G, R triple plus a padding byte, so red is stored first and must
        // appear at y 0.
        s.width = 1; s.height = -2; s.pixels = {0, 0, 255, 0, 255, 0, 0, 0};
        add("TopDown24", s, {{0, 0, kRed}, {0, 1, kBlue}});
    }
    {
        BmpFields s;  // indices past a 2-entry palette; the third entry in the file is not counted
        s.width = 4; s.bitCount = 8; s.colorsUsed = 2; s.palette = {0xFF0000, 0x00FF00, 0x0000FF};
        // Index 2 must give black, not the blue stored in the third entry, which shows that the
        // declared count limits the lookup and not the space before the pixels.
        s.pixels = {0, 1, 2, 255};
        add("IndexPastPalette", s, {{0, 0, kRed}, {1, 0, kLime}, {2, 0, kBlack}, {3, 0, kBlack}});
    }
    {
        BmpFields s;  // no colour count, so 256 implied, but only two entries before the pixels
        s.width = 4; s.bitCount = 8; s.palette = {0xFF0000, 0x00FF00};
        // The pixels start right after the second entry, at byte 62. Indices 2 and 3 must
        // therefore give black; a palette read of the full 256 entries would run into the pixel
        // bytes and beyond the file.
        s.pixels = {1, 2, 3, 0};
        add("PaletteCutByPixelOffset", s, {{0, 0, kLime}, {1, 0, kBlack}, {2, 0, kBlack}, {3, 0, kRed}});
    }
    {
        BmpFields s;  // 1000 colours claimed and present: only 256 can be addressed
        s.width = 4; s.bitCount = 8; s.colorsUsed = 1000;
        // Entries 0 to 254 are blue and the rest red, so index 255 proves that the last
        // addressable entry is loaded. Pixels start after all 1000 entries, at byte 54 + 4000, so
        // their position must come from the offset field and not from the 256 usable entries.
        for (std::uint32_t i = 0; i < 1000; ++i) s.palette.push_back(i < 255 ? 0x000000FF : 0x00FF0000);
        s.pixels = {0, 254, 255, 0};
        add("PaletteLargerThanDepth", s, {{0, 0, kBlue}, {1, 0, kBlue}, {2, 0, kRed}});
    }
    {
        BmpFields s;  // 4 bit: high nibble first
        s.width = 3; s.bitCount = 4; s.palette = Palette16(); s.pixels = {0x1F, 0x70, 0, 0};
        add("Indexed4", s, {{0, 0, Entry16(1)}, {1, 0, Entry16(15)}, {2, 0, Entry16(7)}});
    }
    {
        BmpFields s;  // OS/2 core header: 3-byte palette entries
        s.headerSize = 12; s.width = 3; s.height = 1; s.bitCount = 8;
        // The pixels begin at byte 14 + 12 + 9 = 35. Reading 4-byte entries would shift the
        // colours after the first one.
        s.palette = {0xFF0000, 0x00FF00, 0x0000FF}; s.pixels = {2, 1, 0, 0};
        add("Os2Core8", s, {{0, 0, kBlue}, {1, 0, kLime}, {2, 0, kRed}});
    }
    {
        // RLE8, 6×3, rows bottom-up:
        //  row 0: run of 3, absolute [2 3 1] + pad, end of line
        //  row 1: delta right 2, run of 2, end of line
        //  row 2: run of 10 (clipped to the row), end of bitmap
        BmpFields s;
        s.width = 6; s.height = 3; s.bitCount = 8; s.compression = kBiRle8; s.palette = Palette16();
        // Read as {3,1} {0,3, 2,3,1, pad} {0,0}, then {0,2, 2,0} {2,2} {0,0}, then {10,3} {0,1}.
        // Stream row 0 is the bottom of the image, so it is checked at y 2. Pixels jumped over by
        // the delta, or left when a row ends early, stay transparent.
        s.pixels = {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 2, 0, 2, 2, 0, 0, 10, 3, 0, 1};
        add("Rle8", s, {{0, 0, Entry16(3)}, {5, 0, Entry16(3)},
                        {0, 1, kClear}, {1, 1, kClear}, {2, 1, Entry16(2)}, {3, 1, Entry16(2)}, {4, 1, kClear},
                        {0, 2, Entry16(1)}, {2, 2, Entry16(1)}, {3, 2, Entry16(2)}, {4, 2, Entry16(3)},
                        {5, 2, Entry16(1)}});
    }
    {
        // RLE8, 4×4: a delta jumps from row 0 into row 2, skipping row 1; the
        // run there is clipped at the row's end; row 3 ends at once.
        BmpFields s;
        s.width = 4; s.height = 4; s.bitCount = 8; s.compression = kBiRle8; s.palette = Palette16();
        // After the first pixel the position is x 1, row 0; the delta of 2 and 2 moves it to x 3,
        // row 2. Of the run of 5, one pixel fits and the other four are dropped instead of
        // wrapping into row 3. Stream row 2 is y 1.
        s.pixels = {1, 1, 0, 2, 2, 2, 5, 2, 0, 0, 0, 1};
        add("Rle8DeltaAcrossRows", s, {{0, 3, Entry16(1)}, {1, 3, kClear}, {0, 2, kClear}, {3, 2, kClear},
                                       {2, 1, kClear}, {3, 1, Entry16(2)}, {0, 0, kClear}, {3, 0, kClear}});
    }
    {
        BmpFields s;  // a delta past the last row ends the bitmap; what follows is never read
        s.width = 2; s.height = 2; s.bitCount = 8; s.compression = kBiRle8; s.palette = Palette16();
        s.pixels = {2, 4, 0, 2, 0, 200, 0xFF, 0xFF};
        add("Rle8DeltaPastImage", s, {{0, 1, Entry16(4)}, {1, 1, Entry16(4)}, {0, 0, kClear}});
    }
    {
        // RLE4, 5×2: row 0 a run alternating nibbles 1,2; row 1 absolute 3,4,5 then end.
        BmpFields s;
        s.width = 5; s.height = 2; s.bitCount = 4; s.compression = kBiRle4; s.palette = Palette16();
        // The run of 5 with 0x12 paints 1, 2, 1, 2, 1, taking the high nibble first. The absolute
        // run of 3 fills two bytes, already an even count, so no padding follows it.
        s.pixels = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1};
        add("Rle4", s, {{0, 1, Entry16(1)}, {1, 1, Entry16(2)}, {4, 1, Entry16(1)},
                        {0, 0, Entry16(3)}, {1, 0, Entry16(4)}, {2, 0, Entry16(5)}, {3, 0, kClear}, {4, 0, kClear}});
    }
    {
        BmpFields s;  // RLE4 absolute with an odd byte count is padded to a word
        s.width = 6; s.height = 1; s.bitCount = 4; s.compression = kBiRle4; s.palette = Palette16();
        // Five nibbles take three bytes, so a zero pad byte follows 0xD0. If it were not skipped,
        // the pad and the next byte would read as {0, 1}, the end-of-bitmap code, and pixel 5
        // would stay transparent.
        s.pixels = {0, 5, 0x9A, 0xBC, 0xD0, 0, 1, 0xE0, 0, 1};
        add("Rle4AbsolutePadded", s, {{0, 0, Entry16(9)}, {4, 0, Entry16(13)}, {5, 0, Entry16(14)}});
    }
    return cases;
}

std::vector<PixelCase> DdsPixelCases() {
    std::vector<PixelCase> cases;
    auto add = [&](std::string name, const DdsFields& s, std::vector<PixelCheck> checks) {
        cases.push_back({std::move(name), OpenDdsFrame, MakeDds(s), s.width, s.height, std::move(checks)});
    };
    const Bgra third{85, 0, 170, 255};  // 2/3 red + 1/3 blue, rounded
    {
        DdsFields s;  // c0 > c1: four colours
        // The mode is chosen by comparing the endpoints as 16-bit integers: 0xF800 is greater than
        // 0x001F. Index 2 lies one third of the way from the first endpoint to the second, index 3
        // two thirds.
        s.data = Bc1Block(0xF800, 0x001F, 0xE4);
        add("Bc1FourColours", s, {{0, 0, kRed}, {1, 0, kBlue}, {2, 0, third}, {3, 0, {170, 0, 85, 255}}});
    }
    {
        // Red 3/31 and black: 2/3 of the way is round(255 * 6 / 93) = 16, not
        // the 17 that interpolating the already rounded 25 gives.
        DdsFields s;
        s.data = Bc1Block(0x1800, 0x0000, 0xE4);
        add("Bc1RoundsOnce", s, {{0, 0, {0, 0, 25, 255}}, {1, 0, kBlack}, {2, 0, {0, 0, 16, 255}},
                                 {3, 0, {0, 0, 8, 255}}});
    }
    {
        DdsFields s;  // c0 <= c1: three colours and transparent black
        // The same two colours in the opposite order switch the mode. Index 2 becomes the
        // midpoint, 127.5 rounded up to 128, and index 3 becomes transparent.
        s.data = Bc1Block(0x001F, 0xF800, 0xE4);
        add("Bc1OneBitAlpha", s, {{0, 0, kBlue}, {1, 0, kRed}, {2, 0, {128, 0, 128, 255}}, {3, 0, kClear}});
    }
    {
        DdsFields s;  // DXT3 colour blocks never have the transparent mode
        s.fourCc = Cc("DXT3");
        // Alpha is 4 bits per pixel, low nibble first: 0x8F gives pixel 0 the value 15, or 255,
        // and pixel 1 the value 8, or 8 * 17 = 136. Pixel 2 has alpha 0, so its interpolated
        // colour is expected to be cleared. Pixel 3 stays an opaque blend although the endpoints
        // are in three-colour order.
        s.data = Cat({{0x8F, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Bc1Block(0x001F, 0xF800, 0xE4)});
        add("Dxt3", s, {{0, 0, kBlue}, {1, 0, {0, 0, 255, 136}}, {2, 0, kClear}, {3, 0, {85, 0, 170, 255}}});
    }
    {
        DdsFields s;  // DXT2 colour is stored premultiplied: undone
        s.fourCc = Cc("DXT2");
        // 0x8410 expands to 132 in red and blue and 130 in green. Dividing by alpha 136 gives 132
        // * 255 / 136 = 247.5, rounded to 248, and 130 * 255 / 136 = 243.75, rounded to 244.
        // Starting from the unrounded 5-bit value would give 247.
        s.data = Cat({{0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88}, SolidBc1(0x8410)});
        add("Dxt2Premultiplied", s, {{0, 0, {248, 244, 248, 136}}, {3, 3, {248, 244, 248, 136}}});
    }
    {
        DdsFields s;  // a0 > a1: eight alphas; pixels use indices 0, 1, 2, 7
        s.fourCc = Cc("DXT5");
        // The 3-bit indices start at the lowest bit of 0x0E88, giving 0, 1, 2 and 7. Index 2 is (6
        // * 200 + 100) / 7, rounded to 186, and index 7 is (200 + 6 * 100) / 7, rounded to 114.
        s.data = Cat({{200, 100, 0x88, 0x0E, 0, 0, 0, 0}, SolidBc1(0xFFFF)});
        add("Dxt5EightAlphas", s, {{0, 0, {255, 255, 255, 200}}, {1, 0, {255, 255, 255, 100}},
                                   {2, 0, {255, 255, 255, 186}}, {3, 0, {255, 255, 255, 114}}});
    }
    {
        DdsFields s;  // a0 <= a1: six alphas plus 0 and 255; indices 0, 2, 6, 7
        s.fourCc = Cc("DXT5");
        // 0x0F90 yields indices 0, 2, 6 and 7. Index 2 is (4 * 100 + 200) / 5 = 120, while 6 and 7
        // are the fixed values 0 and 255. Index 6 therefore clears the blue as well.
        s.data = Cat({{100, 200, 0x90, 0x0F, 0, 0, 0, 0}, SolidBc1(0x001F)});
        add("Dxt5SixAlphas", s, {{0, 0, {255, 0, 0, 100}}, {1, 0, {255, 0, 0, 120}}, {2, 0, kClear},
                                 {3, 0, kBlue}});
    }
    {
        DdsFields s;  // DXT4 is DXT5 with premultiplied colour
        s.fourCc = Cc("DXT4");
        s.data = Cat({{136, 136, 0, 0, 0, 0, 0, 0}, SolidBc1(0x8410)});
        add("Dxt4Premultiplied", s, {{2, 2, {248, 244, 248, 136}}});
    }
    {
        DdsFields s;  // 5×6: partial blocks on the right and bottom
        s.width = 5; s.height = 6;
        // Five columns and six rows both round up to two blocks, so four full 8-byte blocks are
        // stored, left to right and then downwards. Texels beyond column 4 or row 5 are discarded.
        s.data = Cat({SolidBc1(0xF800), SolidBc1(0x07E0), SolidBc1(0x001F), SolidBc1(0xFFFF)});
        add("Bc1PartialBlocks", s, {{3, 3, kRed}, {4, 0, kLime}, {4, 3, kLime}, {0, 4, kBlue}, {3, 5, kBlue},
                                    {4, 5, kWhite}});
    }
    {
        DdsFields s;  // the pitch field lies and the mip chain is missing: only the top surface matters
        s.pitch = 0xFFFFFFFF; s.mipCount = 0xFFFFFFFF; s.caps2 = 0xFE00;  // a cube map with all faces
        s.data = SolidBc1(0x07E0);
        add("TopSurfaceOnly", s, {{0, 0, kLime}, {3, 3, kLime}});
    }
    // DX10 header formats.
    struct Dx10 {
        const char* name;
        std::uint32_t format;
        Bytes data;
        std::uint32_t width;
        std::vector<PixelCheck> checks;
    };
    const Dx10 dx10[] = {
        {"Dx10Bc1Unorm", 71, Bc1Block(0x001F, 0xF800, 0xE4), 4, {{2, 0, {128, 0, 128, 255}}, {3, 0, kClear}}},
        {"Dx10Bc1Srgb", 72, SolidBc1(0xF800), 4, {{0, 0, kRed}}},
        {"Dx10Bc2Unorm", 74, Cat({{0x8F, 0, 0, 0, 0, 0, 0, 0}, SolidBc1(0x001F)}), 4,
         {{0, 0, kBlue}, {1, 0, {255, 0, 0, 136}}, {2, 0, kClear}}},
        {"Dx10Bc2Srgb", 75, Cat({Bytes(8, 0xFF), SolidBc1(0x07E0)}), 4, {{1, 1, kLime}}},
        {"Dx10Bc3Unorm", 77, Cat({{200, 100, 0x88, 0x0E, 0, 0, 0, 0}, SolidBc1(0xFFFF)}), 4,
         {{2, 0, {255, 255, 255, 186}}}},
        // a0 == a1 is the six-alpha mode: index 7 is 255.
        {"Dx10Bc3Srgb", 78, Cat({{51, 51, 0x38, 0, 0, 0, 0, 0}, SolidBc1(0xF800)}), 4,
         {{0, 0, {0, 0, 255, 51}}, {1, 0, kRed}}},
        {"Dx10R8G8B8A8", 28, {255, 0, 0, 128, 0, 0, 255, 255}, 2, {{0, 0, {0, 0, 255, 128}}, {1, 0, kBlue}}},
        {"Dx10R8G8B8A8Srgb", 29, {0, 255, 0, 255, 0, 0, 0, 0}, 2, {{0, 0, kLime}, {1, 0, kClear}}},
        {"Dx10B8G8R8A8", 87, {255, 0, 0, 128, 0, 0, 255, 255}, 2, {{0, 0, {255, 0, 0, 128}}, {1, 0, kRed}}},
        {"Dx10B8G8R8A8Srgb", 91, {0, 0, 255, 51, 0, 0, 0, 0}, 2, {{0, 0, {0, 0, 255, 51}}}},
        {"Dx10B8G8R8X8", 88, {255, 0, 0, 0, 0, 255, 0, 0x12}, 2, {{0, 0, kBlue}, {1, 0, kLime}}},
    };
    for (const Dx10& f : dx10) {
        DdsFields s;
        // In this table a width of 4 marks a single 4×4 compressed block, and a width of 2 marks
        // two uncompressed 4-byte pixels in one row. A new entry with another width has to fit
        // this choice of height.
        s.fourCc = Cc("DX10"); s.dxgiFormat = f.format; s.width = f.width; s.height = f.width == 4 ? 4 : 1;
        s.data = f.data;
        add(f.name, s, f.checks);
    }
    // Uncompressed formats described by masks.
    struct Masked {
        const char* name;
        std::uint32_t flags, bitCount, r, g, b, a;
        Bytes pixel;
        Bgra expected;
    };
    // Rows are name, flags, bits per pixel, the four masks, one stored pixel and the expected
    // result. Luminance uses the red mask and is copied to all three colours. Alpha-only data
    // leaves the colour at 0. In A4L4, 0x3F splits into luminance 15, or 255, and alpha 3, or 51.
    // A mask of 0 for alpha means opaque.
    const Masked masked[] = {
        {"R5G6B5", kPfRgb, 16, 0xF800, 0x07E0, 0x001F, 0, Words16({0x0400}), {0, 130, 0, 255}},
        {"A1R5G5B5Clear", kPfRgb | kPfAlphaPixels, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, Words16({0x7C00}), kClear},
        {"A1R5G5B5Opaque", kPfRgb | kPfAlphaPixels, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, Words16({0xFC00}), kRed},
        {"A4R4G4B4", kPfRgb | kPfAlphaPixels, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, Words16({0x8F00}),
         {0, 0, 255, 136}},
        {"X8R8G8B8", kPfRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0, Words32({0x12FF0000}), kRed},
        {"A8B8G8R8", kPfRgb | kPfAlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, Words32({0x33FF0000}),
         {255, 0, 0, 51}},
        {"R8G8B8", kPfRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0, {0x00, 0xFF, 0x00}, kLime},
        {"L8", kPfLuminance, 8, 0xFF, 0, 0, 0, {0x80}, {128, 128, 128, 255}},
        {"A8L8", kPfLuminance | kPfAlphaPixels, 16, 0xFF, 0, 0, 0xFF00, Words16({0x80FF}), {255, 255, 255, 128}},
        {"A4L4", kPfLuminance | kPfAlphaPixels, 8, 0x0F, 0, 0, 0xF0, {0x3F}, {255, 255, 255, 51}},
        {"A8", kPfAlpha, 8, 0, 0, 0, 0xFF, {0x40}, {0, 0, 0, 64}},
        {"R10G10B10A2", kPfRgb | kPfAlphaPixels, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000,
         Words32({0x7FF00000 | 512 << 10}), {255, 128, 0, 85}},
    };
    for (const Masked& m : masked) {
        DdsFields s;
        // The default four-character code is cleared and the flags replaced, so the file is
        // described by bit count and masks alone. The single pixel must supply bitCount / 8 bytes.
        s.width = 1; s.height = 1; s.pfFlags = m.flags; s.fourCc = 0; s.bitCount = m.bitCount;
        s.masks[0] = m.r; s.masks[1] = m.g; s.masks[2] = m.b; s.masks[3] = m.a;
        s.data = m.pixel;
        add(m.name, s, {{0, 0, m.expected}});
    }
    return cases;
}

class PixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelTest, DecodesKnownPixels) {
    const PixelCase& c = GetParam();
    Bitmap bitmap;
    ASSERT_EQ(DecodeAll(c.open, c.bytes, bitmap), status::ok);
    ASSERT_EQ(bitmap.width(), c.width);
    ASSERT_EQ(bitmap.height(), c.height);
    for (const PixelCheck& p : c.checks) EXPECT_EQ(PixelAt(bitmap, p.x, p.y), p.expected) << "at " << p.x << "," << p.y;
}

// Generic so that it serves both PixelCase and StatusCase. It does no character replacement, so
// case names must be made of letters, digits or underscores and be unique within their table;
// "Empty" can appear for both formats because the suite prefix differs.
auto CaseName = [](const auto& p) { return p.param.name; };
INSTANTIATE_TEST_SUITE_P(Bmp, PixelTest, ::testing::ValuesIn(BmpPixelCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Dds, PixelTest, ::testing::ValuesIn(DdsPixelCases()), CaseName);

// ---------------------------------------------------- hand-built: statuses

struct StatusCase {
    std::string name;
    FrameOpener open;
    Bytes bytes;
    // The status the opener itself must return. These cases pull no rows, so an error that showed
    // up later, in copyNextRows, would not satisfy them.
    HRESULT expected;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

std::vector<StatusCase> BmpStatusCases() {
    std::vector<StatusCase> cases;
    auto add = [&](std::string name, Bytes b, HRESULT hr) {
        cases.push_back({std::move(name), OpenBmpFrame, std::move(b), hr});
    };
    // Starts from a valid 1×1 image with its 4 pixel bytes and applies one edit, so the edit is
    // what the expected status answers to.
    auto build = [](auto edit) {
        BmpFields s;
        s.width = 1; s.height = 1; s.pixels = {0, 0, 0, 0};
        edit(s);
        return MakeBmp(s);
    };
    add("Empty", {}, status::componentNotFound);
    add("NotBm", [&] { Bytes b = build([](BmpFields&) {}); b[1] = 'A'; return b; }(), status::componentNotFound);
    // A signature or header size that does not identify a BMP gives componentNotFound. The 64-byte
    // header below is recognised but not decoded, hence unsupportedPixelFormat.
    add("OddHeaderSize", build([](BmpFields& s) { s.headerSize = 20; }), status::componentNotFound);
    add("Os2V2Header", build([](BmpFields& s) { s.headerSize = 64; }), status::unsupportedPixelFormat);
    add("Jpeg", build([](BmpFields& s) { s.bitCount = 0; s.compression = 4; }), status::unsupportedPixelFormat);
    add("Png", build([](BmpFields& s) { s.bitCount = 0; s.compression = 5; }), status::unsupportedPixelFormat);
    add("Cmyk", build([](BmpFields& s) { s.compression = 11; }), status::unsupportedPixelFormat);
    add("TwoBitsPerPixel", build([](BmpFields& s) { s.bitCount = 2; }), status::unsupportedPixelFormat);
    add("Bitfields24", build([](BmpFields& s) { s.compression = kBiBitfields; s.masks = {0xFF0000, 0xFF00, 0xFF}; }),
        status::unsupportedPixelFormat);
    add("ZeroWidth", build([](BmpFields& s) { s.width = 0; }), status::badHeader);
    add("NegativeWidth", build([](BmpFields& s) { s.width = -1; }), status::badHeader);
    add("ZeroHeight", build([](BmpFields& s) { s.height = 0; }), status::badHeader);
    add("HeightMin", build([](BmpFields& s) { s.height = INT32_MIN; }), status::badHeader);
    // 50000 × 50000 is 2.5 billion pixels, or 10 billion bytes at 4 bytes each. The file holds 4
    // pixel bytes, so the expected status also requires the size check to come before the check
    // for missing data.
    add("Huge", build([](BmpFields& s) { s.width = 50000; s.height = 50000; }), status::imageSizeOutOfRange);
    add("HugeTopDown", build([](BmpFields& s) { s.width = 50000; s.height = -50000; }), status::imageSizeOutOfRange);
    // Within the budget, but the pixels are not in the file.
    add("BudgetSizedButEmpty", build([](BmpFields& s) { s.width = 16384; s.height = 16384; }), status::badImage);
    add("Rle8WrongDepth", build([](BmpFields& s) { s.compression = kBiRle8; }), status::badHeader);
    add("Rle4WrongDepth", build([](BmpFields& s) { s.bitCount = 8; s.compression = kBiRle4; }), status::badHeader);
    add("RleTopDown", build([](BmpFields& s) { s.bitCount = 8; s.compression = kBiRle8; s.height = -1;
                                            s.pixels = {0, 1}; }),
        status::badHeader);
    auto fields = [&](std::uint16_t bits, std::vector<std::uint32_t> masks) {
        return build([&](BmpFields& s) {
            s.bitCount = bits;
            // The number of masks picks the compression value: four masks announce an alpha mask,
            // three do not.
            s.compression = masks.size() == 4 ? kBiAlphaBitfields : kBiBitfields;
            s.masks = masks;
        });
    };
    // 0xFF0000 and 0x1FF00 share bit 16. In the next case alpha and red share bit 23, and the one
    // after it has a gap inside the red mask.
    add("OverlappingMasks", fields(32, {0xFF0000, 0x1FF00, 0xFF}), status::badHeader);
    add("AlphaOverlapsColour", fields(32, {0xFF0000, 0xFF00, 0xFF, 0xFF800000}), status::badHeader);
    add("NonContiguousMask", fields(32, {0xFF00FF, 0xFF00, 0}), status::badHeader);
    add("MaskWiderThanPixel", fields(16, {0x1F0000, 0x07E0, 0x001F}), status::badHeader);
    // The three masks occupy bytes 54 to 65, so cutting at 60 leaves one and a half of them.
    add("MasksCutOff", [&] { Bytes b = fields(16, {0xF800, 0x07E0, 0x001F}); b.resize(60); return b; }(),
        status::badHeader);
    add("PixelOffsetInHeader", build([](BmpFields& s) { s.pixelOffset = 20; }), status::badHeader);
    add("PixelOffsetOnMasks", build([](BmpFields& s) {
            // Byte 54 is where the masks start after a 40-byte header, so pixels could begin at
            // byte 66 at the earliest.
            s.bitCount = 32; s.compression = kBiBitfields; s.masks = {0xFF0000, 0xFF00, 0xFF}; s.pixelOffset = 54;
        }),
        status::badHeader);
    // An offset that points into the headers is badHeader, while one beyond the end of this
    // 58-byte file is badImage, because the pixels are then simply absent.
    add("PixelOffsetPastEnd", build([](BmpFields& s) { s.pixelOffset = 1000; }), status::badImage);
    add("RowsMissing", build([](BmpFields& s) { s.height = 2; }), status::badImage);
    auto rle = [&](Bytes stream) {
        return build([&](BmpFields& s) {
            // A 4×2 image, so a stream has to complete two rows or end with an explicit code.
            // Since the opener must report the error, the stream has to be walked before any row
            // is delivered.
            s.width = 4; s.height = 2; s.bitCount = 8; s.compression = kBiRle8; s.palette = {0xFF0000};
            s.pixels = std::move(stream);
        });
    };
    // These end after half of the second row, inside an absolute run that promises 4 indices and
    // has 2, before the vertical part of a delta, and after a lone count byte.
    add("RleEndsMidImage", rle({4, 0, 0, 0, 2, 0}), status::badImage);
    add("RleAbsoluteCut", rle({0, 4, 0, 0}), status::badImage);
    add("RleDeltaCut", rle({0, 2, 1}), status::badImage);
    add("RleOddByte", rle({4, 0, 0, 0, 4}), status::badImage);
    return cases;
}

std::vector<StatusCase> DdsStatusCases() {
    std::vector<StatusCase> cases;
    auto add = [&](std::string name, Bytes b, HRESULT hr) {
        cases.push_back({std::move(name), OpenDdsFrame, std::move(b), hr});
    };
    // The base is a valid 4×4 DXT1 file with its single 8-byte block.
    auto build = [](auto edit) {
        DdsFields s;
        s.data = SolidBc1(0xF800);
        edit(s);
        return MakeDds(s);
    };
    add("Empty", {}, status::componentNotFound);
    add("NotDds", [&] { Bytes b = build([](DdsFields&) {}); b[3] = 'X'; return b; }(), status::componentNotFound);
    add("HeaderCut", [&] { Bytes b = build([](DdsFields&) {}); b.resize(100); return b; }(), status::badHeader);
    add("HeaderSize", build([](DdsFields& s) { s.headerSize = 100; }), status::badHeader);
    add("PixelFormatSize", build([](DdsFields& s) { s.pfSize = 24; }), status::badHeader);
    add("ZeroWidth", build([](DdsFields& s) { s.width = 0; }), status::badHeader);
    add("ZeroHeight", build([](DdsFields& s) { s.height = 0; }), status::badHeader);
    // (w+3)/4 × (h+3)/4 blocks overflows 32 bits; refused before any allocation.
    add("BlockCountOverflow", build([](DdsFields& s) { s.width = 0xFFFFFFF0; s.height = 0xFFFFFFF0; }),
        status::imageSizeOutOfRange);
    // The size is 2^30 × 4 = 2^32 pixels, which wraps to 0 in 32-bit arithmetic, so the budget has
    // to be checked with wider numbers.
    add("WideOverBudget", build([](DdsFields& s) { s.width = 0x40000000; s.height = 4; }),
        status::imageSizeOutOfRange);
    add("TopSurfaceShort", [&] { Bytes b = build([](DdsFields&) {}); b.pop_back(); return b; }(), status::badImage);
    add("LargeSurfaceMissing", build([](DdsFields& s) { s.width = 16384; s.height = 16384; }), status::badImage);
    // Five columns need two blocks, 16 bytes, and the data holds 8.
    add("Bc1TwoBlocksOneThere", build([](DdsFields& s) { s.width = 5; }), status::badImage);
    add("UncompressedShort", build([](DdsFields& s) {
            // 4 × 4 pixels at 4 bytes need 64 bytes, so this is one byte short.
            s.pfFlags = kPfRgb; s.fourCc = 0; s.bitCount = 32; s.masks[0] = 0xFF0000; s.masks[1] = 0xFF00;
            s.masks[2] = 0xFF; s.data = Bytes(63, 0);
        }),
        status::badImage);
    add("Ati2", build([](DdsFields& s) { s.fourCc = Cc("ATI2"); }), status::unsupportedPixelFormat);
    add("Bc4", build([](DdsFields& s) { s.fourCc = Cc("BC4U"); }), status::unsupportedPixelFormat);
    add("D3dFloat", build([](DdsFields& s) { s.fourCc = 113; }), status::unsupportedPixelFormat);
    add("Dx10Bc7", build([](DdsFields& s) { s.fourCc = Cc("DX10"); s.dxgiFormat = 98; }),
        status::unsupportedPixelFormat);
    add("Dx10Float", build([](DdsFields& s) { s.fourCc = Cc("DX10"); s.dxgiFormat = 2; }),
        status::unsupportedPixelFormat);
    add("Dx10Typeless", build([](DdsFields& s) { s.fourCc = Cc("DX10"); s.dxgiFormat = 70; }),
        status::unsupportedPixelFormat);
    // The format is left at -1, so MakeDds writes 136 bytes without a DX10 header. Resizing grows
    // the file to 140 bytes, 8 short of the 148 at which that header would end.
    add("Dx10HeaderCut", [&] { Bytes b = build([](DdsFields& s) { s.fourCc = Cc("DX10"); }); b.resize(140); return b; }(),
        status::badHeader);
    add("Dx10Buffer", build([](DdsFields& s) { s.fourCc = Cc("DX10"); s.dxgiFormat = 71; s.dimension = 1; }),
        status::badHeader);
    auto masked = [&](std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                      std::uint32_t a) {
        return build([=](DdsFields& s) {
            s.pfFlags = flags; s.fourCc = 0; s.bitCount = bits;
            s.masks[0] = r; s.masks[1] = g; s.masks[2] = b; s.masks[3] = a;
            // 64 bytes cover 4×4 pixels at up to 32 bits, so missing data cannot be what these
            // cases report.
            s.data = Bytes(64, 0);
        });
    };
    add("Yuv", masked(kPfYuv, 16, 0xFF, 0xFF00, 0, 0), status::unsupportedPixelFormat);
    add("NoFormatFlags", masked(0, 32, 0xFF0000, 0xFF00, 0xFF, 0), status::unsupportedPixelFormat);
    add("TwelveBits", masked(kPfRgb, 12, 0xF00, 0xF0, 0xF, 0), status::unsupportedPixelFormat);
    // Red 0xF800 and green 0x0FE0 share bit 11.
    add("OverlappingMasks", masked(kPfRgb, 16, 0xF800, 0x0FE0, 0x001F, 0), status::badHeader);
    add("NonContiguousMask", masked(kPfRgb, 32, 0xFF00FF, 0xFF00, 0, 0), status::badHeader);
    add("MaskWiderThanPixel", masked(kPfRgb, 16, 0xFF0000, 0xFF00, 0xFF, 0), status::badHeader);
    add("NoMasks", masked(kPfRgb, 32, 0, 0, 0, 0), status::badHeader);
    return cases;
}

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

// Checks both halves of the opener's failure contract: the exact status, and a frame pointer that
// is still null, so callers never see a half-opened frame.
TEST_P(StatusTest, FailsWithStatus) {
    const StatusCase& c = GetParam();
    auto owner = std::make_shared<Bytes>(c.bytes);
    std::shared_ptr<iBitmapSource> frame;
    EXPECT_EQ(c.open(native::ByteSpan(owner->data(), owner->size()), owner, frame), c.expected);
    EXPECT_EQ(frame, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Bmp, StatusTest, ::testing::ValuesIn(BmpStatusCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Dds, StatusTest, ::testing::ValuesIn(DdsStatusCases()), CaseName);

// -------------------------------------------------- pulling rows piecemeal

struct StreamCase {
    const char* name;
    FrameOpener open;
    Bytes bytes;
};

std::vector<StreamCase> StreamCases() {
    DdsFields bc;  // 5×6 with distinct blocks, so a stale band shows
    bc.width = 5; bc.height = 6;
    // The first block repeats indices 0 to 3 across each of its rows, and the two bands of blocks
    // have different colours. Rows 0 to 3 come from the first band and rows 4 and 5 from the
    // second.
    bc.data = Cat({Bc1Block(0xF800, 0x001F, 0xE4E4E4E4), SolidBc1(0x07E0), SolidBc1(0x001F), SolidBc1(0xFFFF)});
    DdsFields masked;
    masked.width = 3; masked.height = 5; masked.pfFlags = kPfRgb | kPfAlphaPixels; masked.fourCc = 0;
    masked.bitCount = 16; masked.masks[0] = 0x0F00; masked.masks[1] = 0x00F0; masked.masks[2] = 0x000F;
    masked.masks[3] = 0xF000;
    // Fifteen pixels for 3×5, each with the same nibble in all four channels and a different one
    // from its neighbours, so a repeated or skipped row changes the output.
    for (std::uint32_t i = 0; i < 15; ++i) Put16(masked.data, i * 0x1111u);
    BmpFields rle;
    rle.width = 3; rle.height = 5; rle.bitCount = 8; rle.compression = kBiRle8; rle.palette = Palette16();
    // Row 0 is a full run; the delta then moves from the start of row 1 to x 1 in row 2, leaving
    // row 1 transparent. Rows 3 and 4 hold a short run and a padded absolute run. Rows are stored
    // bottom-up, so the first row pulled comes from the end of the stream.
    rle.pixels = {3, 1, 0, 0, 0, 2, 1, 1, 2, 5, 0, 0, 1, 9, 0, 0, 0, 3, 4, 5, 6, 0, 0, 1};
    BmpFields rgb;
    rgb.width = 3; rgb.height = 5;
    // Three pixels take 9 bytes, padded to 12 per row. The padding bytes hold counting values too,
    // so reading them as colour would show.
    for (std::uint8_t i = 0; i < 5 * 12; ++i) rgb.pixels.push_back(i);
    return {{"Bc1", OpenDdsFrame, MakeDds(bc)},
            {"Masked", OpenDdsFrame, MakeDds(masked)},
            {"Rle8", OpenBmpFrame, MakeBmp(rle)},
            {"Rgb24", OpenBmpFrame, MakeBmp(rgb)}};
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

// Rows pulled a few at a time match rows pulled at once, and asking past the
// last row fails without touching the buffer.
TEST_P(StreamTest, RowsInPiecesMatchWhole) {
    const StreamCase& c = GetParam();
    Bitmap whole;
    ASSERT_EQ(DecodeAll(c.open, c.bytes, whole), status::ok);

    // Opens a second frame because the one inside DecodeAll has already delivered its rows, and a
    // frame moves forward through the image.
    auto owner = std::make_shared<Bytes>(c.bytes);
    std::shared_ptr<iBitmapSource> frame;
    ASSERT_EQ(c.open(native::ByteSpan(owner->data(), owner->size()), owner, frame), status::ok);
    owner.reset();  // the frame keeps the bytes alive itself

    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(frame->getSize(w, h), status::ok);
    PixelFormat format = PixelFormat::Unknown;
    ASSERT_EQ(frame->getPixelFormat(format), status::ok);
    EXPECT_EQ(format, PixelFormat::Bgra32);
    // The pieces below consume 4 rows, and the later checks need at least one more to be left.
    ASSERT_GE(h, 5u);

    // A padded stride, to show rows land `stride` apart.
    const std::size_t stride = std::size_t{w} * 4 + 8;
    // The marker value 0xEE reveals writes into the row padding or into rows that have not been
    // requested.
    std::vector<std::uint8_t> rows(stride * h, 0xEE);
    // A null buffer and a stride one byte shorter than a row are refused. Neither call may advance
    // the frame, or the rows pulled next would no longer match the whole image.
    EXPECT_EQ(frame->copyNextRows(1, nullptr, stride), status::pointer);
    EXPECT_EQ(frame->copyNextRows(1, rows.data(), std::size_t{w} * 4 - 1), status::invalidArg);
    std::uint32_t y = 0;
    // Pulls 1, 0, 2 and 1 rows, 4 in total. Zero is a valid request that changes nothing, and the
    // uneven sizes stop partway through the first band of blocks in the Bc1 case.
    for (std::uint32_t n : {1u, 0u, 2u, 1u}) {
        ASSERT_EQ(frame->copyNextRows(n, rows.data() + y * stride, stride), status::ok);
        y += n;
    }
    // Asks for one row more than remain. The request must fail as a whole instead of delivering a
    // part, and must not consume rows, since the exact remainder is pulled successfully right
    // after it.
    EXPECT_EQ(frame->copyNextRows(h - y + 1, rows.data() + y * stride, stride), status::invalidArg);
    EXPECT_EQ(rows[y * stride], 0xEE);
    ASSERT_EQ(frame->copyNextRows(h - y, rows.data() + y * stride, stride), status::ok);
    // With the last row delivered, even a single further row is refused.
    EXPECT_EQ(frame->copyNextRows(1, rows.data(), stride), status::invalidArg);

    for (std::uint32_t r = 0; r < h; ++r) {
        // Compares just the pixel bytes, since `whole` may use another stride; the byte after them
        // must still hold the marker.
        EXPECT_EQ(0, std::memcmp(rows.data() + r * stride, whole.row(r), std::size_t{w} * 4)) << "row " << r;
        EXPECT_EQ(rows[r * stride + w * 4], 0xEE) << "padding of row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, StreamTest, ::testing::ValuesIn(StreamCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qvl::test
