// Entries above 32 px are our own encoder's on both platforms, those up to
// 32 px the platform's (libpng, WIC): their bytes differ, their pixels must
// not. Every fixture's entries at 35, 48 and 256 px, in every mode, written
// by both and read back by the platform's own decoder, are the same
// straight pixels (35 px leaves the filters a tail after their sixteen-byte
// steps).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/helper.h"
#include "engine/imaging/pngentry.h"
#include "foundation/textcodec.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/memory_stream.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using qvl::test::MemoryStream;

// What the platform's encoder writes, as the icon writer calls it.
std::vector<std::uint8_t> PlatformPng(qvl::ImagingFactory& factory, const qvl::Bitmap& bitmap) {
    auto stream = std::make_shared<MemoryStream>();
    std::shared_ptr<qvl::iBitmapEncoder> encoder;
    std::shared_ptr<qvl::iFrameEncode> frame;
    qvl::PixelFormat format = bitmap.format();
    qvl::HRESULT hr = factory->createPngEncoder(encoder);
    if (qvl::Succeeded(hr)) hr = encoder->initialize(stream);
    if (qvl::Succeeded(hr)) hr = encoder->createNewFrame(frame);
    if (qvl::Succeeded(hr)) hr = frame->initialize();
    if (qvl::Succeeded(hr)) hr = frame->setPixelFormat(format);
    if (qvl::Succeeded(hr)) hr = frame->setSize(bitmap.width(), bitmap.height());
    if (qvl::Succeeded(hr)) hr = frame->writeSource(bitmap);
    if (qvl::Succeeded(hr)) hr = frame->commit();
    if (qvl::Succeeded(hr)) hr = encoder->commit();
    return qvl::Succeeded(hr) ? stream->bytes : std::vector<std::uint8_t>{};
}

// The PNG as the platform's decoder reads it, straight BGRA; empty when it
// cannot.
std::vector<std::uint8_t> DecodedByThePlatform(qvl::ImagingFactory& factory, const std::vector<std::uint8_t>& png,
                                               const std::string& name) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::streamsize>(png.size()));
    std::shared_ptr<qvl::iBitmapDecoder> decoder;
    std::shared_ptr<qvl::iBitmapSource> frame;
    std::shared_ptr<qvl::iFormatConverter> straight;
    std::uint32_t w = 0, h = 0;
    qvl::HRESULT hr = factory->createDecoderFromFilename(qvl::FromUtf8Escaped(name), decoder);
    if (qvl::Succeeded(hr)) hr = decoder->getFrame(0, frame);
    if (qvl::Succeeded(hr)) hr = factory->createFormatConverter(straight);
    if (qvl::Succeeded(hr)) hr = straight->initialize(frame, qvl::PixelFormat::Bgra32);
    if (qvl::Succeeded(hr)) hr = straight->getSize(w, h);
    if (qvl::Failed(hr)) return {};
    qvl::Bitmap pixels(w, h, qvl::PixelFormat::Bgra32);
    if (qvl::Failed(straight->copyNextRows(h, pixels.data(), pixels.stride()))) return {};
    return {pixels.data(), pixels.data() + pixels.byteSize()};
}

class LargeEntries : public qvl::test::ScratchDir, public ::testing::WithParamInterface<fs::path> {};

TEST_P(LargeEntries, DecodeAlikeFromEitherEncoder) {
    qvl::ImagingFactory factory;
    ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
    const std::wstring path = qvl::FromUtf8Escaped(GetParam().string());
    const qvl::PixelFormat format = qvl::PixelFormat::Pbgra32;
    const qvl::ScaleSize sizes[] = {{35, 35}, {48, 48}, {256, 256}};
    for (std::int32_t mode = 0; mode < 4; ++mode) {
        std::vector<qvl::Bitmap> entries;
        // Whether every source decodes is tested elsewhere; Wine's codecs
        // read fewer TIFF layouts than Windows'.
        try {
            entries = qvl::LoadBitmapFromFile(factory, path, sizes, &format, mode);
        } catch (const std::exception& e) {
            GTEST_SKIP() << "the platform does not read this source: " << e.what();
        }
        for (const qvl::Bitmap& entry : entries) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(entry.width()) + " px");
            MemoryStream ours;
            ASSERT_EQ(qvl::EncodePngDeflated(ours, entry, qvl::kEntryDeflateLevel), qvl::status::ok);
            const auto platform = DecodedByThePlatform(factory, PlatformPng(factory, entry), "platform.png");
            ASSERT_EQ(platform.size(), std::size_t{entry.width()} * entry.height() * 4u);
            EXPECT_TRUE(DecodedByThePlatform(factory, ours.bytes, "ours.png") == platform);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LargeEntries, ::testing::ValuesIn(qvl::test::ImageFixtures()),
                         [](const ::testing::TestParamInfo<fs::path>& p) { return qvl::test::FixtureTestName(p.param); });

}  // namespace
