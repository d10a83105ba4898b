// The C libraries each build links beside its codecs: the ones linked are
// the ones whose headers we compile against (on Windows, the static builds
// of scripts/windows-libs and Debian's mingw-w64 zlib).

#include <gtest/gtest.h>
#include <lcms2.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include <string>

namespace {

TEST(Libraries, LinkedVersionsAreTheHeaders) {
    EXPECT_EQ(cmsGetEncodedCMMversion(), LCMS_VERSION);
    EXPECT_EQ(std::string(zlibVersion()), ZLIB_VERSION);
    // libwebp 1.2.x: the headers give the ABI, the libraries their version.
    EXPECT_EQ(WebPGetDecoderVersion() >> 8, 0x0102);
    EXPECT_EQ(WebPGetDemuxVersion() >> 8, 0x0102);
}

// lcms2 does real work: an sRGB to sRGB transform keeps 8-bit colour.
TEST(Libraries, Lcms2TransformsColour) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_NE(srgb, nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(t, nullptr);
    const unsigned char in[3] = {10, 128, 250};
    unsigned char out[3] = {};
    cmsDoTransform(t, in, out, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], in[i], 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
}

TEST(Libraries, ZlibRoundTrips) {
    const std::string text(1000, 'q');
    const auto size = static_cast<uLong>(text.size());
    unsigned char packed[200];
    uLongf packedSize = sizeof packed;
    ASSERT_EQ(compress(packed, &packedSize, reinterpret_cast<const Bytef*>(text.data()), size), Z_OK);
    std::string back(text.size(), '\0');
    uLongf backSize = size;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backSize, packed, packedSize), Z_OK);
    EXPECT_EQ(back, text);
}

}  // namespace
