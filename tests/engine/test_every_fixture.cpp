// Every image fixture of every format converts, in every mode, into an icon
// whose entries our own PNG decoder reads back at the right sizes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/conversionsettings.h"
#include "engine/helper.h"
#include "engine/imaging/native/codecs.h"
#include "foundation/textcodec.h"
#include "tests/support/icon_reader.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/scratch_dir.h"

namespace {

// What a batch with the default settings writes.
const std::vector<std::uint32_t> kDefaultSizes = qvl::IconSizesOf(qvl::ConversionSettings().iconSizeFlags);

namespace fs = std::filesystem;

class EveryFixture : public qvl::test::ScratchDir, public ::testing::WithParamInterface<fs::path> {};

TEST_P(EveryFixture, ConvertsInEveryModeAndReadsBack) {
    qvl::ImagingFactory factory;
    ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
    const fs::path source = dir_ / GetParam().filename();
    fs::copy_file(GetParam(), source);
    const std::wstring path = qvl::FromUtf8Escaped(source.string());
    for (std::int32_t mode = 0; mode < 4; ++mode) {
        ASSERT_NO_THROW(qvl::SaveImageAsIcon(factory, path, kDefaultSizes, mode))
            << "mode " << mode;
        const std::string bytes = ReadFile(qvl::ToUtf8(qvl::IconPathFor(path)));
        const auto icon = qvl::test::ParseIcon(bytes);
        ASSERT_TRUE(icon.ok);
        ASSERT_EQ(icon.entries.size(), 3u);
        for (const auto& e : icon.entries) {
            ASSERT_TRUE(e.isPng);
            auto payload = std::make_shared<std::vector<std::uint8_t>>(bytes.begin() + e.imageOffset,
                                                                       bytes.begin() + e.imageOffset + e.bytesInRes);
            std::shared_ptr<qvl::iBitmapSource> frame;
            ASSERT_TRUE(qvl::Succeeded(
                qvl::native::OpenPngFrame(qvl::native::ByteSpan(payload->data(), payload->size()), payload, frame)));
            std::uint32_t w = 0, h = 0;
            frame->getSize(w, h);
            EXPECT_EQ(w, e.width);
            EXPECT_EQ(h, e.height);
            qvl::Bitmap pixels(w, h, qvl::PixelFormat::Pbgra32);
            EXPECT_TRUE(qvl::Succeeded(frame->copyNextRows(h, pixels.data(), pixels.stride())));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture, ::testing::ValuesIn(qvl::test::ImageFixtures()),
                         [](const ::testing::TestParamInfo<fs::path>& p) { return qvl::test::FixtureTestName(p.param); });

}  // namespace
