#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "engine/imaging/jpegscans.h"
#include "engine/imaging/native/codecs.h"
#include "engine/imaging/pixels.h"
#include "tests/support/jpeg_builder.h"

namespace qvl::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// The pictures the fixtures hold (the same formulas as the make-fixtures.sh
// scripts beside them).

enum class Picture {
    Quads,          // four solid 32x32 colours
    GreyQuads,      // four solid 32x32 greys
    Inks,           // four solid 32x32 CMYK inks
    InksUninverted, // the same bytes read as if not stored inverted
    Gradient,       // 24x40 RGB from x and y
    GradientAlpha,  // the gradient over an alpha ramp
    GradientAssoc,  // the same stored premultiplied: what 8 bits keep of it
    Grey,           // 24x40 grey ramp
    GreyAlpha,      // the grey ramp over the alpha ramp
    GreyAssoc,      // the same stored premultiplied
    Palette,        // 8x8 cells of seven palette colours
    Checker,        // 4x4 black and white cells
};

constexpr Bgra Opaque(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), 255};
}

// Frames are straight, with no colour where nothing shows.
Bgra Straight(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    if (a == 0) return {0, 0, 0, 0};
    return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r),
            static_cast<std::uint8_t>(a)};
}

// A straight colour stored premultiplied at 8 bits, as the decoder gives it back.
Bgra Associated(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return {Unpremultiply(MulDiv255(b, a), a), Unpremultiply(MulDiv255(g, a), a), Unpremultiply(MulDiv255(r, a), a),
            static_cast<std::uint8_t>(a)};
}

std::uint32_t Quadrant(std::uint32_t x, std::uint32_t y) { return x / 32 + 2 * (y / 32); }
std::uint32_t AlphaRamp(std::uint32_t x, std::uint32_t y) { return (x * 6 + y * 5) & 255; }
std::uint32_t GreyRamp(std::uint32_t x, std::uint32_t y) { return (x * 5 + y * 3) & 255; }

// The inks of jpeg/cmyk.jpg's quadrants: C, M, Y, K, 0 for none.
constexpr std::uint32_t kInks[][4] = {{0, 200, 200, 30}, {200, 0, 160, 50}, {180, 150, 0, 40}, {0, 60, 220, 20}};

Bgra Expected(Picture picture, std::uint32_t x, std::uint32_t y) {
    static constexpr Bgra kQuads[] = {Opaque(220, 30, 30), Opaque(30, 200, 60), Opaque(40, 60, 210),
                                      Opaque(230, 180, 40)};
    static constexpr std::uint32_t kGreys[] = {20, 90, 160, 240};
    static constexpr Bgra kPalette[] = {Opaque(0, 0, 0),     Opaque(255, 255, 255), Opaque(200, 30, 40),
                                        Opaque(20, 180, 60), Opaque(30, 50, 220),   Opaque(250, 200, 20),
                                        Opaque(120, 60, 160)};
    const std::uint32_t r = (x * 6) & 255, g = (y * 3) & 255, b = (x * y) & 255;
    switch (picture) {
    case Picture::Quads:
        return kQuads[Quadrant(x, y)];
    case Picture::GreyQuads: {
        const std::uint32_t v = kGreys[Quadrant(x, y)];
        return Opaque(v, v, v);
    }
    case Picture::Inks: {
        const auto& i = kInks[Quadrant(x, y)];
        return Opaque(MulDiv255(255 - i[0], 255 - i[3]), MulDiv255(255 - i[1], 255 - i[3]),
                      MulDiv255(255 - i[2], 255 - i[3]));
    }
    case Picture::InksUninverted: {
        const auto& i = kInks[Quadrant(x, y)];
        return Opaque(MulDiv255(i[0], i[3]), MulDiv255(i[1], i[3]), MulDiv255(i[2], i[3]));
    }
    case Picture::Gradient:
        return Opaque(r, g, b);
    case Picture::GradientAlpha:
        return Straight(r, g, b, AlphaRamp(x, y));
    case Picture::GradientAssoc:
        return Associated(r, g, b, AlphaRamp(x, y));
    case Picture::Grey:
        return Opaque(GreyRamp(x, y), GreyRamp(x, y), GreyRamp(x, y));
    case Picture::GreyAlpha:
        return Straight(GreyRamp(x, y), GreyRamp(x, y), GreyRamp(x, y), AlphaRamp(x, y));
    case Picture::GreyAssoc:
        return Associated(GreyRamp(x, y), GreyRamp(x, y), GreyRamp(x, y), AlphaRamp(x, y));
    case Picture::Palette:
        return kPalette[((x / 8) + (y / 8) * 3) % 7];
    case Picture::Checker: {
        const std::uint32_t v = ((x / 4) + (y / 4)) % 2 == 0 ? 0 : 255;
        return Opaque(v, v, v);
    }
    }
    return {};
}

// ---------------------------------------------------------------------------
// Byte surgery on fixtures.

struct Segment {
    std::uint8_t marker;
    std::size_t offset;  // of the 0xFF
    std::size_t length;  // including the marker
};

// The marker segments of a JPEG file up to and including the first SOS.
std::vector<Segment> JpegSegments(const Bytes& jpeg) {
    std::vector<Segment> segments;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::size_t length = 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
        segments.push_back({jpeg[at + 1], at, length});
        if (jpeg[at + 1] == 0xDA) break;
        at += length;
    }
    return segments;
}

Segment FindSegment(const Bytes& jpeg, std::initializer_list<std::uint8_t> markers) {
    for (const Segment& s : JpegSegments(jpeg))
        if (std::find(markers.begin(), markers.end(), s.marker) != markers.end()) return s;
    ADD_FAILURE() << "marker not found";
    return {0, 0, 0};
}

// Where the first scan's entropy-coded data starts.
std::size_t ScanStart(const Bytes& jpeg) {
    const Segment sos = FindSegment(jpeg, {0xDA});
    return sos.offset + sos.length;
}

Bytes SetFrameSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    const Segment sof = FindSegment(jpeg, {0xC0, 0xC1, 0xC2});
    jpeg[sof.offset + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[sof.offset + 6] = static_cast<std::uint8_t>(height);
    jpeg[sof.offset + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[sof.offset + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

Bytes WithoutAdobeMarker(Bytes jpeg) {
    const Segment app14 = FindSegment(jpeg, {0xEE});
    jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(app14.offset),
               jpeg.begin() + static_cast<std::ptrdiff_t>(app14.offset + app14.length));
    return jpeg;
}

// Cuts the file inside its pixel data: `fraction` of the way from the first
// scan to the end.
Bytes CutInScan(Bytes jpeg, double fraction) {
    const std::size_t start = ScanStart(jpeg);
    jpeg.resize(start + static_cast<std::size_t>(static_cast<double>(jpeg.size() - start) * fraction));
    return jpeg;
}

// Cuts the file halfway through its first scan's data (in a progressive
// file, the scans after it then never arrive).
Bytes CutInFirstScan(Bytes jpeg) {
    const std::size_t start = ScanStart(jpeg);
    std::size_t end = start;
    while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0))
        ++end;
    jpeg.resize((start + end) / 2);
    return jpeg;
}

// Junk between the last scan and EOI, as some cameras write.
Bytes PaddedBeforeEnd(Bytes jpeg) {
    jpeg.insert(jpeg.end() - 2, 100, std::uint8_t{0});
    return jpeg;
}

// Zeros over a stretch of the second scan: the scan's codes run out early
// and the rest of its data is skipped as junk before the next marker.
Bytes ZerosOverSecondScan(Bytes jpeg) {
    std::size_t sos = 0;
    for (int seen = 0; sos + 1 < jpeg.size(); ++sos)
        if (jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA && ++seen == 2) break;
    // Far more junk than padding: the scan grown with zeros, as a larger
    // photo's would be.
    const std::size_t start = sos + 2 + (std::size_t{jpeg[sos + 2]} << 8 | jpeg[sos + 3]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(start), 4000, std::uint8_t{0});
    return jpeg;
}

// Overwrites bytes in the middle of the first scan.
Bytes PatchMidScan(Bytes jpeg, std::initializer_list<std::uint8_t> patch) {
    const std::size_t at = (ScanStart(jpeg) + jpeg.size()) / 2;
    std::copy(patch.begin(), patch.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    return jpeg;
}

std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t Le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutLe16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Halves every strip or tile byte count of a little-endian classic TIFF's
// first directory: each codec then runs out of data inside its strips, as
// it would in a file cut short before its directory was written.
Bytes HalveByteCounts(Bytes tiff) {
    const std::size_t ifd = Le32(tiff, 4);
    const std::uint16_t entries = Le16(tiff, ifd);
    bool found = false;
    for (std::uint16_t e = 0; e < entries; ++e) {
        const std::size_t entry = ifd + 2 + std::size_t{e} * 12;
        const std::uint16_t tag = Le16(tiff, entry);
        if (tag != 279 && tag != 325) continue;  // StripByteCounts, TileByteCounts
        found = true;
        const std::uint16_t type = Le16(tiff, entry + 2);
        const std::uint32_t count = Le32(tiff, entry + 4);
        const std::size_t size = type == 3 ? 2 : 4;
        const std::size_t values = count * size <= 4 ? entry + 8 : Le32(tiff, entry + 8);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t at = values + i * size;
            if (size == 2)
                PutLe16(tiff, at, static_cast<std::uint16_t>(Le16(tiff, at) / 2));
            else
                PutLe32(tiff, at, Le32(tiff, at) / 2);
        }
    }
    EXPECT_TRUE(found) << "no byte counts in the first directory";
    return tiff;
}

Bytes Truncated(Bytes bytes, double fraction) {
    bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
    return bytes;
}

// A little-endian TIFF of one strip (or one tile) built by hand, for headers
// no tool writes.
struct HandTiff {
    enum class Next { None, Itself, PastEnd };
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint16_t bits = 8;
    std::uint16_t compression = 1;
    std::uint16_t sampleFormat = 1;
    std::uint32_t tileSize = 0;  // square tiles of this size instead of a strip
    Next next = Next::None;

    Bytes build() const {
        // Pixel data (0x80s) from offset 8, as much as the strip or tile holds
        // unless that is absurd; the directory after it.
        constexpr std::uint32_t kPixels = 8;
        const std::uint64_t side = tileSize;
        const std::uint64_t claimed = tileSize == 0 ? 4 : side * side * bits / 8;
        const auto stored = static_cast<std::uint32_t>(std::min<std::uint64_t>(claimed, 4096));
        const std::uint32_t kIfd = kPixels + (stored + 1) / 2 * 2;
        struct Entry {
            std::uint16_t tag, type;
            std::uint32_t value;
        };
        std::vector<Entry> entries = {{256, 4, width},  {257, 4, height}, {258, 3, bits},
                                      {259, 3, compression}, {262, 3, 1}, {277, 3, 1}};
        if (tileSize == 0)
            entries.insert(entries.end(), {{273, 4, kPixels}, {278, 4, height}, {279, 4, 4}});
        else
            entries.insert(entries.end(), {{322, 4, tileSize}, {323, 4, tileSize}, {324, 4, kPixels},
                                             {325, 4, static_cast<std::uint32_t>(claimed)}});
        entries.push_back({339, 3, sampleFormat});
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

        const auto n = static_cast<std::uint16_t>(entries.size());
        Bytes b(kIfd + 2 + n * 12u + 4u, 0);
        b[0] = 'I', b[1] = 'I', b[2] = 42, b[3] = 0;
        PutLe32(b, 4, kIfd);
        std::fill_n(b.begin() + kPixels, stored, std::uint8_t{0x80});
        PutLe16(b, kIfd, n);
        for (std::uint16_t i = 0; i < n; ++i) {
            const std::size_t at = kIfd + 2 + std::size_t{i} * 12;
            PutLe16(b, at, entries[i].tag);
            PutLe16(b, at + 2, entries[i].type);
            PutLe32(b, at + 4, 1);
            PutLe32(b, at + 8, entries[i].value);
        }
        const std::uint32_t nextOffset = next == Next::None ? 0 : next == Next::Itself ? kIfd : 0x7FFFFF00u;
        PutLe32(b, kIfd + 2 + n * 12u, nextOffset);
        return b;
    }
};

// ---------------------------------------------------------------------------
// Decoding fixtures to known pictures.

struct DecodeCase {
    const char* file;
    native::FrameOpener open;
    Picture picture;
    int tolerance = 0;
    // Lossy files: pixels this close to a quadrant's edge are not compared.
    std::uint32_t margin = 0;
    Bytes (*prepare)(Bytes) = nullptr;
    const char* name = nullptr;  // when the file alone does not say what is tested
};

std::string CaseName(const DecodeCase& c) {
    std::string name = c.name != nullptr ? c.name : c.file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

Bytes Load(const DecodeCase& c) {
    Bytes bytes = ReadFixture(c.file);
    EXPECT_FALSE(bytes.empty()) << c.file;
    return c.prepare != nullptr ? c.prepare(std::move(bytes)) : bytes;
}

const DecodeCase kDecodeCases[] = {
    // JPEG: lossy, so big solid blocks compared away from their edges.
    {"jpeg/baseline.jpg", native::OpenJpegFrame, Picture::Quads, 6, 4},
    {"jpeg/progressive.jpg", native::OpenJpegFrame, Picture::Quads, 6, 4},
    {"jpeg/grey.jpg", native::OpenJpegFrame, Picture::GreyQuads, 4, 4},
    {"jpeg/ycck.jpg", native::OpenJpegFrame, Picture::Quads, 8, 4},
    {"jpeg/cmyk.jpg", native::OpenJpegFrame, Picture::Inks, 6, 4},
    {"jpeg/cmyk.jpg", native::OpenJpegFrame, Picture::InksUninverted, 6, 4, WithoutAdobeMarker,
     "cmyk_without_adobe_marker"},
    // libjpeg warns of "corrupt data" here, but nothing is lost.
    {"jpeg/progressive.jpg", native::OpenJpegFrame, Picture::Quads, 6, 4, PaddedBeforeEnd,
     "progressive_padded_before_end"},

    // TIFF: lossless except JPEG, every pixel compared.
    {"tiff/rgb-none.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb-lzw.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb-deflate.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb-packbits.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb-tiles.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb-planar.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb-bigtiff.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb-ifd-first.tif", native::OpenTiffFrame, Picture::Gradient},
    // Rows as stored: the orientation tag is applied after decoding.
    {"tiff/rgb-bottom-left.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb16-deflate.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgb16-msb.tif", native::OpenTiffFrame, Picture::Gradient},
    {"tiff/rgba-unassoc.tif", native::OpenTiffFrame, Picture::GradientAlpha},
    {"tiff/rgba-assoc.tif", native::OpenTiffFrame, Picture::GradientAssoc},
    {"tiff/rgba16-unassoc.tif", native::OpenTiffFrame, Picture::GradientAlpha},
    {"tiff/rgba-planar.tif", native::OpenTiffFrame, Picture::GradientAlpha},
    // Alpha of unspecified meaning, as its writer stored it: straight.
    {"tiff/rgba-unspecified.tif", native::OpenTiffFrame, Picture::GradientAlpha},
    {"tiff/grey8.tif", native::OpenTiffFrame, Picture::Grey},
    {"tiff/grey16.tif", native::OpenTiffFrame, Picture::Grey},
    {"tiff/greyalpha.tif", native::OpenTiffFrame, Picture::GreyAlpha},
    {"tiff/greyalpha-assoc.tif", native::OpenTiffFrame, Picture::GreyAssoc},
    // libtiff's own reader would drop this alpha; ours keeps it.
    {"tiff/greyalpha16.tif", native::OpenTiffFrame, Picture::GreyAlpha},
    {"tiff/palette.tif", native::OpenTiffFrame, Picture::Palette},
    {"tiff/bilevel-g4.tif", native::OpenTiffFrame, Picture::Checker},
    {"tiff/bilevel-g3.tif", native::OpenTiffFrame, Picture::Checker},
    {"tiff/quads-jpeg.tif", native::OpenTiffFrame, Picture::Quads, 6, 4},
    {"tiff/quads-cmyk.tif", native::OpenTiffFrame, Picture::Quads, 3},
    {"tiff/multipage.tif", native::OpenTiffFrame, Picture::Quads},  // first page only
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << CaseName(c); }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesThePicture) {
    const DecodeCase& c = GetParam();
    Bitmap bitmap;
    ASSERT_EQ(DecodeAll(c.open, Load(c), bitmap), status::ok);
    int mismatches = 0;
    for (std::uint32_t y = 0; y < bitmap.height(); ++y) {
        for (std::uint32_t x = 0; x < bitmap.width(); ++x) {
            if (c.margin != 0 && (x % 32 < c.margin || x % 32 >= 32 - c.margin || y % 32 < c.margin ||
                                  y % 32 >= 32 - c.margin))
                continue;
            const Bgra want = Expected(c.picture, x, y);
            const Bgra got = PixelAt(bitmap, x, y);
            const auto near = [&](std::uint8_t a, std::uint8_t b) { return std::abs(a - b) <= c.tolerance; };
            if (near(want.b, got.b) && near(want.g, got.g) && near(want.r, got.r) && want.a == got.a) continue;
            if (++mismatches <= 5)
                ADD_FAILURE() << "at " << x << "," << y << " want BGRA " << int{want.b} << " " << int{want.g} << " "
                              << int{want.r} << " " << int{want.a} << ", got " << int{got.b} << " " << int{got.g}
                              << " " << int{got.r} << " " << int{got.a};
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Rows pulled a few at a time, into rows with padding, must equal one pull of
// the whole frame and leave the padding alone. This crosses strip, tile,
// band and MCU-row boundaries at odd places.
TEST_P(Decode, StreamsInPiecesLikeWhole) {
    const DecodeCase& c = GetParam();
    const Bytes bytes = Load(c);
    Bitmap whole;
    ASSERT_EQ(DecodeAll(c.open, bytes, whole), status::ok);

    auto owner = std::make_shared<Bytes>(bytes);
    std::shared_ptr<iBitmapSource> frame;
    ASSERT_EQ(c.open(native::ByteSpan(owner->data(), owner->size()), owner, frame), status::ok);
    owner.reset();  // the frame keeps the bytes alive
    PixelFormat format = PixelFormat::Unknown;
    ASSERT_EQ(frame->getPixelFormat(format), status::ok);
    EXPECT_EQ(format, PixelFormat::Bgra32);

    const std::size_t row = whole.stride(), stride = row + 12;
    Bytes rows(stride * whole.height(), 0xCD);
    for (std::uint32_t y = 0; y < whole.height(); y += 7) {
        const std::uint32_t n = std::min<std::uint32_t>(7, whole.height() - y);
        ASSERT_EQ(frame->copyNextRows(n, rows.data() + y * stride, stride), status::ok) << "row " << y;
    }
    for (std::uint32_t y = 0; y < whole.height(); ++y) {
        const std::uint8_t* got = rows.data() + y * stride;
        ASSERT_TRUE(std::equal(got, got + row, whole.row(y))) << "row " << y;
        ASSERT_TRUE(std::all_of(got + row, got + stride, [](std::uint8_t v) { return v == 0xCD; })) << "row " << y;
    }
    // Every row has been given once.
    std::uint8_t spare[4096];
    EXPECT_EQ(frame->copyNextRows(1, spare, sizeof spare), status::invalidArg);
}

std::string DecodeName(const ::testing::TestParamInfo<DecodeCase>& param) { return CaseName(param.param); }
INSTANTIATE_TEST_SUITE_P(Fixtures, Decode, ::testing::ValuesIn(kDecodeCases), DecodeName);

// ---------------------------------------------------------------------------
// Damaged and hostile files fail with a status, quietly.

struct FailCase {
    const char* name;
    native::FrameOpener open;
    Bytes (*make)();
    HRESULT expected;
};

Bytes Fixture(const char* file) { return ReadFixture(file); }

const FailCase kFailCases[] = {
    // Not the format at all.
    {"jpeg_png_signature", native::OpenJpegFrame, [] { return Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}; },
     status::componentNotFound},
    {"jpeg_soi_only", native::OpenJpegFrame, [] { return Bytes{0xFF, 0xD8}; }, status::componentNotFound},
    {"jpeg_given_tiff", native::OpenJpegFrame, [] { return Fixture("tiff/rgb-lzw.tif"); }, status::componentNotFound},
    {"tiff_given_jpeg", native::OpenTiffFrame, [] { return Fixture("jpeg/baseline.jpg"); }, status::componentNotFound},
    {"tiff_three_bytes", native::OpenTiffFrame, [] { return Bytes{'I', 'I', 42}; }, status::componentNotFound},

    // Cut short: in the header, then at several points in the pixel data
    // (where libjpeg on its own would fill the rest with grey).
    {"jpeg_cut_in_header", native::OpenJpegFrame, [] { return Truncated(Fixture("jpeg/baseline.jpg"), 0.2); },
     status::badHeader},
    {"jpeg_baseline_cut_30", native::OpenJpegFrame, [] { return CutInScan(Fixture("jpeg/baseline.jpg"), 0.3); },
     status::badImage},
    {"jpeg_baseline_cut_60", native::OpenJpegFrame, [] { return CutInScan(Fixture("jpeg/baseline.jpg"), 0.6); },
     status::badImage},
    {"jpeg_baseline_cut_90", native::OpenJpegFrame, [] { return CutInScan(Fixture("jpeg/baseline.jpg"), 0.9); },
     status::badImage},
    {"jpeg_progressive_cut_in_first_scan", native::OpenJpegFrame,
     [] { return CutInFirstScan(Fixture("jpeg/progressive.jpg")); }, status::badImage},
    {"jpeg_progressive_cut_60", native::OpenJpegFrame,
     [] { return CutInScan(Fixture("jpeg/progressive.jpg"), 0.6); }, status::badImage},
    {"jpeg_progressive_cut_90", native::OpenJpegFrame,
     [] { return CutInScan(Fixture("jpeg/progressive.jpg"), 0.9); }, status::badImage},
    {"jpeg_cmyk_cut_60", native::OpenJpegFrame, [] { return CutInScan(Fixture("jpeg/cmyk.jpg"), 0.6); },
     status::badImage},

    // Damaged pixel data: a marker inside the scan, then codes no Huffman
    // table has (stuffed 0xFF bytes read as a run of one bits).
    {"jpeg_marker_in_scan", native::OpenJpegFrame,
     [] { return PatchMidScan(Fixture("jpeg/baseline.jpg"), {0xFF, 0xD0}); }, status::badImage},
    {"jpeg_zeros_over_a_scan", native::OpenJpegFrame, [] { return ZerosOverSecondScan(Fixture("jpeg/progressive.jpg")); },
     status::badImage},
    {"jpeg_bad_huffman_code", native::OpenJpegFrame,
     [] { return PatchMidScan(Fixture("jpeg/baseline.jpg"), {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}); },
     status::badImage},

    // Headers: sizes beyond the pixel budget, an empty frame, variants
    // libjpeg-turbo does not decode.
    {"jpeg_claims_65500_square", native::OpenJpegFrame,
     [] { return SetFrameSize(Fixture("jpeg/baseline.jpg"), 65500, 65500); }, status::imageSizeOutOfRange},
    // Within the pixel budget, but its coefficients alone would need 1.5 GB.
    {"jpeg_progressive_claims_16000_square", native::OpenJpegFrame,
     [] { return SetFrameSize(Fixture("jpeg/progressive.jpg"), 16000, 16000); }, status::imageSizeOutOfRange},
    {"jpeg_zero_width", native::OpenJpegFrame, [] { return SetFrameSize(Fixture("jpeg/baseline.jpg"), 0, 64); },
     status::badHeader},
    {"jpeg_12_bit", native::OpenJpegFrame,
     [] {
         Bytes b = Fixture("jpeg/baseline.jpg");
         b[FindSegment(b, {0xC0}).offset + 4] = 12;
         return b;
     },
     status::unsupportedPixelFormat},
    {"jpeg_lossless", native::OpenJpegFrame,
     [] {
         Bytes b = Fixture("jpeg/baseline.jpg");
         b[FindSegment(b, {0xC0}).offset + 1] = 0xC3;
         return b;
     },
     status::unsupportedPixelFormat},

    // TIFF cut short. Tools write the directory last, so most cuts lose it;
    // a file with the directory first loses pixels instead.
    {"tiff_magic_only", native::OpenTiffFrame, [] { return Bytes{'I', 'I', 42, 0, 0x41, 0x41, 0x41, 0x41}; },
     status::badHeader},
    {"tiff_cut_before_directory", native::OpenTiffFrame, [] { return Truncated(Fixture("tiff/rgb-lzw.tif"), 0.5); },
     status::badHeader},
    {"tiff_cut_in_directory", native::OpenTiffFrame, [] { return Truncated(Fixture("tiff/rgb-lzw.tif"), 0.85); },
     status::badHeader},
    // Only optional tags' values lost; libtiff would drop them and carry on.
    {"tiff_cut_in_tag_values", native::OpenTiffFrame, [] { return Truncated(Fixture("tiff/rgb-lzw.tif"), 0.95); },
     status::badHeader},
    {"tiff_pixels_cut_30", native::OpenTiffFrame, [] { return Truncated(Fixture("tiff/rgb-ifd-first.tif"), 0.3); },
     status::badImage},
    {"tiff_pixels_cut_90", native::OpenTiffFrame, [] { return Truncated(Fixture("tiff/rgb-ifd-first.tif"), 0.9); },
     status::badImage},

    // Each codec running out of data inside its strips or tiles.
    {"tiff_lzw_short_strips", native::OpenTiffFrame, [] { return HalveByteCounts(Fixture("tiff/rgb-lzw.tif")); },
     status::badImage},
    {"tiff_deflate_short_strips", native::OpenTiffFrame,
     [] { return HalveByteCounts(Fixture("tiff/rgb-deflate.tif")); }, status::badImage},
    {"tiff_packbits_short_strips", native::OpenTiffFrame,
     [] { return HalveByteCounts(Fixture("tiff/rgb-packbits.tif")); }, status::badImage},
    {"tiff_lzw_short_tiles", native::OpenTiffFrame, [] { return HalveByteCounts(Fixture("tiff/rgb-tiles.tif")); },
     status::badImage},
    {"tiff_jpeg_short_strips", native::OpenTiffFrame,
     [] { return HalveByteCounts(Fixture("tiff/quads-jpeg.tif")); }, status::badImage},
    {"tiff_g4_short_strip", native::OpenTiffFrame, [] { return HalveByteCounts(Fixture("tiff/bilevel-g4.tif")); },
     status::badImage},
    {"tiff_g3_short_strip", native::OpenTiffFrame, [] { return HalveByteCounts(Fixture("tiff/bilevel-g3.tif")); },
     status::badImage},

    // Hand-made headers.
    {"tiff_claims_100000_square", native::OpenTiffFrame,
     [] { return HandTiff{.width = 100000, .height = 100000, .compression = 5}.build(); },
     status::imageSizeOutOfRange},
    {"tiff_zero_width", native::OpenTiffFrame, [] { return HandTiff{.width = 0}.build(); }, status::badHeader},
    // One pixel in one 16384x16384 tile: libtiff would allocate the whole tile.
    {"tiff_tiny_image_giant_tile", native::OpenTiffFrame, [] { return HandTiff{.tileSize = 16384}.build(); },
     status::imageSizeOutOfRange},
    {"tiff_directory_points_to_itself", native::OpenTiffFrame,
     [] { return HandTiff{.next = HandTiff::Next::Itself}.build(); }, status::badHeader},
    {"tiff_next_directory_past_end", native::OpenTiffFrame,
     [] { return HandTiff{.next = HandTiff::Next::PastEnd}.build(); }, status::badHeader},
    {"tiff_float_samples", native::OpenTiffFrame, [] { return HandTiff{.bits = 32, .sampleFormat = 3}.build(); },
     status::unsupportedPixelFormat},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class Fails : public ::testing::TestWithParam<FailCase> {};

TEST_P(Fails, WithStatusAndSilently) {
    const FailCase& c = GetParam();
    const Bytes bytes = c.make();
    Bitmap bitmap;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const HRESULT hr = DecodeAll(c.open, bytes, bitmap);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, c.expected) << std::hex << "got 0x" << static_cast<std::uint32_t>(hr);
    EXPECT_EQ(out + err, "");
}

std::string FailName(const ::testing::TestParamInfo<FailCase>& param) { return param.param.name; }
INSTANTIATE_TEST_SUITE_P(Damaged, Fails, ::testing::ValuesIn(kFailCases), FailName);

// The hand-made TIFF is valid as written: the header cases above fail for the
// one thing each changes.
TEST(HandTiff, DecodesWhenUnchanged) {
    for (const HandTiff& tiff : {HandTiff{}, HandTiff{.tileSize = 16}}) {
        Bitmap bitmap;
        ASSERT_EQ(DecodeAll(native::OpenTiffFrame, tiff.build(), bitmap), status::ok) << "tile " << tiff.tileSize;
        ASSERT_EQ(bitmap.width(), 1u);
        EXPECT_EQ(PixelAt(bitmap, 0, 0), (Bgra{0x80, 0x80, 0x80, 255})) << "tile " << tiff.tileSize;
    }
}

// ---------------------------------------------------------------------------
// The scan budget: a JPEG's scans, counted before decoding, times its pixels.

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct ScanCase {
    const char* name;
    native::FrameOpener open;
    Bytes (*make)();
    HRESULT expected;  // ok: decodes to flat grey
};

const ScanCase kScanCases[] = {
    // The most scans one component can have, over a small image: cheap work.
    {"jpeg_1024_square_883_scans", native::OpenJpegFrame, [] { return AsBytes(ProgressiveGreyJpeg(1024, 1024, 883)); },
     status::ok},
    // Just over: 513 scans of 2^24 pixels.
    {"jpeg_4096_square_513_scans", native::OpenJpegFrame, [] { return AsBytes(ProgressiveGreyJpeg(4096, 4096, 513)); },
     status::badImage},
    // The largest frame: 33 scans are over, refused before 512 MiB of
    // coefficients are taken (decoding them took 2 s, 500 of them 30 s).
    {"jpeg_16384_square_33_scans", native::OpenJpegFrame,
     [] { return AsBytes(ProgressiveGreyJpeg(16384, 16384, 33)); }, status::badImage},
    // Restart markers belong to their scan.
    {"jpeg_restart_after_every_block", native::OpenJpegFrame, [] { return AsBytes(BaselineGreyJpeg(256, 256, 1)); },
     status::ok},
    // libtiff decodes each JPEG tile on its own: the scans of all of them
    // count (a million 16x16 tiles of 99 scans took 35 s).
    {"tiff_jpeg_tiles_of_99_scans", native::OpenTiffFrame,
     [] { return AsBytes(JpegTiledTiff(2560, 2560, 16, {ProgressiveGreyJpeg(16, 16, 99)})); }, status::badImage},
    {"tiff_jpeg_tiles_of_2_scans", native::OpenTiffFrame,
     [] { return AsBytes(JpegTiledTiff(256, 256, 16, {ProgressiveGreyJpeg(16, 16, 2)})); }, status::ok},
    // Tiles whose bytes overlap would make the count itself the bomb.
    {"tiff_jpeg_tiles_overlapping", native::OpenTiffFrame,
     [] {
         return AsBytes(JpegTiledTiff(256, 256, 16, {BaselineGreyJpeg(16, 16), BaselineGreyJpeg(16, 16)}, true));
     },
     status::badImage},
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanBudget : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanBudget, HoldsBeforeDecoding) {
    const ScanCase& c = GetParam();
    Bitmap bitmap;
    const HRESULT hr = DecodeAll(c.open, c.make(), bitmap);
    ASSERT_EQ(hr, c.expected) << std::hex << "got 0x" << static_cast<std::uint32_t>(hr);
    if (c.expected != status::ok) return;
    for (std::uint32_t y = 0; y < bitmap.height(); ++y)
        for (std::uint32_t x = 0; x < bitmap.width(); ++x)
            ASSERT_EQ(PixelAt(bitmap, x, y), (Bgra{128, 128, 128, 255})) << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Files, ScanBudget, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& p) { return std::string(p.param.name); });

// The counter on marker structures, whole and fed a byte at a time.
struct CountCase {
    const char* name;
    Bytes (*make)();
    std::uint64_t scans;
    std::uint32_t width, height;  // of the frame header; 0: none seen
    bool finished;                // EOI reached, or not a JPEG
};

// SOI, a frame header of 64 x 48, then `rest`.
Bytes Jpeg(std::initializer_list<std::uint8_t> rest) {
    Bytes b{0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 48, 0, 64, 1, 1, 0x11, 0};
    for (const std::uint8_t v : rest) b.push_back(v);
    return b;
}
#define QVL_SOS 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0  // a scan header, one component

const CountCase kCountCases[] = {
    {"baseline_fixture", [] { return Fixture("jpeg/baseline.jpg"); }, 1, 64, 64, true},
    {"progressive_fixture", [] { return Fixture("jpeg/progressive.jpg"); }, 10, 64, 64, true},
    {"hand_made_40_scans", [] { return AsBytes(ProgressiveGreyJpeg(100, 70, 40)); }, 40, 100, 70, true},
    {"restart_markers_inside_the_scan", [] { return Jpeg({QVL_SOS, 1, 0xFF, 0xD0, 2, 0xFF, 0xD7, 3, 0xFF, 0xD9}); }, 1,
     64, 48, true},
    {"stuffed_ff_before_marker_code", [] { return Jpeg({QVL_SOS, 0xFF, 0x00, 0xDA, 0xFF, 0xD9}); }, 1, 64, 48, true},
    {"marker_codes_inside_a_segment",
     [] { return Jpeg({0xFF, 0xE1, 0, 12, 0xFF, 0xDA, 0xFF, 0xD9, 0xFF, 0xDA, 0, 8, 0xFF, 0xD9, QVL_SOS, 0xFF, 0xD9}); },
     1, 64, 48, true},
    {"fill_bytes_before_markers",
     [] { return Jpeg({0xFF, 0xFF, QVL_SOS, 1, 0xFF, 0xFF, 0xFF, QVL_SOS, 2, 0xFF, 0xFF, 0xD9}); }, 2, 64, 48, true},
    {"stray_bytes_between_segments", [] { return Jpeg({1, 2, 0xFF, 0x00, 3, QVL_SOS, 0xFF, 0xD9}); }, 1, 64, 48, true},
    {"nothing_after_eoi_counts", [] { return Jpeg({QVL_SOS, 0xFF, 0xD9, QVL_SOS, QVL_SOS}); }, 1, 64, 48, true},
    {"cut_in_the_frame_header", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xC2, 0, 11, 8, 0}; }, 0, 0, 0, false},
    {"cut_in_a_scan", [] { return Jpeg({QVL_SOS, 1, 2, 3}); }, 1, 64, 48, false},
    {"png_signature", [] { return Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}; }, 0, 0, 0, true},
};
#undef QVL_SOS

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ScanCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ScanCount, FollowsTheMarkerStructureInAnyPieces) {
    const CountCase& c = GetParam();
    const Bytes bytes = c.make();
    JpegScanCounter whole, pieces;
    whole.feed(bytes);
    for (const std::uint8_t& b : bytes) pieces.feed({&b, 1});
    for (const JpegScanCounter* counter : {&whole, &pieces}) {
        SCOPED_TRACE(counter == &whole ? "whole" : "a byte at a time");
        EXPECT_EQ(counter->scans(), c.scans);
        EXPECT_EQ(counter->width(), c.width);
        EXPECT_EQ(counter->height(), c.height);
        EXPECT_EQ(counter->finished(), c.finished);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ScanCount, ::testing::ValuesIn(kCountCases),
                         [](const ::testing::TestParamInfo<CountCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// A CMYK frame asked for its inks (for a CMYK profile to convert) gives them
// as they are, 0 for no ink, whichever way its writer stored them; the same
// rows asked for colours are those inks by the decoder's own rough rule.

struct InkCase {
    const char* name;
    Bytes (*prepare)(Bytes);
    bool knownInks;  // the inks of kInks (else only the rule is checked)
};

TEST(JpegInk, AreTheStoredInksAndTheColoursFollowFromThem) {
    const InkCase cases[] = {
        {"jpeg/cmyk.jpg", nullptr, true},
        {"jpeg/cmyk.jpg without its Adobe marker", WithoutAdobeMarker, false},
        {"jpeg/ycck.jpg", nullptr, false},
    };
    for (const InkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name).substr(0, std::string(c.name).find(' '));
        Bytes bytes = ReadFixture(file);
        if (c.prepare != nullptr) bytes = c.prepare(std::move(bytes));
        auto owner = std::make_shared<Bytes>(bytes);
        std::shared_ptr<iBitmapSource> frame;
        ASSERT_EQ(native::OpenJpegFrame(native::ByteSpan(owner->data(), owner->size()), owner, frame), status::ok);
        ASSERT_EQ(frame->requestInk(), status::ok);
        PixelFormat format = PixelFormat::Unknown;
        ASSERT_EQ(frame->getPixelFormat(format), status::ok);
        EXPECT_EQ(format, PixelFormat::Cmyk32);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(frame->getSize(w, h), status::ok);
        Bitmap inks(w, h, PixelFormat::Cmyk32);
        ASSERT_EQ(frame->copyNextRows(h, inks.data(), inks.stride()), status::ok);
        EXPECT_EQ(frame->requestInk(), status::wrongState);  // rows already read

        Bitmap colours;
        ASSERT_EQ(DecodeAll(native::OpenJpegFrame, bytes, colours), status::ok);
        int worst = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* i = inks.row(y) + x * 4u;
                const std::uint32_t k = 255u - i[3];
                const Bgra rule{MulDiv255(255u - i[2], k), MulDiv255(255u - i[1], k), MulDiv255(255u - i[0], k), 255};
                EXPECT_EQ(PixelAt(colours, x, y), rule) << x << "," << y;
                if (c.knownInks && x % 32 >= 4 && x % 32 < 28 && y % 32 >= 4 && y % 32 < 28)
                    for (int n = 0; n < 4; ++n)
                        worst = std::max(worst, std::abs(int(i[n]) - int(kInks[Quadrant(x, y)][n])));
            }
        EXPECT_LE(worst, 6);
    }
}

TEST(JpegInk, AFrameOfColoursHasNone) {
    for (const char* file : {"jpeg/baseline.jpg", "jpeg/grey.jpg"}) {
        SCOPED_TRACE(file);
        auto owner = std::make_shared<Bytes>(ReadFixture(file));
        std::shared_ptr<iBitmapSource> frame;
        ASSERT_EQ(native::OpenJpegFrame(native::ByteSpan(owner->data(), owner->size()), owner, frame), status::ok);
        EXPECT_EQ(frame->requestInk(), status::notImplemented);
        PixelFormat format = PixelFormat::Unknown;
        ASSERT_EQ(frame->getPixelFormat(format), status::ok);
        EXPECT_EQ(format, PixelFormat::Bgra32);
    }
}

}  // namespace
}  // namespace qvl::test
