// Writes what the Linux build's icons hold for every lossless fixture in
// every mode: one line "FIXTURE MODE HASH16 HASH24 HASH32", the hashes of
// the straight RGBA that libpng reads back from each entry. The Windows
// tests compare their own icons with it (tests/data/expected/).
//
//     qvl-make-expected DATA-FOLDER SCRATCH-FOLDER > icon-pixels.txt

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/helper.h"
#include "tests/support/icon_reader.h"
#include "pixel_hash.h"

namespace fs = std::filesystem;

namespace {

bool EntryHash(const std::string& icon, const qvl::test::ReadEntry& entry, std::string& hash) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, icon.data() + entry.imageOffset, entry.bytesInRes)) return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
    hash = qvl::test::PixelHash(image.width, image.height, rgba.data());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: qvl-make-expected DATA-FOLDER SCRATCH-FOLDER\n", stderr);
        return 2;
    }
    const fs::path data = argv[1], scratch = argv[2];
    qvl::ImagingFactory factory;
    if (qvl::Failed(qvl::CreateImagingFactory(factory))) return 1;
    fs::create_directories(scratch);
    const std::vector<std::uint32_t> sizes(std::begin(qvl::test::kExpectedSizes), std::end(qvl::test::kExpectedSizes));
    for (const std::string& relative : qvl::test::ImageFixtures(data)) {
        if (!qvl::test::IsLossless(relative)) continue;
        const fs::path source = scratch / fs::path(relative).filename();
        fs::copy_file(data / relative, source, fs::copy_options::overwrite_existing);
        const std::wstring path = qvl::FromUtf8Escaped(source.string());
        for (std::int32_t mode = 0; mode < 4; ++mode) {
            try {
                qvl::SaveImageAsIcon(factory, path, sizes, mode);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s mode %d: %s\n", relative.c_str(), mode, e.what());
                return 1;
            }
            std::ifstream in(qvl::ToUtf8(qvl::IconPathFor(path)), std::ios::binary);
            const std::string icon((std::istreambuf_iterator<char>(in)), {});
            const auto parsed = qvl::test::ParseIcon(icon);
            std::string line = relative + " " + std::to_string(mode);
            for (const auto& entry : parsed.entries) {
                std::string hash;
                if (!EntryHash(icon, entry, hash)) {
                    std::fprintf(stderr, "%s mode %d: an entry does not read back\n", relative.c_str(), mode);
                    return 1;
                }
                line += " " + hash;
            }
            std::printf("%s\n", line.c_str());
        }
        fs::remove(qvl::IconPathFor(path));
        fs::remove(source);
    }
    return 0;
}
