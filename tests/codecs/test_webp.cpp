// Our WebP decoder over libwebp, built and run on both platforms (under Wine
// on Windows, against the statically cross-built libwebp): pixels of every
// kind of WebP the fixtures hold, the first frame of an animation on its
// canvas, and damaged, cut-short and oversized files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "engine/imaging/webp/webp_decoder.h"

namespace qvl::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Fixture(const std::string& name) {
    Bytes bytes = ReadFixture("webp/" + name);
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

// The pictures tests/data/webp/make-fixtures.sh made the files from.
const Bgra kQuad[4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {0, 255, 255, 255}};
unsigned Quadrant(std::uint32_t x, std::uint32_t y) { return (y >= 4) * 2u + (x >= 4); }

Bgra Quad(std::uint32_t x, std::uint32_t y) { return kQuad[Quadrant(x, y)]; }
Bgra QuadAlpha(std::uint32_t x, std::uint32_t y) {
    static constexpr std::uint8_t kAlpha[4] = {255, 128, 0, 64};
    Bgra p = kQuad[Quadrant(x, y)];
    p.a = kAlpha[Quadrant(x, y)];
    return p.a == 0 ? Bgra{0, 0, 0, 0} : p;  // no colour left under alpha 0
}
Bgra Gradient(std::uint32_t x, std::uint32_t y) {
    return {128, static_cast<std::uint8_t>(y * 8), static_cast<std::uint8_t>(x * 8), 255};
}
Bgra GradientAlpha(std::uint32_t x, std::uint32_t y) {
    Bgra p = Gradient(x, y);
    p.a = x < 16 ? 255 : (y < 16 ? 0 : 96);
    return p.a == 0 ? Bgra{0, 0, 0, 0} : p;
}
// Frame 1: cyan 4x4 at (2,2) on a clear 8x8 canvas (frame 2 is all magenta).
Bgra AnimationFirstFrame(std::uint32_t x, std::uint32_t y) {
    const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
    return inside ? Bgra{255, 255, 0, 255} : Bgra{0, 0, 0, 0};
}

struct WebpCase {
    const char* file;
    std::uint32_t width, height;
    std::function<Bgra(std::uint32_t, std::uint32_t)> expected;
    int colourTolerance;  // 0 for lossless: exact; alpha is exact in every case
};

void PrintTo(const WebpCase& c, std::ostream* os) { *os << c.file; }

class WebpPixels : public ::testing::TestWithParam<WebpCase> {};

// Rows are pulled three at a time, so the copy out of the decoded picture
// is tried at every offset.
TEST_P(WebpPixels, DecodeToStraightBgraTopDown) {
    const WebpCase& c = GetParam();
    auto owner = std::make_shared<Bytes>(Fixture(c.file));
    std::shared_ptr<iBitmapSource> frame;
    ASSERT_EQ(OpenWebpFrame(*owner, owner, frame), status::ok);
    std::uint32_t w = 0, h = 0;
    PixelFormat format = PixelFormat::Unknown;
    ASSERT_EQ(frame->getSize(w, h), status::ok);
    ASSERT_EQ(frame->getPixelFormat(format), status::ok);
    EXPECT_EQ(format, PixelFormat::Bgra32);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    Bitmap bitmap(w, h, PixelFormat::Bgra32);
    for (std::uint32_t y = 0; y < h; y += 3)
        ASSERT_EQ(frame->copyNextRows(std::min(3u, h - y), bitmap.row(y), bitmap.stride()), status::ok);
    Bytes extra(bitmap.stride());
    EXPECT_EQ(frame->copyNextRows(1, extra.data(), extra.size()), status::invalidArg);

    // Lossy colour: each pixel near the picture, and on average nearer, so
    // a picture one row or column off (8 levels here) is caught too.
    int worst = 0;
    long total = 0, counted = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Bgra got = PixelAt(bitmap, x, y), want = c.expected(x, y);
            ASSERT_EQ(got.a, want.a) << "alpha at " << x << "," << y;
            if (c.colourTolerance == 0 || got.a == 0) {
                ASSERT_EQ(got, want) << "at " << x << "," << y;
                continue;
            }
            for (const int d : {got.b - want.b, got.g - want.g, got.r - want.r}) {
                worst = std::max(worst, std::abs(d));
                total += std::abs(d);
                ++counted;
            }
        }
    }
    EXPECT_LE(worst, c.colourTolerance);
    if (counted > 0) {
        EXPECT_LE(static_cast<double>(total) / static_cast<double>(counted), 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WebpPixels,
                         ::testing::Values(WebpCase{"lossless.webp", 8, 8, Quad, 0},
                                           WebpCase{"lossless-alpha.webp", 8, 8, QuadAlpha, 0},
                                           WebpCase{"lossy.webp", 32, 32, Gradient, 12},
                                           WebpCase{"lossy-alpha.webp", 32, 32, GradientAlpha, 12},
                                           WebpCase{"animated.webp", 8, 8, AnimationFirstFrame, 0}),
                         [](const ::testing::TestParamInfo<WebpCase>& p) {
                             std::string name = p.param.file;
                             name.resize(name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Opening fails with the status, or opening succeeds and the rows fail with it.
HRESULT OpenAndDecode(const Bytes& bytes) {
    Bitmap out;
    return DecodeAll(OpenWebpFrame, bytes, out);
}

TEST(WebpDecoder, LeavesWhatIsNotWebpToOtherDecoders) {
    const Bytes png = ReadFixture("png/rgb8.png");
    const Bytes wave{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    for (const Bytes& bytes : {Bytes{}, Bytes{'R', 'I', 'F', 'F'}, png, wave}) {
        std::shared_ptr<iBitmapSource> frame;
        auto owner = std::make_shared<Bytes>(bytes);
        EXPECT_EQ(OpenWebpFrame(*owner, owner, frame), status::componentNotFound);
        EXPECT_EQ(frame, nullptr);
    }
}

// Every way of cutting every fixture short fails: at open while the header
// is incomplete, in the rows after that; none gives a picture.
TEST(WebpDecoder, EveryCutShortFileFails) {
    for (const char* name : {"lossless.webp", "lossless-alpha.webp", "lossy.webp", "lossy-alpha.webp", "animated.webp"}) {
        const Bytes whole = Fixture(name);
        for (std::size_t size = 12; size < whole.size(); ++size) {
            const HRESULT hr = OpenAndDecode(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
            EXPECT_TRUE(hr == status::badHeader || hr == status::badImage)
                << name << " cut to " << size << " bytes: " << std::hex << static_cast<std::uint32_t>(hr);
        }
    }
    EXPECT_EQ(OpenAndDecode(Fixture("lossy-truncated.bin")), status::badImage);
}

// Byte surgery on good files. VP8X: flags at 20, canvas width - 1 at 24 and
// height - 1 at 27, 24 bits each, little-endian.
void PutLe24(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 3; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
Bytes WithCanvas(const char* name, std::uint32_t width, std::uint32_t height) {
    Bytes b = Fixture(name);
    PutLe24(b, 24, width - 1);
    PutLe24(b, 27, height - 1);
    return b;
}
Bytes Overwritten(const char* name, std::size_t from, std::uint8_t value) {
    Bytes b = Fixture(name);
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), value);
    return b;
}

struct Damage {
    const char* name;
    std::function<Bytes()> bytes;
    HRESULT status;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class WebpDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(WebpDamage, FailsWithItsStatus) { EXPECT_EQ(OpenAndDecode(GetParam().bytes()), GetParam().status); }

INSTANTIATE_TEST_SUITE_P(
    Hostile, WebpDamage,
    ::testing::Values(
        // An animation's canvas is allocated by libwebp: one over the frame
        // budget is refused before it is asked to.
        Damage{"CanvasJustOverTheBudget", [] { return WithCanvas("animated.webp", 16385, 16385); },
               status::imageSizeOutOfRange},
        Damage{"CanvasLibwebpWouldTake", [] { return WithCanvas("animated.webp", 60000, 60000); },
               status::imageSizeOutOfRange},
        // libwebp's own limit: 2^32 pixels.
        Damage{"LargestCanvasTheFormatHolds", [] { return WithCanvas("animated.webp", 1u << 24, 1u << 24); },
               status::badHeader},
        Damage{"CanvasOfAStillImageNotItsSize", [] { return WithCanvas("lossy-alpha.webp", 64, 64); },
               status::badHeader},
        // Byte 20 of a lossless file is its VP8L signature.
        Damage{"LosslessSignature", [] { Bytes b = Fixture("lossless.webp"); b[20] = 0x2e; return b; },
               status::badHeader},
        Damage{"LosslessData", [] { return Overwritten("lossless.webp", 25, 0xFF); }, status::badImage},
        Damage{"AnimationFrameData", [] { return Overwritten("animated.webp", 81, 0xFF); }, status::badImage}),
    [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qvl::test
