// The PNG entries of icons above 32 px: by libpng at its default zlib level
// (6, what the default sizes get) and at each level 1 to 9, with its filters
// and strategy, and by our own encoder over libdeflate at each of its levels
// 1 to 12 ("ld N", the same filters): the total bytes and time of each over
// the files given, each file's entries at 40, 48, 64, 96 and 256 px in
// bicubic, encoded best of 5. What the icons get is the row marked "*".
//
//   build/linux/bench/qvl-bench-png-entries FILE...

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <algorithm>
#include <cstdlib>

#include "engine/helper.h"
#include "engine/imaging/native/codecs.h"
#include "engine/imaging/pngentry.h"
#include "foundation/textcodec.h"

namespace {

class CountingStream final : public qvl::iStream {
public:
    std::size_t bytes = 0;
    qvl::HRESULT write(const void*, std::size_t size) override {
        bytes += size;
        return qvl::status::ok;
    }
    qvl::HRESULT seek(std::int64_t, qvl::SeekOrigin, std::uint64_t*) override { return qvl::status::notImplemented; }
    qvl::HRESULT setSize(std::uint64_t) override { return qvl::status::notImplemented; }
};

struct Total {
    double seconds = 0;
    std::size_t bytes = 0;
};

// Best of 5 for one entry.
void Encode(const qvl::Bitmap& entry, int level, Total& total, bool deflated = false) {
    double best = 1e9;
    std::size_t bytes = 0;
    for (int run = 0; run < 5; ++run) {
        CountingStream stream;
        const auto start = std::chrono::steady_clock::now();
        if (qvl::Failed(deflated ? qvl::EncodePngDeflated(stream, entry, level)
                                 : qvl::native::EncodePngEntry(stream, entry, level)))
            std::exit(1);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes = stream.bytes;
    }
    total.seconds += best;
    total.bytes += bytes;
}

}  // namespace

int main(int argc, char** argv) {
    qvl::ImagingFactory factory;
    if (qvl::Failed(qvl::CreateImagingFactory(factory))) return 1;
    const qvl::ScaleSize sizes[] = {{40, 40}, {48, 48}, {64, 64}, {96, 96}, {256, 256}};
    const qvl::PixelFormat format = qvl::PixelFormat::Pbgra32;
    Total usual, bySize;
    Total levels[10];
    Total deflatedLevels[13];
    int entries = 0;
    for (int a = 1; a < argc; ++a) {
        std::vector<qvl::Bitmap> bitmaps;
        try {
            bitmaps = qvl::LoadBitmapFromFile(factory, qvl::FromUtf8Escaped(argv[a]), sizes, &format, 2);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[a], e.what());
            continue;
        }
        for (const qvl::Bitmap& entry : bitmaps) {
            ++entries;
            Encode(entry, qvl::native::kZlibDefault, usual);
            Encode(entry, qvl::kEntryDeflateLevel, bySize, true);
            for (int level = 1; level <= 9; ++level) Encode(entry, level, levels[level]);
            for (int level = 1; level <= 12; ++level) Encode(entry, level, deflatedLevels[level], true);
        }
    }
    std::printf("%d entries from %d files\n", entries, argc - 1);
    std::printf("%-10s %12s %10s %8s %8s\n", "zlib level", "bytes", "ms", "size", "time");
    const auto row = [&](const char* name, const Total& t) {
        std::printf("%-10s %12zu %10.1f %8.3f %8.2f\n", name, t.bytes, t.seconds * 1e3,
                    static_cast<double>(t.bytes) / static_cast<double>(usual.bytes), t.seconds / usual.seconds);
    };
    row("default", usual);
    for (int level = 1; level <= 9; ++level) row(std::to_string(level).c_str(), levels[level]);
    row("*", bySize);
    for (int level = 1; level <= 12; ++level) row(("ld " + std::to_string(level)).c_str(), deflatedLevels[level]);
    return 0;
}
