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
#include "engine/imaging/pngentry.h"
#include "foundation/textcodec.h"
#include "tests/support/icon_reader.h"
#include "intake/filter.h"
#include "tests/support/scratch_dir.h"

namespace {

// What a batch with the default settings writes.
const std::vector<std::uint32_t> kDefaultSizes = qvl::IconSizesOf(qvl::ConversionSettings().iconSizeFlags);

namespace fs = std::filesystem;

std::vector<fs::path> ImageFixtures() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(QVL_TEST_DATA)) {
        if (!entry.is_regular_file()) continue;
        const std::wstring name = qvl::FromUtf8Escaped(entry.path().string());
        if (qvl::CanAcceptFiles({name})) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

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

// An entry above 32 px is written by our own encoder, not libpng's: its
// bytes differ, its pixels must not. Both encodings of each fixture's
// entries, in every mode, decode to the same pixels (35 px leaves the
// filters a tail after their sixteen-byte steps).
class MemoryStream final : public qvl::iStream {
public:
    std::vector<std::uint8_t> bytes;
    qvl::HRESULT write(const void* data, std::size_t size) override {
        bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return qvl::status::ok;
    }
    qvl::HRESULT seek(std::int64_t, qvl::SeekOrigin, std::uint64_t*) override { return qvl::status::notImplemented; }
    qvl::HRESULT setSize(std::uint64_t) override { return qvl::status::notImplemented; }
};

std::vector<std::uint8_t> DecodedPng(const std::vector<std::uint8_t>& png) {
    auto payload = std::make_shared<std::vector<std::uint8_t>>(png);
    std::shared_ptr<qvl::iBitmapSource> frame;
    if (qvl::Failed(qvl::native::OpenPngFrame(qvl::native::ByteSpan(payload->data(), payload->size()), payload, frame)))
        return {};
    std::uint32_t w = 0, h = 0;
    frame->getSize(w, h);
    qvl::Bitmap pixels(w, h, qvl::PixelFormat::Bgra32);
    if (qvl::Failed(frame->copyNextRows(h, pixels.data(), pixels.stride()))) return {};
    return {pixels.data(), pixels.data() + pixels.byteSize()};
}

TEST_P(EveryFixture, LargeEntriesDecodeAlikeFromEitherEncoder) {
    qvl::ImagingFactory factory;
    ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
    const std::wstring path = qvl::FromUtf8Escaped(GetParam().string());
    const qvl::PixelFormat format = qvl::PixelFormat::Pbgra32;
    const qvl::ScaleSize sizes[] = {{35, 35}, {48, 48}, {256, 256}};
    for (std::int32_t mode = 0; mode < 4; ++mode) {
        std::vector<qvl::Bitmap> entries;
        ASSERT_NO_THROW(entries = qvl::LoadBitmapFromFile(factory, path, sizes, &format, mode)) << "mode " << mode;
        for (const qvl::Bitmap& entry : entries) {
            MemoryStream usual, large;
            ASSERT_EQ(qvl::native::EncodePngEntry(usual, entry, qvl::native::kZlibDefault), qvl::status::ok);
            ASSERT_EQ(qvl::EncodePngDeflated(large, entry, qvl::kEntryDeflateLevel), qvl::status::ok);
            const auto pixels = DecodedPng(usual.bytes);
            ASSERT_EQ(pixels.size(), std::size_t{entry.width()} * entry.height() * 4u);
            EXPECT_TRUE(DecodedPng(large.bytes) == pixels) << "mode " << mode << ", " << entry.width() << " px";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture, ::testing::ValuesIn(ImageFixtures()),
                         [](const ::testing::TestParamInfo<fs::path>& p) {
                             std::string name = p.param.parent_path().filename().string() + "_" +
                                                p.param.filename().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
