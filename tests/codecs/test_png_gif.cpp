// The libpng and giflib codecs of the Linux imaging layer: every PNG colour
// type and bit depth, GIF placement and transparency, hostile and cut-short
// files, and the PNG encoder's call order, pixels and stream errors.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "engine/imaging/native/codecs.h"
#include "engine/imaging/pixels.h"
#include "engine/imaging/pngentry.h"
#include "tests/support/memory_stream.h"

namespace qvl::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using native::ByteSpan;

// A fixture that cannot be read is a non-fatal failure, because googletest's ASSERT macros need a
// void function; the caller still gets the empty vector back.
Bytes Fixture(const std::string& name) {
    Bytes bytes = ReadFixture(name);
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

// Copies the bytes into a shared vector and gives the opener both a span of the copy and the owner
// that keeps it alive. Callers may therefore pass temporaries, such as the result of JoinChunks,
// and read rows after they are gone.
HRESULT Open(native::FrameOpener open, const Bytes& bytes, std::shared_ptr<iBitmapSource>& frame) {
    auto owner = std::make_shared<Bytes>(bytes);
    return open(ByteSpan(owner->data(), owner->size()), owner, frame);
}

// Pulls the rows `step` at a time, to exercise decoders that keep state between calls.
HRESULT DecodeInSteps(native::FrameOpener open, const Bytes& bytes, std::uint32_t step, Bitmap& out) {
    // `out` is assigned only after the last check, so a failed decode leaves the caller's bitmap
    // as it was. The status of a failed open or row call is passed on unchanged, which lets tests
    // compare it exactly; the helper's own checks give other statuses.
    std::shared_ptr<iBitmapSource> frame;
    HRESULT hr = Open(open, bytes, frame);
    if (Failed(hr)) return hr;
    std::uint32_t w = 0, h = 0;
    PixelFormat format = PixelFormat::Unknown;
    if (Failed(frame->getSize(w, h)) || Failed(frame->getPixelFormat(format))) return status::unexpected;
    if (format != PixelFormat::Bgra32) return status::unsupportedPixelFormat;  // the converter relies on it
    Bitmap bitmap(w, h, PixelFormat::Bgra32);
    // A step larger than the image takes everything in one call: with 0xFFFFFFFF, y goes from 0
    // straight past h and the loop ends without wrapping round to a second call.
    for (std::uint32_t y = 0; y < h; y += step) {
        // The last call asks only for the rows that are left: 11 rows in steps of 4 are taken as
        // 4, 4 and 3. Asking for more than remain would itself be refused.
        hr = frame->copyNextRows(std::min(step, h - y), bitmap.row(y), bitmap.stride());
        if (Failed(hr)) return hr;
    }
    // Every row is given once: one more is refused.
    std::vector<std::uint8_t> extra(bitmap.stride());
    // The buffer holds a full row, so a refusal here can only be about the row count and not about
    // the room given.
    if (frame->copyNextRows(1, extra.data(), extra.size()) != status::invalidArg) return status::unexpected;
    out = std::move(bitmap);
    return status::ok;
}

// Sizes are compared first, as memcmp reads a.byteSize() bytes from both bitmaps. The pixel format
// is left out on purpose of the comparison: the encoder tests hold a decoded Bgra32 bitmap,
// premultiplied in place, against a Pbgra32 one.
bool SamePixels(const Bitmap& a, const Bitmap& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::memcmp(a.data(), b.data(), a.byteSize()) == 0;
}

// std::to_string widens each channel to int, so the message shows decimal numbers; streaming the
// bytes directly would print them as characters.
std::string Describe(Bgra p) {
    return "(" + std::to_string(p.b) + "," + std::to_string(p.g) + "," + std::to_string(p.r) + "," +
           std::to_string(p.a) + ")";
}

// Checks every pixel against `expected`; reports the first mismatch only.
void ExpectPixels(const Bitmap& bitmap, const std::function<Bgra(std::uint32_t, std::uint32_t)>& expected) {
    // The return leaves only this helper and the failure is non-fatal, so the calling test goes on
    // with its next step or file.
    for (std::uint32_t y = 0; y < bitmap.height(); ++y)
        for (std::uint32_t x = 0; x < bitmap.width(); ++x) {
            const Bgra want = expected(x, y);
            const Bgra got = PixelAt(bitmap, x, y);
            if (got != want) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": got BGRA " << Describe(got) << ", want "
                              << Describe(want);
                return;
            }
        }
}

// Each byte is widened before its shift: left as int, a first byte of 0x80 or more would be
// shifted into the sign bit. Bytes 00 00 00 0D give 13, the length of an IHDR chunk.
std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// The shifts run 24, 16, 8, 0, so the high byte lands first: 60000 is 0xEA60 and is stored as 00
// 00 EA 60.
void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}
// Low byte first, as GIF stores its sizes: 300 is 0x012C and becomes 2C 01. The vector must
// already reach `at + 1`, because nothing is appended.
void PutLe16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// ---------------------------------------------------------------------------
// PNG chunk surgery, for hostile files made from good ones.

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The CRC-32 that PNG puts after each chunk, worked out bit by bit. The inversion on entry undoes
// the one on exit, so a result can be passed back in as `crc` to go on over a second buffer;
// JoinChunks uses this to cover type and data.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in only when a 1 bit is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `type` is the four-letter name and `data` the payload alone, without length, type or CRC.
// JoinChunks ignores `offset`, so a chunk made by hand can leave it at 0.
struct Chunk {
    std::string type;
    Bytes data;
    std::size_t offset = 0;  // of its length field in the file it came from
};

// Neither the signature nor the CRCs are looked at here; the walk trusts only the length fields.
// An input too short for one chunk gives an empty list.
std::vector<Chunk> SplitChunks(const Bytes& png) {
    std::vector<Chunk> chunks;
    // Starts after the 8-byte signature. Twelve bytes is the smallest chunk: four each for length,
    // type and CRC around no data.
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::uint32_t n = Be32(&png[pos]);
        // A chunk whose declared length runs past the end of the file stops the walk, and the
        // chunks before it are still returned.
        if (pos + 12 + n > png.size()) break;
        chunks.push_back({std::string(reinterpret_cast<const char*>(&png[pos + 4]), 4),
                          Bytes(png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                                png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + n)),
                          pos});
        // An IHDR at offset 8 with 13 bytes of data takes 25 bytes in all, so the next chunk is
        // read from offset 33.
        pos += 12 + n;
    }
    return chunks;
}

// Returns the first chunk of that type by reference into `chunks`. When the list is a temporary,
// the caller has to copy the chunk or finish with it in the same expression.
const Chunk& FindChunk(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& c : chunks)
        if (c.type == type) return c;
    // Static, so the reference outlives the call when nothing matches. Its data is empty, which is
    // why callers that index into a chunk check the size first or rely on a fixture known to hold
    // it.
    static const Chunk none;
    ADD_FAILURE() << "no " << type << " chunk";
    return none;
}

// Writes chunks back with correct lengths and CRCs.
Bytes JoinChunks(const std::vector<Chunk>& chunks) {
    // Any CRC from the source file was dropped by SplitChunks, so an edited chunk is sealed anew
    // and a decoder meets the edit itself instead of a checksum error.
    Bytes png(std::begin(kPngSignature), std::end(kPngSignature));
    for (const Chunk& c : chunks) {
        std::uint8_t head[8];
        PutBe32(head, static_cast<std::uint32_t>(c.data.size()));
        // Copies exactly four bytes, so a type given by hand must be at least four letters long.
        std::memcpy(head + 4, c.type.data(), 4);
        png.insert(png.end(), head, head + 8);
        png.insert(png.end(), c.data.begin(), c.data.end());
        std::uint8_t crc[4];
        // A PNG chunk's CRC covers the type and the data but not the length, hence the inner call
        // over the type at head + 4 and the outer one carried on over the data.
        PutBe32(crc, Crc32(c.data.data(), c.data.size(), Crc32(head + 4, 4)));
        png.insert(png.end(), crc, crc + 4);
    }
    return png;
}

// ---------------------------------------------------------------------------
// OpenPngFrame over every colour type and bit depth.

constexpr Bgra kClear{0, 0, 0, 0};
// The members run blue, green, red, alpha, so red has its 255 in third place.
constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kLime{0, 255, 0, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr Bgra Grey(std::uint8_t v) { return {v, v, v, 255}; }

// One 8x8 fixture: what its header should say and the four colours of its 4x4 quadrants after
// decoding.
struct PngVariant {
    const char* file;
    int bitDepth;
    int colourType;
    bool hasTrns;
    Bgra topLeft, topRight, bottomLeft, bottomRight;  // straight, 4x4 each
};

// googletest finds this by argument-dependent lookup and prints the file name instead of a dump of
// the struct's bytes. It must stay in the same namespace as the type.
void PrintTo(const PngVariant& v, std::ostream* os) { *os << v.file; }

// Expected values are worked out by hand from make-fixtures.sh: straight,
// fully transparent pixels cleared, 16-bit samples rounded (0x00FF -> 1,
// 0xFF00 -> 254).
const PngVariant kPngVariants[] = {
    {"grey1.png", 1, 0, false, Grey(0), Grey(255), Grey(255), Grey(0)},
    {"grey2.png", 2, 0, false, Grey(0), Grey(85), Grey(170), Grey(255)},
    {"grey4.png", 4, 0, false, Grey(17), Grey(119), Grey(170), Grey(238)},
    {"grey8.png", 8, 0, false, Grey(10), Grey(100), Grey(200), Grey(255)},
    {"grey16.png", 16, 0, false, Grey(1), Grey(254), Grey(128), Grey(255)},
    {"grey8_trns.png", 8, 0, true, Grey(10), kClear, Grey(200), Grey(255)},
    {"greya8.png", 8, 4, false, Grey(50), {200, 200, 200, 128}, kClear, {100, 100, 100, 64}},
    {"greya16.png", 16, 4, false, Grey(1), {255, 255, 255, 254}, kClear, {254, 254, 254, 128}},
    {"rgb8.png", 8, 2, false, kRed, kLime, kBlue, {50, 100, 200, 255}},
    {"rgb8_gama.png", 8, 2, false, kRed, kLime, kBlue, {50, 100, 200, 255}},
    {"rgb8_trns.png", 8, 2, true, kRed, kClear, kBlue, {50, 100, 200, 255}},
    {"rgb16.png", 16, 2, false, kRed, kLime, kBlue, {254, 128, 1, 255}},
    {"rgba8.png", 8, 6, false, kRed, kLime, kClear, {50, 100, 200, 128}},
    {"rgba16.png", 16, 6, false, kRed, kLime, kClear, {0, 128, 255, 254}},
    {"pal1.png", 1, 3, false, {0, 128, 255, 255}, {255, 64, 0, 255}, {255, 64, 0, 255}, {0, 128, 255, 255}},
    {"pal1_trns.png", 1, 3, true, {0, 128, 255, 128}, {255, 64, 0, 255}, {255, 64, 0, 255}, {0, 128, 255, 128}},
    {"pal2.png", 2, 3, false, {0, 255, 255, 255}, kBlue, kLime, kRed},
    {"pal2_trns.png", 2, 3, true, {0, 255, 255, 255}, {255, 0, 0, 64}, kClear, kRed},
    {"pal4.png", 4, 3, false, {128, 255, 0, 255}, {128, 170, 85, 255}, {128, 85, 170, 255}, {128, 0, 255, 255}},
    {"pal4_trns.png", 4, 3, true, kClear, {128, 170, 85, 85}, {128, 85, 170, 170}, {128, 0, 255, 255}},
    {"pal8.png", 8, 3, false, {0, 255, 0, 255}, {188, 155, 100, 255}, {120, 55, 200, 255}, {249, 0, 255, 255}},
    {"pal8_trns.png", 8, 3, true, {0, 255, 0, 255}, {188, 155, 100, 155}, {120, 55, 200, 55}, kClear},
};

class PngVariantTest : public ::testing::TestWithParam<PngVariant> {};

TEST_P(PngVariantTest, DecodesToStraightBgra) {
    const PngVariant& v = GetParam();
    const Bytes bytes = Fixture(std::string("png/") + v.file);
    // The fixture is the variant it claims to be.
    const auto chunks = SplitChunks(bytes);
    // The 13 bytes of IHDR are width (0 to 3), height (4 to 7), bit depth (8), colour type (9),
    // compression (10), filter method (11) and interlacing (12).
    const Chunk& ihdr = FindChunk(chunks, "IHDR");
    // Fatal, since the lines below read up to index 12 and FindChunk hands back an empty chunk
    // when there is no IHDR.
    ASSERT_EQ(ihdr.data.size(), 13u);
    EXPECT_EQ(ihdr.data[8], v.bitDepth);
    EXPECT_EQ(ihdr.data[9], v.colourType);
    EXPECT_EQ(ihdr.data[12], 0) << "interlaced";
    EXPECT_EQ(std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "tRNS"; }), v.hasTrns);

    Bitmap bitmap;
    ASSERT_EQ(DecodeAll(native::OpenPngFrame, bytes, bitmap), status::ok);
    ASSERT_EQ(bitmap.width(), 8u);
    ASSERT_EQ(bitmap.height(), 8u);
    const Bgra quadrants[4] = {v.topLeft, v.topRight, v.bottomLeft, v.bottomRight};
    // The two comparisons make an index of 0 to 3: pixel (5,2) gives 0 * 2 + 1, the top right, and
    // pixel (1,6) gives 1 * 2 + 0, the bottom left.
    ExpectPixels(bitmap, [&](std::uint32_t x, std::uint32_t y) { return quadrants[(y >= 4) * 2 + (x >= 4)]; });
}

INSTANTIATE_TEST_SUITE_P(AllVariants, PngVariantTest, ::testing::ValuesIn(kPngVariants));

// Adam7 copies of the plain 13x11 images decode to the same pixels, whether
// all rows are taken at once (decoded in the caller's buffer) or in parts.
TEST(PngDecoder, InterlacedMatchesItsPlainTwin) {
    // At 13x11 neither side is a multiple of Adam7's 8x8 tile, so the passes end in partly filled
    // tiles. The two files cover whole-byte pixels and pixels packed eight to a byte.
    for (const char* name : {"rgba8", "grey1"}) {
        SCOPED_TRACE(name);
        const Bytes plain = Fixture(std::string("png/plain_") + name + ".png");
        const Bytes inter = Fixture(std::string("png/inter_") + name + ".png");
        // Without this check a fixture saved without interlacing would compare two plain files and
        // pass while testing nothing.
        ASSERT_EQ(FindChunk(SplitChunks(inter), "IHDR").data[12], 1) << "not interlaced";
        Bitmap expected;
        ASSERT_EQ(DecodeAll(native::OpenPngFrame, plain, expected), status::ok);
        // 11 is the full height and takes one call, 1 takes eleven calls, and 4 ends on a short
        // part of three rows.
        for (std::uint32_t step : {11u, 1u, 4u}) {
            SCOPED_TRACE(step);
            Bitmap got;
            ASSERT_EQ(DecodeInSteps(native::OpenPngFrame, inter, step, got), status::ok);
            EXPECT_TRUE(SamePixels(got, expected));
        }
    }
}

TEST(PngDecoder, StreamsRowsInParts) {
    const Bytes bytes = Fixture("png/plain_rgba8.png");
    Bitmap whole;
    ASSERT_EQ(DecodeAll(native::OpenPngFrame, bytes, whole), status::ok);
    // A spot check that the plain twin is what make-fixtures.sh drew.
    EXPECT_EQ(PixelAt(whole, 0, 0), kClear);
    EXPECT_EQ(PixelAt(whole, 12, 10), (Bgra{72, 230, 228, 238}));  // RGB (228, 230, 72) at alpha 238
    EXPECT_EQ(PixelAt(whole, 3, 2), (Bgra{42, 46, 57, 109}));      // RGB (57, 46, 42) at alpha 109
    // The height of 11 is not a multiple of 5, so that run ends with a single row (5, 5, 1).
    for (std::uint32_t step : {1u, 5u}) {
        Bitmap got;
        ASSERT_EQ(DecodeInSteps(native::OpenPngFrame, bytes, step, got), status::ok);
        EXPECT_TRUE(SamePixels(got, whole)) << "step " << step;
    }
}

// An animated PNG keeps its default image in the ordinary IDAT chunks, and its animation chunks
// are ancillary, so a plain PNG reader passes over them. That image is solid red here.
TEST(PngDecoder, AnimationYieldsItsDefaultImage) {
    Bitmap bitmap;
    ASSERT_EQ(DecodeAll(native::OpenPngFrame, Fixture("png/apng.png"), bitmap), status::ok);
    ASSERT_EQ(bitmap.width(), 8u);
    ExpectPixels(bitmap, [](std::uint32_t, std::uint32_t) { return kRed; });
}

TEST(PngDecoder, RefusesWhatIsNotPng) {
    const Bytes png = Fixture("png/rgb8.png");
    Bytes damagedSignature = png;
    // Byte 1 is the 'P' of the signature. The other inputs are no bytes at all, seven bytes (one
    // short of the signature) and a sound file of another format.
    damagedSignature[1] = 'Q';
    const Bytes cases[] = {
        {},
        Bytes(png.begin(), png.begin() + 7),
        damagedSignature,
        Fixture("gif/quad.gif"),
    };
    for (const Bytes& bytes : cases) {
        std::shared_ptr<iBitmapSource> frame;
        // componentNotFound means the data is not this codec's at all, which is kept apart from
        // badHeader, the answer for a PNG whose header is wrong.
        EXPECT_EQ(Open(native::OpenPngFrame, bytes, frame), status::componentNotFound) << bytes.size() << " bytes";
        EXPECT_EQ(frame, nullptr);
    }
}

// Files made from good ones with one thing changed, chunks re-sealed with
// correct CRCs: the open call must refuse them.
struct PngDamage {
    const char* name;
    const char* file;
    // Works on the split chunks in place; the test then joins them again, so a row in the table
    // can patch, drop or insert whole chunks.
    std::function<void(std::vector<Chunk>&)> change;
    HRESULT expected;
};

void PrintTo(const PngDamage& d, std::ostream* os) { *os << d.name; }

// Relies on IHDR being the first chunk, as the PNG format demands, and on the list not being
// empty.
Chunk& Ihdr(std::vector<Chunk>& chunks) { return chunks.front(); }

// The patches write to IHDR at 0 for width, 4 for height and 8 for bit depth. A chunk name with an
// upper-case first letter is critical, so a reader that does not know CRIT may not skip it, unlike
// the lower-case prVt in SkipsLargeMetadataChunks.
const PngDamage kPngDamages[] = {
    {"zero width", "rgba8.png", [](auto& c) { PutBe32(&Ihdr(c).data[0], 0); }, status::badHeader},
    {"bit depth 3", "rgba8.png", [](auto& c) { Ihdr(c).data[8] = 3; }, status::badHeader},
    {"palette without PLTE", "pal2.png",
     [](auto& c) { std::erase_if(c, [](const Chunk& k) { return k.type == "PLTE"; }); },
     status::badHeader},
    {"unknown critical chunk", "rgb8.png", [](auto& c) { c.insert(c.begin() + 1, Chunk{"CRIT", {1, 2, 3}}); },
     status::badHeader},
    // 60000x60000 with a few bytes of data: refused before anything is allocated for it.
    {"bomb", "rgba8.png",
     [](auto& c) {
         // That is 3.6 billion pixels, or 14.4 billion bytes as 32-bit BGRA.
         PutBe32(&Ihdr(c).data[0], 60000);
         PutBe32(&Ihdr(c).data[4], 60000);
     },
     status::imageSizeOutOfRange},
    // Few pixels, but libpng's working rows for them alone would pass the budget.
    {"one huge row", "rgba16.png",
     [](auto& c) {
         // Sixteen-bit RGBA takes 8 bytes a pixel, so this single row is 800,000,000 bytes before
         // any conversion.
         PutBe32(&Ihdr(c).data[0], 100'000'000);
         PutBe32(&Ihdr(c).data[4], 1);
     },
     status::imageSizeOutOfRange},
};

class PngDamageTest : public ::testing::TestWithParam<PngDamage> {};

TEST_P(PngDamageTest, IsRefusedAtOpen) {
    const PngDamage& d = GetParam();
    auto chunks = SplitChunks(Fixture(std::string("png/") + d.file));
    d.change(chunks);
    std::shared_ptr<iBitmapSource> frame;
    EXPECT_EQ(Open(native::OpenPngFrame, JoinChunks(chunks), frame), d.expected);
}

INSTANTIATE_TEST_SUITE_P(Hostile, PngDamageTest, ::testing::ValuesIn(kPngDamages));

TEST(PngDecoder, SkipsLargeMetadataChunks) {
    // Over libpng's default 8 MB chunk limit, but skipped unread.
    auto chunks = SplitChunks(Fixture("png/rgb8.png"));
    // The lower-case first letter marks the chunk as ancillary, so skipping it is allowed. It goes
    // in after IHDR, which has to stay first.
    chunks.insert(chunks.begin() + 1, Chunk{"prVt", Bytes(9'000'000, 0x5A)});
    Bitmap bitmap;
    ASSERT_EQ(DecodeAll(native::OpenPngFrame, JoinChunks(chunks), bitmap), status::ok);
    EXPECT_EQ(PixelAt(bitmap, 0, 0), kRed);
}

TEST(PngDecoder, HeaderCrcErrorFailsOpen) {
    Bytes bytes = Fixture("png/rgb8.png");
    // Eight bytes of signature, eight of length and type, then index 12 of the data: offset 28.
    // Flipping the low bit turns 0 into 1, itself a legal interlace method, so only the CRC can
    // give the change away.
    bytes[8 + 8 + 12] ^= 0x01;  // the IHDR interlace byte, CRC left as it was
    std::shared_ptr<iBitmapSource> frame;
    EXPECT_EQ(Open(native::OpenPngFrame, bytes, frame), status::badHeader);
}

// Damage in the image data shows only when rows are read: the open succeeds,
// the rows fail with badImage, and keep failing.
TEST(PngDecoder, DamagedImageDataFailsTheRows) {
    for (const char* file : {"rgba8.png", "inter_rgba8.png"}) {
        SCOPED_TRACE(file);
        const Bytes good = Fixture(std::string("png/") + file);
        // Held by value because the list returned by SplitChunks is gone at the end of this
        // statement.
        const Chunk idat = FindChunk(SplitChunks(good), "IDAT");
        Bytes badCrc = good;
        // The offset is that of the length field, so 8 more bytes lead to the data. The stored CRC
        // is left alone and no longer matches.
        badCrc[idat.offset + 8 + idat.data.size() / 2] ^= 0x10;
        auto shortChunks = SplitChunks(good);
        for (Chunk& c : shortChunks)
            if (c.type == "IDAT") c.data.resize(c.data.size() / 2);  // sealed properly, but too little data
        for (const Bytes& bytes : {badCrc, JoinChunks(shortChunks)}) {
            std::shared_ptr<iBitmapSource> frame;
            ASSERT_EQ(Open(native::OpenPngFrame, bytes, frame), status::ok);
            std::uint32_t w = 0, h = 0;
            frame->getSize(w, h);
            // Serves only as a buffer of four bytes a pixel; its contents are not looked at after
            // a failure.
            Bitmap bitmap(w, h, PixelFormat::Pbgra32);
            EXPECT_EQ(frame->copyNextRows(h, bitmap.data(), bitmap.stride()), status::badImage);
            // Asks for a single row this time, to show that the failure belongs to the frame and
            // not to the size of the request.
            EXPECT_EQ(frame->copyNextRows(1, bitmap.data(), bitmap.stride()), status::badImage);
        }
    }
}

// A file cut anywhere before the end of its image data fails; cut after it
// (only IEND lost) the image is complete and decodes.
TEST(PngDecoder, TruncatedFilesFail) {
    for (const char* file : {"rgba8.png", "inter_rgba8.png", "pal4_trns.png"}) {
        SCOPED_TRACE(file);
        const Bytes good = Fixture(std::string("png/") + file);
        const Chunk idat = FindChunk(SplitChunks(good), "IDAT");
        const std::size_t data = idat.offset + 8;
        const std::size_t end = data + idat.data.size();  // where its CRC starts
        // Offset 8 leaves the signature alone and 20 stops inside IHDR, so both fail at open. From
        // `data` on the header is whole and the rows fail; `end` has all the data but no CRC, and
        // `end + 3` lacks the CRC's last byte. Twelve bytes off the end is exactly the empty IEND
        // chunk.
        const struct {
            std::size_t cut;
            HRESULT expected;
        } cuts[] = {
            {8, status::badHeader},
            {20, status::badHeader},
            {data, status::badImage},
            {data + 1, status::badImage},
            {data + idat.data.size() / 2, status::badImage},
            {end - 1, status::badImage},
            {end, status::badImage},
            {end + 3, status::badImage},
            {good.size() - 12, status::ok},
        };
        for (const auto& c : cuts) {
            const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.cut));
            Bitmap bitmap;
            EXPECT_EQ(DecodeAll(native::OpenPngFrame, cut, bitmap), c.expected)
                << "cut at " << c.cut << " of " << good.size();
        }
    }
}

// ---------------------------------------------------------------------------
// The direct path (libdeflate and our unfilter) against libpng's own rows.

// A PNG written by libpng with one filter (or its adaptive choice) on every row.
Bytes EncodeWithLibpng(std::uint32_t width, std::uint32_t height, int colourType, int depth, int filters,
                       const Bytes& samples) {
    Bytes out;
    // With no error handlers given, libpng reports an error by jumping back to the setjmp below,
    // which must therefore be in place before the calls that may fail.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 when first called and a non-zero value when libpng jumps back to it, so this
    // branch runs only after an error and frees both structs.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the image";
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, std::size_t n) {
            // The I/O pointer is the `&out` registered with the callback, so each piece libpng
            // writes is appended to the result.
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, filters);
    png_write_info(png, info);
    // Rows must be packed without padding, and 16-bit samples must be high byte first, as no byte
    // swap is asked for. A 13-pixel row of 16-bit RGB is 13 * 3 * 2 = 78 bytes.
    const std::size_t rowBytes = samples.size() / height;
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, samples.data() + y * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Both ways, whole and a few rows at a time: the same status, and on
// success the same pixels.
void ExpectAlikeBothWays(const Bytes& png) {
    // The last step is larger than any image here, so DecodeInSteps takes all the rows in one
    // call.
    for (std::uint32_t step : {1u, 3u, 0xFFFFFFFFu}) {
        Bitmap direct, libpng;
        const HRESULT hr = DecodeInSteps(native::OpenPngFrame, png, step, direct);
        // Statuses are compared even when both decoders fail, so a damaged file must be refused by
        // both for the same reason. A mismatch ends this helper but not the test that called it.
        ASSERT_EQ(hr, DecodeInSteps(native::OpenPngFrameThroughLibpng, png, step, libpng)) << "step " << step;
        if (Succeeded(hr)) {
            EXPECT_TRUE(SamePixels(direct, libpng)) << "step " << step;
        }
    }
}

// `colourType` is PNG's own number: 0 is grey, 2 RGB, 4 grey with alpha and 6 RGBA. The depths
// used are 8 and 16, which lets the test count samples in whole bytes.
struct DirectCase {
    const char* label;
    int colourType, depth;
    std::uint32_t width, height;
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.label; }

// Each layout is paired with each filter setting, so the 13 rows of kDirectCases and 6 settings
// make 78 tests.
class PngDirectTest : public ::testing::TestWithParam<std::tuple<DirectCase, int>> {};

// Noise with every fourth pixel fully transparent, under each filter: any
// slip in a predictor, a rounding or a channel's place shows in the pixels.
TEST_P(PngDirectTest, DecodesAsLibpngDoes) {
    const auto& [c, filters] = GetParam();
    // Samples per pixel: one for grey, three for RGB, two for grey with alpha, and four for what
    // is left, RGBA.
    const std::size_t channels = c.colourType == 0 ? 1 : c.colourType == 2 ? 3 : c.colourType == 4 ? 2 : 4;
    const std::size_t bytes = static_cast<std::size_t>(c.depth / 8);
    Bytes samples(std::size_t{c.width} * c.height * channels * bytes);
    std::uint32_t seed = 12345;
    // A linear congruential generator whose unsigned overflow simply wraps, so each run gets the
    // same noise. The byte comes from bits 23 to 30, because the low bits of such a generator
    // repeat after short periods.
    for (std::uint8_t& b : samples) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
    // Bit 4 of the colour type means an alpha channel, so this covers types 4 and 6. Alpha is the
    // last sample of a pixel: for 16-bit RGBA, pixel 4 has it at (4 * 4 + 3) * 2, bytes 38 and 39.
    // Zeroing it there tests that colour under full transparency is cleared alike.
    if (c.colourType & 4)
        for (std::size_t px = 0; px < samples.size() / (channels * bytes); px += 4)
            std::memset(&samples[(px * channels + channels - 1) * bytes], 0, bytes);
    ExpectAlikeBothWays(EncodeWithLibpng(c.width, c.height, c.colourType, c.depth, filters, samples));
}

// The small shapes take neighbours away from the predictors: one pixel has none to its left or
// above, one column has none to its left, and one row has none above. The largest image is 301 *
// 203 * 8 = 488,824 bytes of samples.
const DirectCase kDirectCases[] = {
    {"grey8", 0, 8, 13, 9},       {"grey16", 0, 16, 13, 9},   {"greya8", 4, 8, 13, 9},
    {"greya16", 4, 16, 13, 9},    {"rgb8", 2, 8, 13, 9},      {"rgb16", 2, 16, 13, 9},
    {"rgba8", 6, 8, 13, 9},       {"rgba16", 6, 16, 13, 9},   {"rgb8_onepixel", 2, 8, 1, 1},
    {"rgb16_onecolumn", 2, 16, 1, 7}, {"rgba8_onerow", 6, 8, 40, 1},
    // Many IDAT chunks (libpng writes 8 KiB each) and a long stream.
    {"rgba16_large", 6, 16, 301, 203}, {"rgb16_large", 2, 16, 300, 200},
};

INSTANTIATE_TEST_SUITE_P(Layouts, PngDirectTest,
                         ::testing::Combine(::testing::ValuesIn(kDirectCases),
                                            ::testing::Values(PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP,
                                                              PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS)),
                         [](const auto& row) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so each filter gets a word, as in rgb8_onepixel_paeth.
                             // PNG_ALL_FILTERS is the setting left over and becomes "adaptive".
                             const int f = std::get<1>(row.param);
                             const char* name = f == PNG_FILTER_NONE ? "none" : f == PNG_FILTER_SUB ? "sub"
                                                : f == PNG_FILTER_UP ? "up" : f == PNG_FILTER_AVG ? "average"
                                                : f == PNG_FILTER_PAETH ? "paeth" : "adaptive";
                             return std::string(std::get<0>(row.param).label) + "_" + name;
                         });

// Every 16-bit value once, so each rounding to 8 bits is libpng's.
TEST(PngDirect, RoundsEverySixteenBitValueAsLibpng) {
    // 65,536 grey pixels fill a 256x256 image, each sample stored high byte first: 0x01FF goes in
    // as 01 FF.
    Bytes samples;
    for (std::uint32_t v = 0; v < 65536; ++v) {
        samples.push_back(static_cast<std::uint8_t>(v >> 8));
        samples.push_back(static_cast<std::uint8_t>(v));
    }
    ExpectAlikeBothWays(EncodeWithLibpng(256, 256, 0, 16, PNG_FILTER_NONE, samples));
}

// Beyond the layouts of kDirectCases this brings in palettes, depths below 8, tRNS transparency, a
// gamma chunk, interlacing and animation, where both openers must still agree.
TEST(PngDirect, EveryFixtureDecodesAsLibpngDoes) {
    for (const char* name : {"grey1", "grey16", "grey2", "grey4", "grey8", "grey8_trns", "greya16", "greya8",
                             "inter_grey1", "inter_rgba8", "pal1", "pal1_trns", "pal2", "pal2_trns", "pal4",
                             "pal4_trns", "pal8", "pal8_trns", "plain_grey1", "plain_rgba8", "rgb16", "rgb8",
                             "rgb8_gama", "rgb8_trns", "rgba16", "rgba8", "apng"}) {
        SCOPED_TRACE(name);
        ExpectAlikeBothWays(Fixture(std::string("png/") + name + ".png"));
    }
}

// Damage the direct path must not decode past: libpng's verdict stands,
// whatever it is.
TEST(PngDirect, DamageEndsAsWithLibpng) {
    Bytes samples(64 * 48 * 4);
    // A row is 256 bytes and 256 * 7 is a multiple of 256, so each byte is one more than the byte
    // above it, wrapping at 256. No two neighbouring rows are the same.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const Bytes good = EncodeWithLibpng(64, 48, 6, 8, PNG_ALL_FILTERS, samples);
    const auto chunks = SplitChunks(good);
    const Chunk& idat = FindChunk(chunks, "IDAT");
    // Works on a copy of the good chunks, so each case carries one change alone, and joins them
    // with fresh CRCs so that the damage lies inside the data.
    const auto changed = [&](const std::function<void(std::vector<Chunk>&)>& change) {
        auto copy = chunks;
        change(copy);
        return JoinChunks(copy);
    };
    // The return type is spelled out as a reference; a deduced one would hand back a copy and the
    // edits would be lost. It expects the list to contain an IDAT chunk.
    const auto idatOf = [](std::vector<Chunk>& c) -> Bytes& {
        return std::find_if(c.begin(), c.end(), [](const Chunk& k) { return k.type == "IDAT"; })->data;
    };
    Bytes badCrc = good;
    // Patched in the finished file and not through `changed`, so the chunk's CRC is the thing that
    // no longer fits.
    badCrc[idat.offset + 8 + idat.data.size() / 3] ^= 0x04;
    const Bytes cases[] = {
        badCrc,
        // A filter type beyond 4 on the first row, stored uncompressed so the
        // stream stays valid.
        changed([&](auto& c) {
            Bytes raw;
            for (std::uint32_t y = 0; y < 48; ++y) {
                // Each row starts with its filter type. Only the first is out of range; the others
                // are 0, so their 256 bytes are stored as they are, and the whole is 48 * 257 =
                // 12,336 bytes.
                raw.push_back(y == 0 ? 5 : 0);
                raw.insert(raw.end(), samples.begin() + y * 256, samples.begin() + (y + 1) * 256);
            }
            // A zlib header for deflate data. Read as one big-endian number it must divide by 31,
            // and 0x7801 = 30721 = 31 * 991 does.
            Bytes z = {0x78, 0x01};
            // A stored deflate block holds at most 65,535 bytes, so longer input would be split;
            // the 12,336 bytes here fit in one.
            for (std::size_t at = 0; at < raw.size(); at += 65535) {
                const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
                // The low bit marks the last block and the two type bits stay 0 for "stored". Next
                // come the length, low byte first, and its complement: 12,336 is 0x3030, so 30 30
                // and then CF CF.
                z.push_back(at + n == raw.size() ? 1 : 0);
                z.push_back(static_cast<std::uint8_t>(n));
                z.push_back(static_cast<std::uint8_t>(n >> 8));
                z.push_back(static_cast<std::uint8_t>(~n));
                z.push_back(static_cast<std::uint8_t>(~n >> 8));
                z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                         raw.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
            // Adler-32 over the uncompressed bytes: `a` is one plus their sum and `b` the sum of
            // the successive values of `a`, both modulo 65521. It has to be right here, or the
            // stream would be refused for its checksum before the filter type mattered.
            std::uint32_t a = 1, b = 0;
            for (std::uint8_t v : raw) {
                a = (a + v) % 65521;
                b = (b + a) % 65521;
            }
            const std::uint32_t adler = (b << 16) | a;
            // zlib stores this check high byte first, unlike the block lengths above.
            for (int k = 3; k >= 0; --k) z.push_back(static_cast<std::uint8_t>(adler >> (8 * k)));
            idatOf(c) = z;
        }),
        // The data check wrong, the stream otherwise whole.
        changed([&](auto& c) { idatOf(c).back() ^= 0x01; }),
        // A window smaller than 32 KiB declared (the header's check bits kept right).
        changed([&](auto& c) {
            Bytes& z = idatOf(c);
            // The low four bits, 8, say deflate; the high four, 6, declare a window of 2 to the
            // power 6 + 8, which is 16 KiB.
            z[0] = 0x68;
            // Keeps the top three bits and picks the low five so that the two header bytes divide
            // by 31 again. With top bits 0x80, 0x6880 is 26752 and leaves 30, so 1 is added:
            // 0x6881 is 26753 = 31 * 863. A remainder of 0 adds 31, which still fits in five bits.
            z[1] = static_cast<std::uint8_t>(31 - (0x68 * 256 + (z[1] & 0xE0)) % 31 + (z[1] & 0xE0));
        }),
        // Too little data, and more than the image.
        changed([&](auto& c) { idatOf(c).resize(idatOf(c).size() - 6); }),
        changed([&](auto& c) {
            auto at = std::find_if(c.begin(), c.end(), [](const Chunk& k) { return k.type == "IDAT"; });
            // The surplus gets a sealed chunk of its own, placed directly behind the first,
            // because a PNG's IDAT chunks must follow one another.
            c.insert(at + 1, Chunk{"IDAT", {0x00, 0x00}});
        }),
        // Cut inside the IDAT chunk.
        Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idat.offset + 8 + idat.data.size() / 2)),
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // The cases carry no names, so a failure is found by its index in the array.
        SCOPED_TRACE(k);
        ExpectAlikeBothWays(cases[k]);
    }
}

// ---------------------------------------------------------------------------
// OpenGifFrame.

// Offset of the first image descriptor (0x2C), walking past the colour table
// and any extensions; 0 when there is none.
std::size_t FindImageDescriptor(const Bytes& gif) {
    // The GIF signature takes 6 bytes and the screen descriptor 7. Byte 10 holds the flags, so the
    // input must reach at least that far.
    std::size_t pos = 13;
    // The table has 2 to the power n + 1 entries of 3 bytes, n being the low three bits of the
    // flags: n = 1 gives 4 entries, 12 bytes, and the walk starts at 25.
    if (gif[10] & 0x80) pos += 3u * (2u << (gif[10] & 7));
    while (pos < gif.size()) {
        if (gif[pos] == 0x2C) return pos;
        if (gif[pos] != 0x21) return 0;
        // Steps over the extension's introducer and label, then over its sub-blocks, each a length
        // byte and that many bytes, until a length of 0. A graphic control extension (21 F9 04,
        // four bytes, 00) is passed in 2 + 5 + 1 = 8.
        pos += 2;
        while (pos < gif.size() && gif[pos] != 0) pos += gif[pos] + 1u;
        ++pos;
    }
    return 0;
}

// The fourth colour, at the bottom right, is yellow: blue 0, green and red 255.
Bgra QuadColour(std::uint32_t x, std::uint32_t y) {
    static constexpr Bgra colours[4] = {kRed, kLime, kBlue, {0, 255, 255, 255}};
    return colours[(y >= 4) * 2 + (x >= 4)];
}

// Red and green move by 19 a row, so all 13 rows differ and a row that interlacing puts in the
// wrong place shows up. Row 12 is B 224 (480 & 255), G 27, R 228.
Bgra RowColour(std::uint32_t, std::uint32_t y) {
    return {static_cast<std::uint8_t>((y * 40) & 255), static_cast<std::uint8_t>(255 - y * 19),
            static_cast<std::uint8_t>(y * 19), 255};
}

// Red where the 4x4 image of offset.gif lands, at (2,3).
Bgra OffsetColour(std::uint32_t x, std::uint32_t y) {
    // The upper bounds are exclusive: the image covers columns 2 to 5 and rows 3 to 6, and the
    // rest of the screen stays transparent.
    return x >= 2 && x < 6 && y >= 3 && y < 7 ? kRed : kClear;
}

struct GifVariant {
    const char* file;
    std::uint32_t width, height;
    bool interlaced;
    // A plain function pointer, so a table row may use a lambda only if it captures nothing.
    Bgra (*expected)(std::uint32_t, std::uint32_t);
};

void PrintTo(const GifVariant& v, std::ostream* os) { *os << v.file; }

const GifVariant kGifVariants[] = {
    {"quad.gif", 8, 8, false, QuadColour},
    {"quad_trns.gif", 8, 8, false,
     [](std::uint32_t x, std::uint32_t y) { return x < 4 && y >= 4 ? kClear : QuadColour(x, y); }},
    {"anim.gif", 8, 8, false, QuadColour},  // the second frame is all blue
    {"rows.gif", 5, 13, false, RowColour},
    {"rows_interlaced.gif", 5, 13, true, RowColour},
    {"offset.gif", 10, 8, false, OffsetColour},
};

class GifVariantTest : public ::testing::TestWithParam<GifVariant> {};

TEST_P(GifVariantTest, DecodesTheFirstImageOnItsScreen) {
    const GifVariant& v = GetParam();
    const Bytes bytes = Fixture(std::string("gif/") + v.file);
    const std::size_t desc = FindImageDescriptor(bytes);
    ASSERT_NE(desc, 0u);
    // Byte 9 of the image descriptor holds its flags, after the 0x2C mark and four 16-bit fields
    // (left, top, width, height); 0x40 is the interlace bit.
    EXPECT_EQ((bytes[desc + 9] & 0x40) != 0, v.interlaced) << "interlace flag of the fixture";
    for (std::uint32_t step : {v.height, 1u, 3u}) {
        SCOPED_TRACE(step);
        Bitmap bitmap;
        ASSERT_EQ(DecodeInSteps(native::OpenGifFrame, bytes, step, bitmap), status::ok);
        ASSERT_EQ(bitmap.width(), v.width);
        ASSERT_EQ(bitmap.height(), v.height);
        ExpectPixels(bitmap, v.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GifVariantTest, ::testing::ValuesIn(kGifVariants));

// A screen that is empty or does not hold the image gives way to the image's
// extent (offset included), so none of it is cut off.
TEST(GifDecoder, ScreenTooSmallGrowsToTheImage) {
    // The image needs 2 + 4 = 6 columns and 3 + 4 = 7 rows. The sizes miss both, only the height
    // (20x1) or only the width (5x7), and 6x7 fits exactly. For 20x1 the result is still 6 wide:
    // the screen is replaced as a whole, not stretched in one direction.
    const struct {
        std::uint16_t width, height;
    } screens[] = {{0, 0}, {3, 3}, {20, 1}, {5, 7}, {6, 7}};
    for (const auto& s : screens) {
        Bytes bytes = Fixture("gif/offset.gif");
        // The screen's width is at offset 6 and its height at 8, straight after the signature.
        PutLe16(bytes, 6, s.width);
        PutLe16(bytes, 8, s.height);
        Bitmap bitmap;
        ASSERT_EQ(DecodeAll(native::OpenGifFrame, bytes, bitmap), status::ok);
        EXPECT_EQ(bitmap.width(), 6u) << s.width << "x" << s.height;
        EXPECT_EQ(bitmap.height(), 7u) << s.width << "x" << s.height;
        ExpectPixels(bitmap, OffsetColour);
    }
}

// quad.gif with its colour table kept global, made local (beside a decoy
// global table of grey), made local alone, or dropped.
enum class MapPlace { Global, LocalOverDecoy, LocalOnly, None };

Bytes MoveColourMap(const Bytes& gif, MapPlace place) {
    // Takes for granted that the file has a global table at offset 13; the test asserts that
    // before it calls this.
    const std::size_t mapSize = 3u * (2u << (gif[10] & 7));
    const Bytes map(gif.begin() + 13, gif.begin() + 13 + static_cast<std::ptrdiff_t>(mapSize));
    const std::size_t desc = FindImageDescriptor(gif);
    Bytes out(gif.begin(), gif.begin() + 13);
    if (place == MapPlace::Global) out.insert(out.end(), map.begin(), map.end());
    // The decoy is as large as the real table, so the flags and size bits in byte 10 stay true. A
    // decoder that picked it would paint everything grey.
    if (place == MapPlace::LocalOverDecoy) out.insert(out.end(), mapSize, 0x80);
    // Clears the flag that announces a global table, since no table bytes follow the screen
    // descriptor in these two cases.
    if (place == MapPlace::LocalOnly || place == MapPlace::None) out[10] &= 0x7F;
    // Copies what lies between the table and the end of the 10-byte image descriptor, so `out` now
    // ends with the descriptor's flag byte.
    out.insert(out.end(), gif.begin() + 13 + static_cast<std::ptrdiff_t>(mapSize),
               gif.begin() + static_cast<std::ptrdiff_t>(desc + 10));
    if (place == MapPlace::LocalOverDecoy || place == MapPlace::LocalOnly) {
        // Sets the local table flag and gives it the size bits of the global table, whose entries
        // are then placed right behind the descriptor, where GIF expects a local table.
        out.back() = static_cast<std::uint8_t>(out.back() | 0x80 | (gif[10] & 7));
        out.insert(out.end(), map.begin(), map.end());
    }
    // The rest starts at the LZW code size, which must come directly after the descriptor or its
    // local table.
    out.insert(out.end(), gif.begin() + static_cast<std::ptrdiff_t>(desc + 10), gif.end());
    return out;
}

TEST(GifDecoder, LocalColourMapWinsOverTheGlobalOne) {
    const Bytes quad = Fixture("gif/quad.gif");
    ASSERT_TRUE(quad[10] & 0x80) << "quad.gif should carry a global colour table";
    ASSERT_FALSE(quad[FindImageDescriptor(quad) + 9] & 0x80) << "and no local one";
    for (MapPlace place : {MapPlace::Global, MapPlace::LocalOverDecoy, MapPlace::LocalOnly}) {
        Bitmap bitmap;
        ASSERT_EQ(DecodeAll(native::OpenGifFrame, MoveColourMap(quad, place), bitmap), status::ok)
            << static_cast<int>(place);
        ExpectPixels(bitmap, QuadColour);
    }
    std::shared_ptr<iBitmapSource> frame;
    // With no table at all the indices have no colours, and this is refused at open rather than
    // when rows are read.
    EXPECT_EQ(Open(native::OpenGifFrame, MoveColourMap(quad, MapPlace::None), frame), status::badHeader);
}

// A hand-made GIF: a two-entry global map (white, black) and one image whose
// LZW data (code size 2: clear, `pixel`, end) holds a single index.
struct TinyGif {
    std::uint16_t screenWidth = 1, screenHeight = 1;
    std::uint16_t width = 1, height = 1;
    // Negative means that no graphic control extension is written, so no index is transparent.
    int transparent = -1;
    std::uint8_t pixel = 0;  // up to 3
    bool withImage = true;
};

Bytes MakeGif(const TinyGif& g) {
    // The flag byte 0x80 announces a global table, and its zero size bits mean two entries, so six
    // colour bytes end the 19-byte start of the file.
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 255, 255, 255, 0, 0, 0};
    PutLe16(b, 6, g.screenWidth);
    PutLe16(b, 8, g.screenHeight);
    // Four bytes of content: a flag saying that a transparent index is given, two bytes of delay
    // and the index itself, closed by an empty sub-block.
    if (g.transparent >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<std::uint8_t>(g.transparent), 0});
    if (g.withImage) {
        // An offset and not a pointer or iterator, since the insert below may move the vector's
        // storage.
        const std::size_t desc = b.size();
        b.insert(b.end(), {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        PutLe16(b, desc + 5, g.width);
        PutLe16(b, desc + 7, g.height);
        // Code size 2 makes 4 the clear code and 5 the end code, in codes of 3 bits packed from
        // the low bit up: 4 | pixel << 3 | 5 << 6. The 5 << 6 is 0x140 and spills into the second
        // byte, so pixel 1 gives 4C 01. The bytes around them are the code size, the block length
        // and the closing 0.
        b.insert(b.end(), {2, 2, static_cast<std::uint8_t>(0x44 | (g.pixel << 3)), 0x01, 0});
    }
    b.push_back(0x3B);
    return b;
}

TEST(GifDecoder, ColourIndexRules) {
    const struct {
        TinyGif gif;
        Bgra expected;
    } cases[] = {
        {{.pixel = 0}, {255, 255, 255, 255}},
        {{.pixel = 1}, {0, 0, 0, 255}},
        {{.pixel = 2}, kClear},  // past the two-entry map
        {{.pixel = 3}, kClear},
        {{.transparent = 1, .pixel = 1}, kClear},
        {{.transparent = 0, .pixel = 1}, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        Bitmap bitmap;
        ASSERT_EQ(DecodeAll(native::OpenGifFrame, MakeGif(c.gif), bitmap), status::ok);
        // The index is turned into an int for the message, as a byte would be printed as a
        // character.
        EXPECT_EQ(PixelAt(bitmap, 0, 0), c.expected) << "index " << int{c.gif.pixel};
    }
}

TEST(GifDecoder, RefusesBadFiles) {
    Bytes gif88 = Fixture("gif/quad.gif");
    // Index 4 is the '9' of "GIF89a". Only the signature changes, so the refusal rests on that
    // alone.
    gif88[4] = '8';
    const struct {
        const char* name;
        Bytes bytes;
        HRESULT expected;
    } cases[] = {
        {"empty", {}, status::componentNotFound},
        {"GIF88a", gif88, status::componentNotFound},
        {"a PNG", Fixture("png/rgb8.png"), status::componentNotFound},
        {"zero width", MakeGif({.width = 0}), status::badHeader},
        {"zero height", MakeGif({.height = 0}), status::badHeader},
        {"no image", MakeGif({.withImage = false}), status::frameMissing},
        {"screen over the budget", MakeGif({.screenWidth = 65535, .screenHeight = 65535}),
         status::imageSizeOutOfRange},
    };
    // The zero sizes are those of the image, on a screen that is still 1x1. The last case turns
    // this round: a 1x1 image on a screen of over four billion pixels, so the budget has to be
    // checked against the screen.
    for (const auto& c : cases) {
        std::shared_ptr<iBitmapSource> frame;
        EXPECT_EQ(Open(native::OpenGifFrame, c.bytes, frame), c.expected) << c.name;
    }
}

TEST(GifDecoder, TooLittleImageDataFailsTheRows) {
    // Two pixels declared, one in the data.
    std::shared_ptr<iBitmapSource> frame;
    // The open succeeds because the shortage only comes to light when the pixels are decoded.
    ASSERT_EQ(Open(native::OpenGifFrame, MakeGif({.screenWidth = 2, .width = 2}), frame), status::ok);
    std::uint8_t row[8];
    EXPECT_EQ(frame->copyNextRows(1, row, sizeof row), status::badImage);
    EXPECT_EQ(frame->copyNextRows(1, row, sizeof row), status::badImage);  // and stays failed
}

// Cut anywhere up to the end of the first image's data, the file fails;
// losing only the trailer, the image is complete and decodes.
TEST(GifDecoder, TruncatedFilesFail) {
    for (const char* file : {"rows.gif", "rows_interlaced.gif", "quad_trns.gif"}) {
        SCOPED_TRACE(file);
        const Bytes good = Fixture(std::string("gif/") + file);
        const std::size_t desc = FindImageDescriptor(good);
        ASSERT_EQ(good.back(), 0x3B);
        // The first three cuts fall after the signature, inside the 13-byte screen descriptor and
        // in the colour table; the next ones lie at the image descriptor, within it, at its end
        // and in what follows. The last two take one or two bytes more than the trailer.
        for (std::size_t cut : {std::size_t{6}, std::size_t{12}, std::size_t{16}, desc, desc + 5, desc + 10,
                                desc + 12, desc + 20, good.size() - 3, good.size() - 2}) {
            Bitmap bitmap;
            // Only failure is asked for, not a certain status, since the cuts reach from the
            // signature to the end of the pixel data.
            EXPECT_TRUE(Failed(DecodeAll(native::OpenGifFrame,
                                         Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)), bitmap)))
                << "cut at " << cut << " of " << good.size();
        }
        Bitmap bitmap;
        EXPECT_EQ(DecodeAll(native::OpenGifFrame, Bytes(good.begin(), good.end() - 1), bitmap), status::ok);
    }
}

// ---------------------------------------------------------------------------
// CreatePngEncoder.

// Takes `room` bytes, then fails the write that would pass it with diskFull
// (and any later one with writeFault, so the first status can be told apart).
class FullDiskStream final : public MemoryStream {
public:
    explicit FullDiskStream(std::size_t room) : room_(room) {}
    // Read by CommitReturnsTheStreamsFailure, which expects it to stay 0.
    int writesAfterFailure = 0;

    HRESULT write(const void* data, std::size_t size) override {
        // Tested before the room is, so that a later write small enough to fit is turned away as
        // well.
        if (failed_) {
            ++writesAfterFailure;
            return status::writeFault;
        }
        // The write is refused whole and nothing of it is stored. Filling the room exactly is
        // allowed: with a room of 8, eight bytes at position 0 pass and the next byte fails.
        if (pos + size > room_) {
            failed_ = true;
            return status::diskFull;
        }
        return MemoryStream::write(data, size);
    }

private:
    std::size_t room_;
    bool failed_ = false;
};

// The icon writer's call order; the first failing status.
HRESULT Encode(const Bitmap& bitmap, const std::shared_ptr<iStream>& stream) {
    auto encoder = native::CreatePngEncoder();
    if (!encoder) return status::outOfMemory;
    std::shared_ptr<iFrameEncode> frame;
    // Passed by reference, and the encoder sets it to Bgra32. It does not describe the bitmap,
    // whose own format may be Pbgra32 or Bgra32.
    PixelFormat format = PixelFormat::Pbgra32;
    // Once a step fails, none of the later ones is called. The frame has to be committed before
    // the encoder; kOrderCases shows the other order refused with wrongState.
    HRESULT hr = encoder->initialize(stream);
    if (Succeeded(hr)) hr = encoder->createNewFrame(frame);
    if (Succeeded(hr)) hr = frame->initialize();
    if (Succeeded(hr)) hr = frame->setPixelFormat(format);
    if (Succeeded(hr)) hr = frame->setSize(bitmap.width(), bitmap.height());
    if (Succeeded(hr)) hr = frame->writeSource(bitmap);
    if (Succeeded(hr)) hr = frame->commit();
    if (Succeeded(hr)) hr = encoder->commit();
    return hr;
}

// Valid premultiplied pixels (colour at most alpha), varied and repeatable.
Bitmap NoisePbgra(std::uint32_t width, std::uint32_t height) {
    Bitmap bitmap(width, height, PixelFormat::Pbgra32);
    std::uint32_t seed = 12345;
    // Captures the seed by reference, so each call moves the same sequence on. The upper 16 bits
    // are used because the low ones are less random.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (std::size_t i = 0; i < bitmap.byteSize(); i += 4) {
        std::uint8_t* p = bitmap.data() + i;
        const std::uint32_t pick = next() % 4;
        // About a quarter of the pixels are fully transparent and a quarter opaque, the two ends
        // that conversion treats specially; the rest take any alpha from 0 to 255.
        p[3] = static_cast<std::uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : next() % 256);
        // Keeps each colour at or below alpha, the rule for premultiplied pixels: alpha 128 allows
        // 0 to 128. The added 1 also prevents a division by zero at alpha 0, where the colour
        // becomes 0.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(next() % (p[3] + 1u));
    }
    return bitmap;
}

// The same pixels straight, as our decoder gives them.
Bitmap Straightened(const Bitmap& premultiplied) {
    Bitmap straight(premultiplied.width(), premultiplied.height(), PixelFormat::Bgra32);
    for (std::uint32_t y = 0; y < straight.height(); ++y)
        StraightRow(premultiplied.row(y), straight.row(y), straight.width(), PixelFormat::Pbgra32, ChannelOrder::Bgra);
    return straight;
}

// Both encoders of entries: libpng's (the platform's, for the default sizes)
// and our own (for the larger ones).
enum class Writer { Libpng, Ours };

HRESULT EncodeWith(Writer writer, const Bitmap& bitmap, const std::shared_ptr<MemoryStream>& stream) {
    // The libpng writer goes through the encoder and frame objects and needs shared ownership of
    // the stream; our own is one call on a plain reference.
    return writer == Writer::Libpng ? Encode(bitmap, stream) : EncodePngDeflated(*stream, bitmap, kEntryDeflateLevel);
}

// Straight pixels come back as they were written, and premultiplied ones as
// their straight form, which premultiplies back to them exactly: rounding
// both ways loses nothing when colour <= alpha. Read back by our decoder and
// by libpng's own row loop (our direct decoder could share a mistake with our
// encoder), at widths that leave the filters a tail after their sixteen-byte
// steps, and one row high (no row above). The large image spans many of
// libpng's IDAT chunks.
TEST(PngEncoder, RoundTripsThroughOurDecoder) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{7, 5}, {300, 200}, {33, 33}, {35, 40}, {37, 1},
                                                             {1, 64}, {256, 256}};
    for (auto [w, h] : sizes) {
        const Bitmap premultiplied = NoisePbgra(w, h);
        const Bitmap straight = Straightened(premultiplied);
        for (Writer writer : {Writer::Libpng, Writer::Ours}) {
            // Either source must give the same stored pixels, because the file holds straight
            // colour whichever form went in.
            for (const Bitmap* source : {&premultiplied, &straight}) {
                auto stream = std::make_shared<MemoryStream>();
                ASSERT_EQ(EncodeWith(writer, *source, stream), status::ok);
                for (native::FrameOpener open : {native::OpenPngFrame, native::OpenPngFrameThroughLibpng}) {
                    Bitmap decoded;
                    ASSERT_EQ(DecodeAll(open, stream->bytes, decoded), status::ok) << w << "x" << h;
                    EXPECT_TRUE(SamePixels(decoded, straight)) << w << "x" << h;
                    // Works in place, with the row as both source and target. It has to come after
                    // the comparison with `straight`, as it overwrites those pixels.
                    for (std::uint32_t y = 0; y < h; ++y) PremultiplyRow(decoded.row(y), decoded.row(y), w);
                    EXPECT_TRUE(SamePixels(decoded, premultiplied)) << w << "x" << h;
                }
            }
        }
    }
}

// Each filter of our own encoder on its own, so none can hide behind the
// choice of another: every width up to 40 px (the filters work sixteen
// bytes at a time, the first pixel and the tail apart) and one to three rows,
// read back by libpng's own row loop.
TEST(PngEncoder, EveryFilterOfOurOwnEncoderDecodesInLibpng) {
    // PNG's filter types 0 to 4: none, sub, up, average and Paeth. With 40 widths and 3 heights
    // that makes 600 small images.
    for (int filter = 0; filter <= 4; ++filter) {
        for (std::uint32_t w = 1; w <= 40; ++w) {
            for (std::uint32_t h = 1; h <= 3; ++h) {
                const Bitmap straight = Straightened(NoisePbgra(w, h));
                MemoryStream stream;
                ASSERT_EQ(EncodePngDeflated(stream, straight, kEntryDeflateLevel, filter), status::ok);
                Bitmap decoded;
                ASSERT_EQ(DecodeAll(native::OpenPngFrameThroughLibpng, stream.bytes, decoded), status::ok);
                EXPECT_TRUE(SamePixels(decoded, straight)) << "filter " << filter << ", " << w << "x" << h;
            }
        }
    }
}

// What libpng itself reads from either encoder's file: the header and
// straight RGBA.
TEST(PngEncoder, WritesStraightRgbaThatLibpngReads) {
    // `given` is in the bitmap's order, blue first, while the separate channels are in the order
    // the file stores them, red first.
    struct Case {
        PixelFormat format;
        Bgra given;
        std::uint8_t r, g, b, a;  // straight, as stored
    };
    // Straight colour is colour * 255 / alpha, rounded to nearest: 64 at alpha 128 is 127.5 and
    // becomes 128, as does 1 at alpha 2. For 25, 50 and 100 at alpha 128 it gives 49.8, 99.6 and
    // 199.2, so 50, 100 and 199.
    const Case cases[] = {
        {PixelFormat::Pbgra32, {64, 64, 64, 128}, 128, 128, 128, 128},
        {PixelFormat::Pbgra32, {1, 1, 1, 2}, 128, 128, 128, 2},
        {PixelFormat::Pbgra32, {10, 20, 30, 0}, 0, 0, 0, 0},  // fully transparent: nothing left
        {PixelFormat::Pbgra32, {0, 0, 255, 255}, 255, 0, 0, 255},
        {PixelFormat::Pbgra32, {25, 50, 100, 128}, 199, 100, 50, 128},
        {PixelFormat::Bgra32, {10, 20, 30, 0}, 30, 20, 10, 0},  // straight input is kept as given
        {PixelFormat::Bgra32, {64, 64, 64, 128}, 64, 64, 64, 128},
    };
    const std::pair<Writer, PixelFormat> runs[] = {{Writer::Libpng, PixelFormat::Pbgra32},
                                                   {Writer::Libpng, PixelFormat::Bgra32},
                                                   {Writer::Ours, PixelFormat::Pbgra32},
                                                   {Writer::Ours, PixelFormat::Bgra32}};
    for (auto [writer, format] : runs) {
        // A bitmap has a single format, so the cases of the run's format are gathered and laid
        // side by side, one pixel column each.
        std::vector<const Case*> mine;
        for (const Case& c : cases)
            if (c.format == format) mine.push_back(&c);
        const auto width = static_cast<std::uint32_t>(mine.size());
        // Two equal rows, of which the second is read back, so that an error in the step from one
        // row to the next would be seen.
        Bitmap bitmap(width, 2, format);
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < width; ++x) std::memcpy(bitmap.row(y) + x * 4, &mine[x]->given, 4);
        auto stream = std::make_shared<MemoryStream>();
        ASSERT_EQ(EncodeWith(writer, bitmap, stream), status::ok);

        const auto chunks = SplitChunks(stream->bytes);
        // Fatal, because front() and back() below need at least one chunk.
        ASSERT_FALSE(chunks.empty());
        ASSERT_EQ(std::memcmp(stream->bytes.data(), kPngSignature, 8), 0);
        const Chunk& ihdr = chunks.front();
        ASSERT_EQ(ihdr.type, "IHDR");
        EXPECT_EQ(Be32(&ihdr.data[0]), width);
        EXPECT_EQ(Be32(&ihdr.data[4]), 2u);
        EXPECT_EQ(ihdr.data[8], 8);   // bit depth
        EXPECT_EQ(ihdr.data[9], 6);   // RGBA
        EXPECT_EQ(ihdr.data[12], 0);  // not interlaced
        // Nothing but image data may stand between IHDR and IEND; a gamma or text chunk would fail
        // here.
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT");
        EXPECT_EQ(chunks.back().type, "IEND");

        png_image image{};
        // libpng's simplified reader requires the struct to be zeroed and this field filled in
        // before the first call.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_memory(&image, stream->bytes.data(), stream->bytes.size()), 0)
            << image.message;
        // Set after the header is read, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which works out the buffer from the format chosen here.
        image.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
        ASSERT_NE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr), 0) << image.message;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t{width} + x) * 4];  // second row
            const Case& c = *mine[x];
            // Compared as vectors of int, so a mismatch prints all four channels as numbers.
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{c.r, c.g, c.b, c.a}))
                << "given BGRA " << Describe(c.given);
        }
    }
}

TEST(PngEncoder, WritesFromTheStreamsPosition) {
    auto stream = std::make_shared<MemoryStream>();
    stream->bytes = {'h', 'e', 'a', 'd'};
    // The encoder must neither rewind nor clear the stream: an image can be written behind data
    // that is already there.
    stream->pos = 4;
    const Bitmap bitmap = Straightened(NoisePbgra(3, 3));
    ASSERT_EQ(Encode(bitmap, stream), status::ok);
    EXPECT_EQ(std::string(stream->bytes.begin(), stream->bytes.begin() + 4), "head");
    // The position is left just past the image, so a caller can go on writing from there.
    EXPECT_EQ(stream->pos, stream->bytes.size());
    Bitmap decoded;
    ASSERT_EQ(DecodeAll(native::OpenPngFrame, Bytes(stream->bytes.begin() + 4, stream->bytes.end()), decoded),
              status::ok);
    EXPECT_TRUE(SamePixels(decoded, bitmap));
}

// setPixelFormat takes its argument in and out: it accepts the request and answers with the format
// it will use. A caller has to read the value back instead of assuming that its wish was met.
TEST(PngEncoder, SettlesOnStraightBgra) {
    for (PixelFormat asked : {PixelFormat::Pbgra32, PixelFormat::Bgra32, PixelFormat::Unknown}) {
        auto encoder = native::CreatePngEncoder();
        std::shared_ptr<iFrameEncode> frame;
        ASSERT_EQ(encoder->initialize(std::make_shared<MemoryStream>()), status::ok);
        ASSERT_EQ(encoder->createNewFrame(frame), status::ok);
        ASSERT_EQ(frame->initialize(), status::ok);
        PixelFormat format = asked;
        EXPECT_EQ(frame->setPixelFormat(format), status::ok);
        EXPECT_EQ(format, PixelFormat::Bgra32) << static_cast<int>(asked);
    }
}

// Each step of a call sequence, with the status it must give.
enum class Step { Init, NewFrame, FrameInit, Format, Size, Write, FrameCommit, Commit };

struct OrderCase {
    const char* name;
    std::vector<std::pair<Step, HRESULT>> steps;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

constexpr HRESULT kOk = status::ok;
constexpr HRESULT kWrong = status::wrongState;

// A refused call leaves the state as it was: after each wrongState the sequence goes on and the
// right call still succeeds. Setting the format is optional, as "write before size" writes its
// pixels without it.
const OrderCase kOrderCases[] = {
    {"frame before initialize", {{Step::NewFrame, kWrong}, {Step::Init, kOk}, {Step::NewFrame, kOk}}},
    {"initialize twice", {{Step::Init, kOk}, {Step::Init, kWrong}}},
    {"second frame", {{Step::Init, kOk}, {Step::NewFrame, kOk}, {Step::NewFrame, kWrong}}},
    {"frame calls before its initialize",
     {{Step::Init, kOk}, {Step::NewFrame, kOk}, {Step::Format, kWrong}, {Step::Size, kWrong}, {Step::Write, kWrong},
      {Step::FrameCommit, kWrong}, {Step::FrameInit, kOk}, {Step::FrameInit, kWrong}}},
    {"write before size",
     {{Step::Init, kOk}, {Step::NewFrame, kOk}, {Step::FrameInit, kOk}, {Step::Write, kWrong}, {Step::Size, kOk},
      {Step::Write, kOk}}},
    {"commits early",
     {{Step::Init, kOk}, {Step::NewFrame, kOk}, {Step::FrameInit, kOk}, {Step::Size, kOk}, {Step::FrameCommit, kWrong},
      {Step::Commit, kWrong}, {Step::Write, kOk}, {Step::Commit, kWrong}, {Step::FrameCommit, kOk},
      {Step::Commit, kOk}}},
    {"changes after the pixels",
     {{Step::Init, kOk}, {Step::NewFrame, kOk}, {Step::FrameInit, kOk}, {Step::Size, kOk}, {Step::Write, kOk},
      {Step::Write, kWrong}, {Step::Size, kWrong}, {Step::Format, kWrong}, {Step::FrameCommit, kOk}}},
    {"everything twice at the end",
     {{Step::Init, kOk}, {Step::NewFrame, kOk}, {Step::FrameInit, kOk}, {Step::Format, kOk}, {Step::Size, kOk},
      {Step::Write, kOk}, {Step::FrameCommit, kOk}, {Step::FrameCommit, kWrong}, {Step::Commit, kOk},
      {Step::Commit, kWrong}, {Step::NewFrame, kWrong}}},
};

class PngEncoderOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PngEncoderOrderTest, OutOfOrderCallsAreWrongState) {
    const Bitmap bitmap = NoisePbgra(2, 2);
    auto stream = std::make_shared<MemoryStream>();
    auto encoder = native::CreatePngEncoder();
    std::shared_ptr<iFrameEncode> frame;
    int index = 0;
    for (const auto& [step, expected] : GetParam().steps) {
        // No table row expects this status, so a step that the switch did not handle would show as
        // a failure.
        HRESULT hr = status::unexpected;
        PixelFormat format = PixelFormat::Pbgra32;
        switch (step) {
            case Step::Init: hr = encoder->initialize(stream); break;
            case Step::NewFrame: {
                // A separate pointer, so that a refused second createNewFrame cannot replace the
                // frame which later steps use.
                std::shared_ptr<iFrameEncode> made;
                hr = encoder->createNewFrame(made);
                if (Succeeded(hr)) frame = made;
                break;
            }
            // The frame steps need a frame, so each sequence in the table has a successful
            // NewFrame ahead of them.
            case Step::FrameInit: hr = frame->initialize(); break;
            case Step::Format: hr = frame->setPixelFormat(format); break;
            // The size matches the 2x2 bitmap, so only the order of the calls can make the write
            // fail.
            case Step::Size: hr = frame->setSize(2, 2); break;
            case Step::Write: hr = frame->writeSource(bitmap); break;
            case Step::FrameCommit: hr = frame->commit(); break;
            case Step::Commit: hr = encoder->commit(); break;
        }
        EXPECT_EQ(hr, expected) << "step " << index;
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, PngEncoderOrderTest, ::testing::ValuesIn(kOrderCases));

TEST(PngEncoder, RefusesBadSizesAndSources) {
    const Bitmap right(4, 3, PixelFormat::Pbgra32);
    const struct {
        const char* name;
        std::uint32_t width, height;
        Bitmap bitmap;
        HRESULT sizeStatus, writeStatus;
    } cases[] = {
        {"zero width", 0, 3, Bitmap(4, 3, PixelFormat::Pbgra32), status::invalidArg, status::wrongState},
        {"wider bitmap", 4, 3, Bitmap(5, 3, PixelFormat::Pbgra32), kOk, status::invalidArg},
        {"shorter bitmap", 4, 3, Bitmap(4, 2, PixelFormat::Pbgra32), kOk, status::invalidArg},
        {"unknown format", 4, 3, Bitmap(4, 3, PixelFormat::Unknown), kOk, status::invalidArg},
        {"straight bitmap", 4, 3, Bitmap(4, 3, PixelFormat::Bgra32), kOk, kOk},
    };
    for (const auto& c : cases) {
        auto encoder = native::CreatePngEncoder();
        std::shared_ptr<iFrameEncode> frame;
        ASSERT_EQ(encoder->initialize(std::make_shared<MemoryStream>()), status::ok);
        ASSERT_EQ(encoder->createNewFrame(frame), status::ok);
        ASSERT_EQ(frame->initialize(), status::ok);
        EXPECT_EQ(frame->setSize(c.width, c.height), c.sizeStatus) << c.name;
        // When setSize was refused no size is set, so this write counts as out of order
        // (wrongState). With a valid size, a bitmap that differs in width or height, or has no
        // known format, is itself the bad argument.
        EXPECT_EQ(frame->writeSource(c.bitmap), c.writeStatus) << c.name;
    }
}

// The first failing write's status is what commit returns, and nothing more
// is written after it.
TEST(PngEncoder, CommitReturnsTheStreamsFailure) {
    const Bitmap bitmap = NoisePbgra(40, 40);
    // The signature and IHDR take 8 + 25 = 33 bytes, so these rooms fill up at the very start,
    // right after the signature, inside IHDR and in the chunks behind it.
    for (std::size_t room : {std::size_t{0}, std::size_t{8}, std::size_t{30}, std::size_t{100}}) {
        auto stream = std::make_shared<FullDiskStream>(room);
        auto encoder = native::CreatePngEncoder();
        std::shared_ptr<iFrameEncode> frame;
        PixelFormat format = PixelFormat::Pbgra32;
        ASSERT_EQ(encoder->initialize(stream), status::ok);
        ASSERT_EQ(encoder->createNewFrame(frame), status::ok);
        ASSERT_EQ(frame->initialize(), status::ok);
        ASSERT_EQ(frame->setPixelFormat(format), status::ok);
        ASSERT_EQ(frame->setSize(40, 40), status::ok);
        // Expected to succeed even with no room at all: the stream's trouble is reported by the
        // frame's commit, not here.
        ASSERT_EQ(frame->writeSource(bitmap), status::ok);
        EXPECT_EQ(frame->commit(), status::diskFull) << "room " << room;
        EXPECT_EQ(stream->writesAfterFailure, 0) << "room " << room;
        // The failed frame commit leaves the frame uncommitted, so the encoder answers as it does
        // when its own commit comes too early.
        EXPECT_EQ(encoder->commit(), status::wrongState) << "a failed frame is not committed";
    }
}

}  // namespace
}  // namespace qvl::test
