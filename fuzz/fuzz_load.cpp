// The whole loading path on arbitrary bytes: the factory picks a decoder by
// content, the frame is converted, and every size is scaled in one pass,
// exactly as the icon writer asks for it. The bytes reach the factory as a
// file in memory (a memfd named through /proc), so no disk is involved.
// Frames give at most kCappedPixels rows' worth (see capped_factory.h).

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/helper.h"
#include "capped_factory.h"
#include "fuzz_message.h"
#include "fuzz_util.h"

namespace {

struct MemoryFile {
    int fd = -1;
    std::wstring path;
    MemoryFile() {
        fd = ::memfd_create("qvl-fuzz-load", MFD_CLOEXEC);
        qvl::fuzz::Require(fd >= 0, "memfd_create failed");
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        path.assign(name.begin(), name.end());
    }
    void fill(const std::uint8_t* data, std::size_t size) const {
        qvl::fuzz::Require(::ftruncate(fd, 0) == 0, "ftruncate failed");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            qvl::fuzz::Require(n > 0, "pwrite failed");
            done += static_cast<std::size_t>(n);
        }
    }
};

// The sizes the product asks for: the menu's three, one pixel, the largest.
const std::vector<qvl::ScaleSize> kSizeSets[] = {
    {{16, 16}, {24, 24}, {32, 32}},
    {{1, 1}},
    {{256, 256}},
    {{32, 32}, {48, 48}, {256, 256}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto capped = [] {
        qvl::ImagingFactory real;
        qvl::fuzz::Require(qvl::Succeeded(qvl::CreateImagingFactory(real)), "no factory");
        return std::make_shared<qvl::fuzz::CappedFactory>(real);
    }();
    static qvl::ImagingFactory factory = capped;
    capped->reset();
    static const MemoryFile file;
    file.fill(data, size);

    qvl::fuzz::Choices choose(data, size);
    const auto& sizes = kSizeSets[choose.next(4)];
    const auto mode = static_cast<std::int32_t>(choose.next(4));
    const qvl::PixelFormat format = choose.next(4) == 0 ? qvl::PixelFormat::Bgra32 : qvl::PixelFormat::Pbgra32;

    std::vector<qvl::Bitmap> bitmaps;
    try {
        bitmaps = qvl::LoadBitmapFromFile(factory, file.path, sizes, &format, mode);
    } catch (const std::runtime_error& e) {
        qvl::fuzz::CheckFailureMessage(e.what(), "qvl::LoadBitmapFromFile",
                                       capped->capped() ? qvl::fuzz::kCapped : qvl::status::ok);
        return 0;
    }
    qvl::fuzz::Require(bitmaps.size() == sizes.size(), "one bitmap a size");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const qvl::Bitmap& b = bitmaps[i];
        qvl::fuzz::Require(b.width() == sizes[i].width && b.height() == sizes[i].height, "bitmap of another size");
        qvl::fuzz::Require(b.format() == format, "bitmap of another format");
        qvl::fuzz::Require(b.byteSize() == b.stride() * b.height(), "bitmap buffer of the wrong length");
        if (format == qvl::PixelFormat::Pbgra32)
            for (std::uint32_t y = 0; y < b.height(); ++y)
                qvl::fuzz::RequirePremultiplied(b.row(y), b.width(), "scaled colour above alpha");
    }
    return 0;
}
