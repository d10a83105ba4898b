// Our DDS decoder alone: each file's frame decoded from its bytes in memory,
// rows pulled in bands as the pipeline pulls them, best of 30, beside a copy
// of the file's bytes. Prints a hash of the pixels, so two builds can be
// shown to give the same ones.
//
//   build/linux/bench/qvl-bench-dds FILE.dds...

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/imaging/native/codecs.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                 std::istreambuf_iterator<char>());
        std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
        double best = 1e9, copy = 1e9;
        std::vector<std::uint8_t> copied(bytes->size());
        for (int run = 0; run < 30; ++run) {
            std::shared_ptr<qvl::iBitmapSource> frame;
            if (qvl::Failed(qvl::native::OpenDdsFrame({bytes->data(), bytes->size()}, bytes, frame))) {
                std::fprintf(stderr, "%s: not a DDS we decode\n", argv[a]);
                return 1;
            }
            std::uint32_t w = 0, h = 0;
            frame->getSize(w, h);
            std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4u);
            auto start = std::chrono::steady_clock::now();
            for (std::uint32_t y = 0; y < h; y += 16)
                if (qvl::Failed(frame->copyNextRows(h - y < 16 ? h - y : 16, pixels.data() + std::size_t{y} * w * 4u, w * 4u)))
                    return 1;
            best = std::min(best, Seconds(start));
            start = std::chrono::steady_clock::now();
            std::memcpy(copied.data(), bytes->data(), bytes->size());
            copy = std::min(copy, Seconds(start));
            if (run == 0)
                for (std::uint8_t b : pixels) hash = (hash ^ b) * 1099511628211ull;
        }
        std::printf("%-40s decode %8.3f ms   copy of the file %7.3f ms   pixels %016llx\n", argv[a], best * 1e3,
                    copy * 1e3, static_cast<unsigned long long>(hash));
    }
    return 0;
}
