#pragma once
// PNG sources of known straight pixels, written with the program's own
// encoder, for tests that need images of a given size and content.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/imaging/imaging.h"
#include "tests/support/failure_check.h"
#include "tests/support/scratch_dir.h"

namespace qvl::test {

using Rgba = std::array<int, 4>;

// Writes `path` as a w x h PNG of straight R, G, B, A pixels, row by row.
inline void WritePngSource(ImagingFactory& factory, const std::wstring& path, std::uint32_t w, std::uint32_t h,
                           const std::vector<Rgba>& pixels) {
    Bitmap image(w, h, PixelFormat::Bgra32);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        std::uint8_t* p = image.data() + i * 4;
        p[0] = static_cast<std::uint8_t>(pixels[i][2]);
        p[1] = static_cast<std::uint8_t>(pixels[i][1]);
        p[2] = static_cast<std::uint8_t>(pixels[i][0]);
        p[3] = static_cast<std::uint8_t>(pixels[i][3]);
    }
    std::shared_ptr<iFileStream> stream;
    ASSERT_TRUE(Succeeded(factory->createStream(stream)));
    std::wstring temporary;
    ASSERT_TRUE(Succeeded(stream->initializeTemporaryBeside(path, temporary)));
    std::shared_ptr<iBitmapEncoder> encoder;
    ASSERT_TRUE(Succeeded(factory->createPngEncoder(encoder)));
    ASSERT_TRUE(Succeeded(encoder->initialize(stream)));
    std::shared_ptr<iFrameEncode> frame;
    ASSERT_TRUE(Succeeded(encoder->createNewFrame(frame)));
    ASSERT_TRUE(Succeeded(frame->initialize()));
    PixelFormat format = PixelFormat::Bgra32;
    ASSERT_TRUE(Succeeded(frame->setPixelFormat(format)));
    ASSERT_TRUE(Succeeded(frame->setSize(w, h)));
    ASSERT_TRUE(Succeeded(frame->writeSource(image)));
    ASSERT_TRUE(Succeeded(frame->commit()));
    ASSERT_TRUE(Succeeded(encoder->commit()));
    ASSERT_TRUE(Succeeded(stream->commit()));
    ASSERT_TRUE(Succeeded(factory->replaceFile(temporary, path)));
}

// A scratch folder with the program's imaging factory, for tests that write
// PNG sources there.
class SourceDir : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_TRUE(Succeeded(CreateImagingFactory(factory_)));
    }
    // The PNG `name` in the folder, of straight R, G, B, A pixels, row by row.
    void Source(const std::string& name, std::uint32_t w, std::uint32_t h, const std::vector<Rgba>& pixels) {
        WritePngSource(factory_, W(dir_ / name), w, h, pixels);
    }

    ImagingFactory factory_;
};

}  // namespace qvl::test
