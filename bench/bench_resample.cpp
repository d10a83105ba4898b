// Times the resampler on the cases an icon conversion meets: a large photo
// shrunk to the three icon sizes in one pass, a mid-size and a small source,
// an enlargement, and very wide or very tall sources (which take the two
// passes in different orders). Prints the median of several runs
// per case and mode, with the source throughput, beside the time it takes
// just to copy the source once (the floor any scaler pays).
//
// Built as the CMake target qvl-bench-resample; run it from the build tree
// (optionally with part of a case name, e.g. "2048x1536").

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/resample.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    std::uint32_t width, height;
    std::vector<qvl::ScaleSize> targets;
    int runs;
};

std::vector<std::uint8_t> Noise(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4u);
    std::uint32_t seed = 1;
    for (std::size_t k = 0; k < px.size(); k += 4) {
        seed = seed * 1664525u + 1013904223u;
        const auto a = static_cast<std::uint8_t>(seed >> 24);
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1664525u + 1013904223u;
            px[k + c] = static_cast<std::uint8_t>((seed >> 24) * a / 255u);
        }
        px[k + 3] = a;
    }
    return px;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rows arrive in bands, as a decoder hands them over.
constexpr std::uint32_t kBand = 16;

double TimeResample(const Case& c, const std::vector<std::uint8_t>& src, int mode, std::uint64_t& check) {
    const auto t0 = Clock::now();
    std::unique_ptr<qvl::Resampler> r;
    if (qvl::Failed(qvl::Resampler::create(c.width, c.height, c.targets, mode, r))) std::abort();
    const std::size_t stride = std::size_t{c.width} * 4u;
    for (std::uint32_t y = 0; y < c.height; y += kBand) {
        const std::uint32_t n = std::min(kBand, c.height - y);
        if (qvl::Failed(r->pushRows(src.data() + y * stride, n, stride))) std::abort();
    }
    std::vector<qvl::Bitmap> out;
    if (qvl::Failed(r->finish(out))) std::abort();
    const auto t1 = Clock::now();
    for (const auto& b : out) check += b.data()[b.byteSize() / 2];
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double TimeCopy(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst, std::uint64_t& check) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), src.size());
    const auto t1 = Clock::now();
    check += dst[dst.size() / 2];
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

// An argument limits the run to the cases whose name contains it.
int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    const std::vector<qvl::ScaleSize> icon = {{32, 32}, {24, 24}, {16, 16}};
    const Case cases[] = {
        {"4096x4096 -> 32,24,16", 4096, 4096, icon, 9},
        {"2048x1536 -> 32,24,16", 2048, 1536, icon, 21},
        {"1024x1024 -> 32,24,16", 1024, 1024, icon, 21},
        {"512x512 -> 32,24,16", 512, 512, icon, 51},
        {"256x256 -> 32,24,16", 256, 256, icon, 51},
        {"4096x4096 -> 256", 4096, 4096, {{256, 256}}, 9},
        {"2048x1536 -> 256,48", 2048, 1536, {{256, 256}, {48, 48}}, 21},
        {"16x16 -> 256", 16, 16, {{256, 256}}, 51},
        {"4096x16 -> 256", 4096, 16, {{256, 256}}, 21},
        {"65535x256 -> 32,24,16", 65535, 256, icon, 9},
        {"32x4096 -> 32,24,16", 32, 4096, icon, 21},
    };
    const char* const modes[] = {"nearest", "bilinear", "bicubic", "fant"};
    std::uint64_t check = 0;
    std::printf("%-24s %-9s %10s %10s %8s\n", "case", "mode", "median ms", "Mpx/s", "x copy");
    for (const Case& c : cases) {
        if (only != nullptr && std::strstr(c.name, only) == nullptr) continue;
        const auto src = Noise(c.width, c.height);
        std::vector<std::uint8_t> copy(src.size());
        std::vector<double> copies;
        for (int k = 0; k < c.runs; ++k) copies.push_back(TimeCopy(src, copy, check));
        const double floor = Median(copies);
        const double mpx = static_cast<double>(c.width) * c.height / 1e6;
        std::printf("%-24s %-9s %10.3f %10.1f\n", c.name, "copy", floor, mpx / (floor / 1e3));
        for (int mode = 0; mode < 4; ++mode) {
            std::vector<double> times;
            for (int k = 0; k < c.runs; ++k) times.push_back(TimeResample(c, src, mode, check));
            const double t = Median(times);
            std::printf("%-24s %-9s %10.3f %10.1f %8.1f\n", c.name, modes[mode], t, mpx / (t / 1e3), t / floor);
        }
    }
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(check));
    return 0;
}
