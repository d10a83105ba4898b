// The tag reader on arbitrary bytes, then the frame turned upright as a
// fuzzed tag says: what it reports stays within its bounds, and every turn
// reads and writes inside its frames.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/imaging/bitmap.h"
#include "engine/imaging/imaging.h"
#include "engine/imaging/sourcetags.h"
#include "engine/imaging/upright.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qvl::SourceTags tags = qvl::ReadSourceTags({data, size});
    const auto orientation = static_cast<unsigned>(tags.orientation);
    if (orientation < 1 || orientation > 8) std::abort();
    if (tags.iccProfile.size() > qvl::kMaxIccProfileBytes) std::abort();
    if (!tags.iccProfile.empty() && tags.iccProfile.size() < 128) std::abort();

    // A small frame of the input's first bytes, turned as its tag says.
    if (size < 2) return 0;
    const std::uint32_t w = 1 + data[0] % 13, h = 1 + data[1] % 11;
    qvl::Bitmap frame(w, h, qvl::PixelFormat::Bgra32);
    for (std::size_t i = 0; i < frame.byteSize(); ++i) frame.data()[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto shown = qvl::Upright(std::make_shared<qvl::BitmapRowSource>(frame), tags.orientation);
    std::uint32_t sw = 0, sh = 0;
    shown->getSize(sw, sh);
    if (sw * sh != w * h) std::abort();
    qvl::Bitmap out(sw, sh, qvl::PixelFormat::Bgra32);
    for (std::uint32_t y = 0; y < sh;) {
        const std::uint32_t n = 1 + y % 4 < sh - y ? 1 + y % 4 : sh - y;
        if (qvl::Failed(shown->copyNextRows(n, out.row(y), out.stride()))) std::abort();
        y += n;
    }
    return 0;
}
