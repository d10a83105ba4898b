// The icon writer on arbitrary bytes, in a private folder (on tmpfs when
// there is one). A conversion that succeeds must leave a well-formed icon:
// the directory's count, payloads back to back up to the file's end, each a
// PNG of its entry's size that our decoder reads. One that fails must keep
// the older icon byte for byte. Either way nothing else is left behind.
// Frames give at most kCappedPixels rows' worth (see capped_factory.h); a
// conversion stopped there is checked like any failed one.

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/helper.h"
#include "capped_factory.h"
#include "fuzz_message.h"
#include "fuzz_util.h"
#include "tests/support/icon_reader.h"

namespace {

namespace fs = std::filesystem;

const char kOlderIcon[] = "an older icon, which a failure must keep";

struct Folder {
    std::string path;
    Folder() {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/qvl-fuzz-icon-XXXXXX";
        qvl::fuzz::Require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void WriteAll(const std::string& name, const void* data, std::size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    qvl::fuzz::Require(static_cast<bool>(out), "could not write the input");
}

std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    qvl::fuzz::Require(d != nullptr, "opendir failed");
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

void CheckIcon(const std::string& bytes, const std::vector<std::uint32_t>& sizes) {
    using qvl::fuzz::Require;
    const qvl::test::ReadIcon icon = qvl::test::ParseIcon(bytes);
    Require(icon.ok, "icon does not parse");
    Require(icon.reserved == 0 && icon.type == 1, "icon header is not an icon's");
    Require(icon.count == sizes.size() && icon.entries.size() == sizes.size(), "icon holds another count");
    std::uint64_t offset = 6 + 16 * std::uint64_t{icon.count};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const qvl::test::ReadEntry& e = icon.entries[i];
        const unsigned stored = sizes[i] == 256 ? 0 : sizes[i];
        Require(e.width == stored && e.height == stored, "entry of another size");
        Require(e.colorCount == 0 && e.reserved == 0 && e.planes == 1 && e.bitCount == 32, "entry fields");
        Require(e.imageOffset == offset, "payloads are not back to back");
        offset += e.bytesInRes;
        Require(e.isPng && e.pngWidth == sizes[i] && e.pngHeight == sizes[i], "payload is not a PNG of its size");
        Require(e.bitDepth == 8 && e.colorType == 6, "payload is not 8-bit RGBA");

        auto payload = std::make_shared<std::vector<std::uint8_t>>(bytes.begin() + e.imageOffset,
                                                                   bytes.begin() + e.imageOffset + e.bytesInRes);
        std::shared_ptr<qvl::iBitmapSource> frame;
        Require(qvl::Succeeded(qvl::native::OpenPngFrame(qvl::native::ByteSpan(payload->data(), payload->size()),
                                                         payload, frame)),
                "payload does not open as PNG");
        qvl::Bitmap pixels(sizes[i], sizes[i], qvl::PixelFormat::Pbgra32);
        Require(qvl::Succeeded(frame->copyNextRows(sizes[i], pixels.data(), pixels.stride())),
                "payload rows do not decode");
    }
    Require(offset == bytes.size(), "the file does not end with the last payload");
}

const std::vector<std::uint32_t> kSizeSets[] = {{16, 24, 32}, {1, 256}, {48}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto capped = [] {
        qvl::ImagingFactory real;
        qvl::fuzz::Require(qvl::Succeeded(qvl::CreateImagingFactory(real)), "no factory");
        return std::make_shared<qvl::fuzz::CappedFactory>(real);
    }();
    static qvl::ImagingFactory factory = capped;
    capped->reset();
    static const Folder folder;
    const std::string source = folder.path + "/in.img";
    const std::string target = folder.path + "/in.ico";

    qvl::fuzz::Choices choose(data, size);
    const auto& sizes = kSizeSets[choose.next(3)];
    const auto mode = static_cast<std::int32_t>(choose.next(4));
    const bool older = choose.next(2) == 0;

    WriteAll(source, data, size);
    if (older) {
        WriteAll(target, kOlderIcon, sizeof kOlderIcon);
    } else {
        ::unlink(target.c_str());
    }

    bool converted = true;
    try {
        qvl::SaveImageAsIcon(factory, std::wstring(source.begin(), source.end()),
                             std::span<const std::uint32_t>(sizes), mode);
    } catch (const std::runtime_error& e) {
        converted = false;
        qvl::fuzz::CheckFailureMessage(e.what(), "qvl::LoadBitmapFromFile",
                                       capped->capped() ? qvl::fuzz::kCapped : qvl::status::ok);
    }

    const std::vector<std::string> names = Entries(folder.path);
    if (converted) {
        CheckIcon(ReadAll(target), sizes);
        qvl::fuzz::Require(names.size() == 2, "a conversion left something behind");
    } else if (older) {
        qvl::fuzz::Require(ReadAll(target) == std::string(kOlderIcon, sizeof kOlderIcon), "the older icon changed");
        qvl::fuzz::Require(names.size() == 2, "a failed conversion left something behind");
    } else {
        qvl::fuzz::Require(names.size() == 1, "a failed conversion left a file");
    }
    return 0;
}
