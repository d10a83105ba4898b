#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/resample.h"
#include "engine/resample/filters.h"
#include "engine/resample/kernels.h"

namespace {

using qvl::Bitmap;
using qvl::HRESULT;
using qvl::PixelFormat;
using qvl::Resampler;
using qvl::ScaleSize;
namespace status = qvl::status;

constexpr int kNearest = 0, kLinear = 1, kCubic = 2, kFant = 3;
const char* const kModeNames[] = {"Nearest", "Linear", "Cubic", "Fant"};

// Straight B, G, R, A.
struct Px {
    std::uint8_t b, g, r, a;
    bool operator==(const Px&) const = default;
};

void PrintTo(const Px& p, std::ostream* os) {
    *os << "{" << int{p.b} << "," << int{p.g} << "," << int{p.r} << "," << int{p.a} << "}";
}

Px At(const Bitmap& bitmap, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = bitmap.row(y) + std::size_t{x} * 4u;
    return {p[0], p[1], p[2], p[3]};
}

Bitmap Make(std::uint32_t w, std::uint32_t h, const std::function<Px(std::uint32_t, std::uint32_t)>& pixel) {
    Bitmap bitmap(w, h, PixelFormat::Bgra32);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const Px p = pixel(x, y);
            std::uint8_t* d = bitmap.row(y) + std::size_t{x} * 4u;
            d[0] = p.b; d[1] = p.g; d[2] = p.r; d[3] = p.a;
        }
    return bitmap;
}

Px Grey(std::uint8_t v) { return {v, v, v, 255}; }

// Deterministic straight noise, a quarter of it opaque, a quarter fully
// transparent; those keep no colour unless `clean` is false.
Bitmap Noise(std::uint32_t w, std::uint32_t h, bool clean = true) {
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    return Make(w, h, [&](std::uint32_t, std::uint32_t) {
        const std::uint8_t pick = next() % 4u;
        const std::uint8_t a = pick == 0 ? 0 : pick == 1 ? 255 : next();
        if (a == 0 && clean) return Px{0, 0, 0, 0};
        return Px{next(), next(), next(), a};
    });
}

// Scales `source` to `sizes`, feeding `rowsPerPush` rows at a time, `pad`
// garbage bytes after each row.
HRESULT Scale(const Bitmap& source, const std::vector<ScaleSize>& sizes, int mode, std::vector<Bitmap>& out,
              std::uint32_t rowsPerPush = std::numeric_limits<std::uint32_t>::max(), std::size_t pad = 0) {
    std::unique_ptr<Resampler> r;
    HRESULT hr = Resampler::create(source.width(), source.height(), sizes, mode, r);
    if (qvl::Failed(hr)) return hr;
    const std::size_t stride = source.stride() + pad;
    std::vector<std::uint8_t> padded(stride * source.height(), 0xEE);
    for (std::uint32_t y = 0; y < source.height(); ++y)
        std::copy(source.row(y), source.row(y) + source.stride(), padded.data() + y * stride);
    for (std::uint32_t y = 0; y < source.height();) {
        const std::uint32_t n = std::min(rowsPerPush, source.height() - y);
        hr = r->pushRows(padded.data() + y * stride, n, stride);
        if (qvl::Failed(hr)) return hr;
        y += n;
    }
    return r->finish(out);
}

// As Scale, but every band goes through one buffer that is scribbled over
// after each call, as a decoder reuses its band: rows must be used or copied
// before pushRows returns.
HRESULT ScaleThroughBand(const Bitmap& source, const std::vector<ScaleSize>& sizes, int mode,
                         std::vector<Bitmap>& out, std::uint32_t rowsPerPush, std::size_t pad) {
    std::unique_ptr<Resampler> r;
    HRESULT hr = Resampler::create(source.width(), source.height(), sizes, mode, r);
    if (qvl::Failed(hr)) return hr;
    const std::size_t stride = source.stride() + pad;
    std::vector<std::uint8_t> band(stride * rowsPerPush);
    for (std::uint32_t y = 0; y < source.height();) {
        const std::uint32_t n = std::min(rowsPerPush, source.height() - y);
        for (std::uint32_t k = 0; k < n; ++k)
            std::copy(source.row(y + k), source.row(y + k) + source.stride(), band.data() + k * stride);
        hr = r->pushRows(band.data(), n, stride);
        if (qvl::Failed(hr)) return hr;
        std::fill(band.begin(), band.end(), std::uint8_t{0xEE});
        y += n;
    }
    return r->finish(out);
}

Bitmap ScaleOne(const Bitmap& source, std::uint32_t w, std::uint32_t h, int mode) {
    std::vector<Bitmap> out;
    const HRESULT hr = Scale(source, {{w, h}}, mode, out);
    EXPECT_EQ(hr, status::ok);
    if (hr != status::ok || out.size() != 1) return Bitmap();
    EXPECT_EQ(out[0].width(), w);
    EXPECT_EQ(out[0].height(), h);
    EXPECT_EQ(out[0].format(), PixelFormat::Bgra32);
    return std::move(out[0]);
}

bool SameBytes(const Bitmap& a, const Bitmap& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.data(), a.data() + a.byteSize(), b.data(), b.data() + b.byteSize());
}

// --- A uniform image stays exactly uniform --------------------------------

struct Sizes {
    std::uint32_t sw, sh, dw, dh;
};

void PrintTo(const Sizes& s, std::ostream* os) { *os << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh; }

class Uniform : public ::testing::TestWithParam<std::tuple<int, Sizes>> {};

TEST_P(Uniform, StaysExactlyUniform) {
    const auto [mode, s] = GetParam();
    const Px colours[] = {{10, 200, 77, 255}, {64, 32, 100, 128}, {1, 2, 3, 4},
                          {255, 255, 255, 255}, {0, 0, 0, 0}, {0, 0, 1, 1}};
    for (const Px c : colours) {
        const Bitmap out = ScaleOne(Make(s.sw, s.sh, [c](auto, auto) { return c; }), s.dw, s.dh, mode);
        ASSERT_EQ(out.width(), s.dw);
        for (std::uint32_t y = 0; y < s.dh; ++y)
            for (std::uint32_t x = 0; x < s.dw; ++x)
                ASSERT_EQ(At(out, x, y), c) << "at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndSizes, Uniform,
    ::testing::Combine(::testing::Values(kNearest, kLinear, kCubic, kFant),
                       ::testing::Values(Sizes{300, 200, 16, 16}, Sizes{200, 300, 32, 24}, Sizes{7, 5, 32, 24},
                                         Sizes{40, 3, 16, 256}, Sizes{3, 40, 256, 16}, Sizes{1, 1, 256, 256},
                                         Sizes{1, 1, 16, 24}, Sizes{16, 16, 16, 16}, Sizes{5, 5, 3, 7},
                                         Sizes{65535, 2, 16, 16}, Sizes{2, 6000, 1, 24})),
    [](const auto& tp) {
        const Sizes s = std::get<1>(tp.param);
        return std::string(kModeNames[std::get<0>(tp.param)]) + "_" + std::to_string(s.sw) + "x" +
               std::to_string(s.sh) + "_to_" + std::to_string(s.dw) + "x" + std::to_string(s.dh);
    });

// --- Weights on known examples --------------------------------------------

struct Example {
    const char* name;
    int mode;
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> expected;
};

// Worked by hand from the definitions (centres at (i + 0.5) * S / D, edge
// pixels replicated, weights normalised).
const Example kExamples[] = {
    // Fant covers [0, 1.5) and [1.5, 3): (p0 + p1/2) / 1.5, (p1/2 + p2) / 1.5.
    {"Fant3to2", kFant, {30, 90, 150}, {50, 130}},
    {"Fant5to2", kFant, {10, 20, 30, 40, 50}, {18, 42}},
    {"FantImpulse8to2", kFant, {0, 0, 0, 255, 0, 0, 0, 0}, {64, 0}},
    // Enlarging, fant is the triangle: 0.75/0.25 blends, edges replicated.
    {"Fant2to4", kFant, {0, 200}, {0, 50, 150, 200}},
    {"Linear2to4", kLinear, {0, 200}, {0, 50, 150, 200}},
    // Catmull-Rom at offsets 0.25/0.75: -14.06 clamps to 0, 214.06 stays.
    {"Cubic2to4", kCubic, {0, 200}, {0, 41, 159, 214}},
    // Shrinking widens the kernel by 4: pixel 3 reaches both targets
    // (plain 2-tap bilinear would give 0 at target 0).
    {"LinearImpulse8to2", kLinear, {0, 0, 0, 255, 0, 0, 0, 0}, {40, 24}},
    {"CubicImpulse8to2", kCubic, {0, 0, 0, 255, 0, 0, 0, 0}, {46, 25}},
    // Same size is the identity in every filtering mode.
    {"LinearSameSize", kLinear, {9, 200, 3, 77, 255}, {9, 200, 3, 77, 255}},
    {"CubicSameSize", kCubic, {9, 200, 3, 77, 255}, {9, 200, 3, 77, 255}},
    {"FantSameSize", kFant, {9, 200, 3, 77, 255}, {9, 200, 3, 77, 255}},
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

class Weights : public ::testing::TestWithParam<Example> {};

TEST_P(Weights, AlongEachAxis) {
    const Example& e = GetParam();
    const auto n = static_cast<std::uint32_t>(e.source.size());
    const auto m = static_cast<std::uint32_t>(e.expected.size());
    const Bitmap row = ScaleOne(Make(n, 1, [&](auto x, auto) { return Grey(e.source[x]); }), m, 1, e.mode);
    const Bitmap column = ScaleOne(Make(1, n, [&](auto, auto y) { return Grey(e.source[y]); }), 1, m, e.mode);
    ASSERT_EQ(row.width(), m);
    ASSERT_EQ(column.height(), m);
    for (std::uint32_t i = 0; i < m; ++i) {
        EXPECT_EQ(At(row, i, 0), Grey(e.expected[i])) << "column " << i;
        EXPECT_EQ(At(column, 0, i), Grey(e.expected[i])) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, Weights, ::testing::ValuesIn(kExamples),
                         [](const auto& tp) { return std::string(tp.param.name); });

// --- Nearest neighbor picks the pixel under each centre -------------------

struct Picks {
    std::uint32_t source;
    std::vector<std::uint32_t> picked;
};

void PrintTo(const Picks& p, std::ostream* os) { *os << p.source << " to " << p.picked.size(); }

class Nearest : public ::testing::TestWithParam<Picks> {};

TEST_P(Nearest, PicksTheCentres) {
    const Picks& c = GetParam();
    const auto d = static_cast<std::uint32_t>(c.picked.size());
    // Each pixel names its own column and row.
    auto label = [](std::uint32_t x, std::uint32_t y) {
        return Px{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, 255};
    };
    const Bitmap out = ScaleOne(Make(c.source, c.source, label), d, d, kNearest);
    ASSERT_EQ(out.width(), d);
    for (std::uint32_t y = 0; y < d; ++y)
        for (std::uint32_t x = 0; x < d; ++x)
            EXPECT_EQ(At(out, x, y), label(c.picked[x], c.picked[y])) << "at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, Nearest,
                         ::testing::Values(Picks{4, {1, 3}}, Picks{3, {0, 2}}, Picks{2, {0, 0, 1, 1}},
                                           Picks{5, {0, 2, 4}}, Picks{3, {0, 0, 1, 1, 1, 2, 2}},
                                           Picks{1, {0, 0, 0}}, Picks{200, {100}}));

// --- Checkerboard at 2:1 ---------------------------------------------------

TEST(Checkerboard, FantGivesTheMeanEverywhere) {
    const Bitmap board = Make(32, 32, [](auto x, auto y) { return Grey((x + y) % 2 ? 255 : 0); });
    const Bitmap out = ScaleOne(board, 16, 16, kFant);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            const Px p = At(out, x, y);
            EXPECT_TRUE(p == Grey(127) || p == Grey(128)) << "at " << x << "," << y;
        }
}

// The triangle spans 4 source pixels (weights 1, 3, 3, 1). Along an edge the
// replicated edge pixel tips one axis to 5/8 of one parity, but the other axis
// stays balanced, so only the corners leave the mean: 2 * 5/8 * 3/8 of white
// (120) where the corner pixel is black, 5/8 * 5/8 + 3/8 * 3/8 (135) where white.
TEST(Checkerboard, LinearGivesTheMeanAwayFromTheCorners) {
    const Bitmap board = Make(32, 32, [](auto x, auto y) { return Grey((x + y) % 2 ? 255 : 0); });
    const Bitmap out = ScaleOne(board, 16, 16, kLinear);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            const bool cornerX = x == 0 || x == 15, cornerY = y == 0 || y == 15;
            const Px p = At(out, x, y);
            if (cornerX && cornerY)
                EXPECT_EQ(p, Grey(x == y ? 120 : 135)) << "at " << x << "," << y;
            else
                EXPECT_TRUE(p == Grey(127) || p == Grey(128)) << "at " << x << "," << y;
        }
}

// Alternate black and white columns, 1024 -> 16: every filtering mode must
// average the 64 columns under each target (nearest neighbor would land on
// black every time). Targets whose kernel reaches past the edge (one column
// for the triangle, two for the wider cubic) also weigh the replicated edge
// pixel, so only the others are exactly the mean.
TEST(Shrinking, FineStripesDoNotAlias) {
    const Bitmap stripes = Make(1024, 4, [](auto x, auto) { return Grey(x % 2 ? 255 : 0); });
    for (const auto& [mode, edge] : {std::pair{kLinear, 1u}, std::pair{kCubic, 2u}, std::pair{kFant, 0u}}) {
        const Bitmap out = ScaleOne(stripes, 16, 4, mode);
        for (std::uint32_t y = 0; y < out.height(); ++y)
            for (std::uint32_t x = edge; x < 16u - edge; ++x) {
                const Px p = At(out, x, y);
                EXPECT_TRUE(p == Grey(127) || p == Grey(128)) << kModeNames[mode] << " at " << x << "," << y;
            }
    }
}

// --- Filtering with alpha --------------------------------------------------

TEST(Alpha, RedDiscKeepsPureRedEdges) {
    const Bitmap disc = Make(64, 64, [](auto x, auto y) {
        const double dx = x + 0.5 - 32.0, dy = y + 0.5 - 32.0;
        return dx * dx + dy * dy <= 20.0 * 20.0 ? Px{0, 0, 255, 255} : Px{0, 0, 0, 0};
    });
    for (int mode : {kLinear, kCubic, kFant}) {
        for (std::uint32_t size : {16u, 24u, 32u}) {
            const Bitmap out = ScaleOne(disc, size, size, mode);
            int partial = 0;
            for (std::uint32_t y = 0; y < size; ++y)
                for (std::uint32_t x = 0; x < size; ++x) {
                    const Px p = At(out, x, y);
                    // Pure red whatever the alpha, nothing where there is none.
                    ASSERT_TRUE(p == (p.a == 0 ? Px{0, 0, 0, 0} : Px{0, 0, 255, p.a}))
                        << kModeNames[mode] << " " << size << " at " << x << "," << y;
                    partial += p.a > 0 && p.a < 255;
                }
            EXPECT_GT(partial, 0) << kModeNames[mode] << " " << size;
        }
    }
}

// Opaque black beside half-transparent white: colour rises while alpha falls,
// so cubic overshoot past the edge would put premultiplied colour above
// alpha, and alpha above 255 on the opaque side; both must land on the limits.
TEST(Alpha, CubicOvershootIsClamped) {
    const Px black{0, 0, 0, 255}, halfWhite{255, 255, 255, 128};  // straight
    const Bitmap row = Make(4, 1, [&](auto x, auto) { return x < 2 ? black : halfWhite; });
    const Bitmap column = Make(1, 4, [&](auto, auto y) { return y < 2 ? black : halfWhite; });
    const Bitmap wide = ScaleOne(row, 16, 1, kCubic);
    const Bitmap tall = ScaleOne(column, 1, 16, kCubic);
    ASSERT_EQ(wide.width(), 16u);
    ASSERT_EQ(tall.height(), 16u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        for (const Px p : {At(wide, i, 0), At(tall, 0, i)}) {
            EXPECT_TRUE(p.b == p.g && p.g == p.r) << i;  // grey throughout
            if (i < 6) {
                EXPECT_EQ(p, black) << i;  // undershoot and alpha overshoot land on the limits
            }
            if (i >= 10) {
                EXPECT_EQ(p.b, 255) << i;  // colour overshoot caps at white
            }
        }
    }
}

// --- Low alpha keeps its colour -----------------------------------------------

// A pixel's colour, whatever its alpha, is one colour: scaled alone or among
// fully transparent pixels, every pixel of the result that shows anything
// shows that colour, within one level (8-bit premultiplying would leave
// alpha 1 no colour at all, and alpha 100 green 199 for 200).
struct LowAlpha {
    const char* name;
    Px colour;
    std::uint32_t w, h;  // the colour at the centre pixel, the rest fully transparent
};

void PrintTo(const LowAlpha& c, std::ostream* os) { *os << c.name; }

class KeepsColour : public ::testing::TestWithParam<std::tuple<int, LowAlpha>> {};

TEST_P(KeepsColour, AtEverySize) {
    const auto [mode, c] = GetParam();
    const Bitmap source = Make(c.w, c.h, [&](std::uint32_t x, std::uint32_t y) {
        return x == c.w / 2 && y == c.h / 2 ? c.colour : Px{0, 0, 0, 0};
    });
    for (const std::uint32_t size : {1u, 2u, 3u, 7u, 16u, 24u, 32u, 100u, 256u}) {
        const Bitmap out = ScaleOne(source, size, size, mode);
        ASSERT_EQ(out.width(), size);
        int shown = 0;
        for (std::uint32_t y = 0; y < size; ++y)
            for (std::uint32_t x = 0; x < size; ++x) {
                const Px p = At(out, x, y);
                if (p.a == 0) {
                    ASSERT_EQ(p, (Px{0, 0, 0, 0})) << size << " at " << x << "," << y;
                    continue;
                }
                ++shown;
                ASSERT_LE(std::abs(p.b - c.colour.b), 1) << size << " at " << x << "," << y;
                ASSERT_LE(std::abs(p.g - c.colour.g), 1) << size << " at " << x << "," << y;
                ASSERT_LE(std::abs(p.r - c.colour.r), 1) << size << " at " << x << "," << y;
            }
        if (c.w == 1 && c.h == 1) {
            EXPECT_EQ(shown, static_cast<int>(size * size)) << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndColours, KeepsColour,
    ::testing::Combine(::testing::Values(kNearest, kLinear, kCubic, kFant),
                       ::testing::Values(LowAlpha{"Alpha1Alone", {50, 100, 200, 1}, 1, 1},
                                         LowAlpha{"Alpha1AmongClear", {50, 100, 200, 1}, 5, 3},
                                         LowAlpha{"Green200Alpha100", {0, 200, 0, 100}, 1, 1},
                                         LowAlpha{"Green200Alpha37", {0, 200, 0, 37}, 1, 1},
                                         LowAlpha{"Green200Alpha3", {0, 200, 0, 3}, 1, 1},
                                         LowAlpha{"Green200AmongClear", {0, 200, 0, 100}, 9, 40})),
    [](const auto& tp) { return std::string(kModeNames[std::get<0>(tp.param)]) + "_" + std::get<1>(tp.param).name; });

// At its own size every mode gives the source back: within one level where
// alpha is partial (the float premultiplying and its undoing), exactly where
// it is 255 or 0. Wide and short takes the horizontal-first order.
TEST(Alpha, SameSizeGivesTheSourceBack) {
    for (const auto& [w, h] : {std::pair{37u, 23u}, std::pair{300u, 2u}}) {
        const Bitmap source = Noise(w, h);
        for (int mode : {kNearest, kLinear, kCubic, kFant}) {
            const Bitmap out = ScaleOne(source, w, h, mode);
            ASSERT_EQ(out.width(), w);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const Px s = At(source, x, y), p = At(out, x, y);
                    const int tolerance = s.a == 0 || s.a == 255 ? 0 : 1;
                    ASSERT_EQ(p.a, s.a) << kModeNames[mode] << " at " << x << "," << y;
                    ASSERT_LE(std::abs(p.b - s.b), tolerance) << kModeNames[mode] << " at " << x << "," << y;
                    ASSERT_LE(std::abs(p.g - s.g), tolerance) << kModeNames[mode] << " at " << x << "," << y;
                    ASSERT_LE(std::abs(p.r - s.r), tolerance) << kModeNames[mode] << " at " << x << "," << y;
                }
        }
    }
}

// Opaque sources give the bytes they always gave: a hash of every mode's
// results at the icon sizes and odd ones, shrinking and enlarging, taken
// from the resampler that premultiplied 8-bit pixels before scaling.
TEST(Alpha, OpaqueResultsAreUnchanged) {
    std::uint32_t seed = 99;
    const auto opaque = [&seed](std::uint32_t, std::uint32_t) {
        seed = seed * 1664525u + 1013904223u;
        return Px{static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                  static_cast<std::uint8_t>(seed >> 8), 255};
    };
    const Bitmap photo = Make(300, 200, opaque), tiny = Make(5, 3, opaque);
    const std::vector<ScaleSize> sizes = {{16, 16}, {24, 24}, {32, 32},   {1, 1},     {7, 7},   {13, 13},
                                          {100, 100}, {255, 255}, {2, 2}, {3, 5}, {64, 64}, {129, 129}};
    const std::uint64_t expected[4][2] = {
        {0x54ab6d193b4c880bull, 0x01052d0e2b538353ull},  // nearest
        {0x1d9cda2a2584085dull, 0xe993a05ff91f5c9bull},  // linear
        {0x7c4cbae3ca178c9dull, 0x9f9a6489635e57f6ull},  // cubic
        {0xf7f7ad51dbfd9dccull, 0x2abbf8e259bb46cbull},  // fant
    };
    for (int mode : {kNearest, kLinear, kCubic, kFant}) {
        for (int s = 0; s < 2; ++s) {
            std::vector<Bitmap> out;
            ASSERT_EQ(Scale(s == 0 ? photo : tiny, sizes, mode, out, 7), status::ok);
            std::uint64_t hash = 1469598103934665603ull;
            for (const Bitmap& b : out)
                for (std::size_t i = 0; i < b.byteSize(); ++i) hash = (hash ^ b.data()[i]) * 1099511628211ull;
            EXPECT_EQ(hash, expected[mode][s]) << kModeNames[mode] << (s == 0 ? " photo" : " tiny") << std::hex
                                               << " 0x" << hash;
        }
    }
}

// --- Axes are independent ----------------------------------------------------

struct Halves {
    std::uint32_t w, h;
    bool splitColumns;  // left/right halves, else top/bottom
};

void PrintTo(const Halves& h, std::ostream* os) {
    *os << h.w << "x" << h.h << (h.splitColumns ? " left/right" : " top/bottom");
}

class Stretch : public ::testing::TestWithParam<std::tuple<int, Halves>> {};

// Black and white halves, squeezed to 16x16: the pixels well inside each half
// keep its colour, lines along the split stay uniform, and the result is
// symmetric (x and 15 - x sum to white), which a misplaced centre would break.
TEST_P(Stretch, KeepsBothHalves) {
    const auto [mode, c] = GetParam();
    const Bitmap source = Make(c.w, c.h, [&](auto x, auto y) {
        return Grey((c.splitColumns ? x < c.w / 2 : y < c.h / 2) ? 0 : 255);
    });
    const Bitmap out = ScaleOne(source, 16, 16, mode);
    ASSERT_EQ(out.width(), 16u);
    for (std::uint32_t across = 0; across < 16; ++across) {
        auto at = [&](std::uint32_t i) { return c.splitColumns ? At(out, i, across) : At(out, across, i); };
        for (std::uint32_t i = 0; i < 16; ++i) {
            const Px p = at(i);
            EXPECT_NEAR(p.b + at(15 - i).b, 255, 1) << "not symmetric at " << i;
            EXPECT_TRUE(p.b == p.g && p.g == p.r && p.a == 255) << i;
            if (i <= 5) {
                EXPECT_EQ(p, Grey(0)) << i;
            }
            if (i >= 10) {
                EXPECT_EQ(p, Grey(255)) << i;
            }
            if (across > 0) {
                EXPECT_EQ(p, c.splitColumns ? At(out, i, 0) : At(out, 0, i)) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ModesAndShapes, Stretch,
                         ::testing::Combine(::testing::Values(kNearest, kLinear, kCubic, kFant),
                                            ::testing::Values(Halves{100, 50, true}, Halves{50, 100, false},
                                                              Halves{100, 7, true})));

// --- Streaming and several targets --------------------------------------------

class Streaming : public ::testing::TestWithParam<int> {};

TEST_P(Streaming, RowsAtATimeMatchAllAtOnce) {
    const int mode = GetParam();
    const Bitmap source = Noise(37, 23);
    const std::vector<ScaleSize> sizes = {{16, 16}, {5, 40}, {37, 23}};
    std::vector<Bitmap> whole, single, chunks;
    ASSERT_EQ(Scale(source, sizes, mode, whole), status::ok);
    ASSERT_EQ(Scale(source, sizes, mode, single, 1), status::ok);
    ASSERT_EQ(Scale(source, sizes, mode, chunks, 7, 13), status::ok);  // padded rows
    ASSERT_EQ(whole.size(), sizes.size());
    ASSERT_EQ(single.size(), sizes.size());
    ASSERT_EQ(chunks.size(), sizes.size());
    for (std::size_t t = 0; t < sizes.size(); ++t) {
        EXPECT_TRUE(SameBytes(whole[t], single[t])) << t;
        EXPECT_TRUE(SameBytes(whole[t], chunks[t])) << t;
    }
}

TEST_P(Streaming, SeveralTargetsMatchSeparatePasses) {
    const int mode = GetParam();
    const Bitmap source = Noise(100, 80);
    const std::vector<ScaleSize> sizes = {{16, 16}, {24, 24}, {32, 32}, {48, 9}, {16, 16}, {256, 256}};
    std::vector<Bitmap> together;
    ASSERT_EQ(Scale(source, sizes, mode, together, 5), status::ok);
    ASSERT_EQ(together.size(), sizes.size());
    for (std::size_t t = 0; t < sizes.size(); ++t) {
        const Bitmap alone = ScaleOne(source, sizes[t].width, sizes[t].height, mode);
        EXPECT_TRUE(SameBytes(together[t], alone)) << t;
    }
}

// A source several work blocks tall and several stripes wide, with a ragged
// last stripe: how the rows are split between calls must not matter, nor the
// caller reusing its buffer.
TEST_P(Streaming, WideSourceInAnyBands) {
    const int mode = GetParam();
    const Bitmap source = Noise(150, 70);
    const std::vector<ScaleSize> sizes = {{32, 32}, {24, 24}, {16, 16}, {256, 40}};
    std::vector<Bitmap> whole;
    ASSERT_EQ(Scale(source, sizes, mode, whole), status::ok);
    ASSERT_EQ(whole.size(), sizes.size());
    for (const auto& [rows, pad] : {std::pair{1u, 0u}, std::pair{5u, 3u}, std::pair{16u, 0u}, std::pair{33u, 8u}}) {
        std::vector<Bitmap> banded;
        ASSERT_EQ(ScaleThroughBand(source, sizes, mode, banded, rows, pad), status::ok);
        ASSERT_EQ(banded.size(), sizes.size());
        for (std::size_t t = 0; t < sizes.size(); ++t)
            EXPECT_TRUE(SameBytes(whole[t], banded[t])) << rows << " " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Streaming, ::testing::Values(kNearest, kLinear, kCubic, kFant),
                         [](const auto& tp) { return std::string(kModeNames[tp.param]); });

// --- Transposing the source transposes the result ----------------------------

// The two axes follow the same definitions, so only float rounding may tell
// them apart (at most 1). A wide, short source and its tall, narrow transpose
// are worked in different orders, so this also pits one order against the other.
class Transpose : public ::testing::TestWithParam<std::tuple<int, Sizes>> {};

Bitmap Transposed(const Bitmap& b) {
    return Make(b.height(), b.width(), [&](std::uint32_t x, std::uint32_t y) { return At(b, y, x); });
}

TEST_P(Transpose, CommutesWithScaling) {
    const auto [mode, s] = GetParam();
    const Bitmap source = Noise(s.sw, s.sh);
    const Bitmap out = ScaleOne(source, s.dw, s.dh, mode);
    const Bitmap outT = ScaleOne(Transposed(source), s.dh, s.dw, mode);
    ASSERT_EQ(out.width(), s.dw);
    ASSERT_EQ(outT.width(), s.dh);
    const int tolerance = mode == kNearest ? 0 : 1;
    int off = 0;
    for (std::uint32_t y = 0; y < s.dh; ++y)
        for (std::uint32_t x = 0; x < s.dw; ++x) {
            const Px a = At(out, x, y), b = At(outT, y, x);
            const int diff =
                std::max({std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r), std::abs(a.a - b.a)});
            ASSERT_LE(diff, tolerance) << x << "," << y;
            off += diff != 0;
        }
    EXPECT_LE(off * 100, static_cast<int>(s.dw * s.dh));  // rounding shows in rare pixels only
}

INSTANTIATE_TEST_SUITE_P(
    ModesAndShapes, Transpose,
    ::testing::Combine(::testing::Values(kNearest, kLinear, kCubic, kFant),
                       ::testing::Values(Sizes{150, 70, 32, 24}, Sizes{2000, 16, 64, 48}, Sizes{300, 5, 16, 256},
                                         Sizes{1, 90, 7, 3}, Sizes{97, 1, 256, 256})));

// Fully transparent results keep no colour, even when the input's
// transparent pixels carry some.
TEST(Streaming, TransparentOutputKeepsNoColourForEveryMode) {
    const Bitmap source = Noise(30, 30, false);
    for (int mode : {kNearest, kLinear, kCubic, kFant}) {
        const Bitmap out = ScaleOne(source, 13, 47, mode);
        int transparent = 0;
        for (std::uint32_t y = 0; y < out.height(); ++y)
            for (std::uint32_t x = 0; x < out.width(); ++x) {
                const Px p = At(out, x, y);
                if (p.a != 0) continue;
                ++transparent;
                ASSERT_EQ(p, (Px{0, 0, 0, 0})) << kModeNames[mode] << " " << x << "," << y;
            }
        if (mode == kNearest) {
            EXPECT_GT(transparent, 0);
        }
    }
}

// Where the processor has AVX2 the resampler uses wider kernels; a machine
// without it must get the same bytes. QVL_RESAMPLE_BASELINE forces the
// baseline kernels, so both can be compared here.
TEST(Streaming, BaselineKernelsGiveTheSameBytes) {
#if defined(_WIN32)
    GTEST_SKIP() << "one set of kernels on Windows";
#else
    const Bitmap wide = Noise(150, 70), tall = Noise(20, 300);
    const std::vector<ScaleSize> sizes = {{32, 32}, {24, 24}, {16, 16}, {256, 40}, {7, 300}};
    for (int mode : {kLinear, kCubic, kFant}) {
        for (const Bitmap* source : {&wide, &tall}) {
            std::vector<Bitmap> chosen, baseline;
            ASSERT_EQ(Scale(*source, sizes, mode, chosen, 16), status::ok);
            ASSERT_EQ(setenv("QVL_RESAMPLE_BASELINE", "1", 1), 0);
            const HRESULT hr = Scale(*source, sizes, mode, baseline, 16);
            unsetenv("QVL_RESAMPLE_BASELINE");
            ASSERT_EQ(hr, status::ok);
            ASSERT_EQ(baseline.size(), sizes.size());
            for (std::size_t t = 0; t < sizes.size(); ++t)
                EXPECT_TRUE(SameBytes(chosen[t], baseline[t]))
                    << kModeNames[mode] << " " << source->width() << " " << t;
        }
    }
#endif
}

// --- Errors ------------------------------------------------------------------

struct BadCreate {
    const char* name;
    std::uint32_t sw, sh;
    std::vector<ScaleSize> sizes;
    std::int32_t mode;
};

void PrintTo(const BadCreate& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<BadCreate> {};

TEST_P(Refused, AtCreate) {
    const BadCreate& c = GetParam();
    std::unique_ptr<Resampler> r;
    EXPECT_EQ(Resampler::create(c.sw, c.sh, c.sizes, c.mode, r), status::invalidArg);
    EXPECT_EQ(r, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Refused,
    ::testing::Values(BadCreate{"Mode7", 8, 8, {{4, 4}}, 7}, BadCreate{"ModeMinus1", 8, 8, {{4, 4}}, -1},
                      BadCreate{"Mode4", 8, 8, {{4, 4}}, 4}, BadCreate{"ZeroSourceWidth", 0, 8, {{4, 4}}, 1},
                      BadCreate{"ZeroSourceHeight", 8, 0, {{4, 4}}, 1},
                      BadCreate{"ZeroTargetWidth", 8, 8, {{4, 4}, {0, 4}}, 1},
                      BadCreate{"ZeroTargetHeight", 8, 8, {{4, 0}}, 2}, BadCreate{"NoTargets", 8, 8, {}, 3}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(Refused, ImpossiblePlanIsOutOfMemory) {
    // A hostile header's 4-billion-pixel row: refused before anything is allocated.
    std::unique_ptr<Resampler> r;
    const std::vector<ScaleSize> sizes = {{16, 16}};
    EXPECT_EQ(Resampler::create(0xFFFFFFFFu, 1, sizes, kCubic, r), status::outOfMemory);
    EXPECT_EQ(r, nullptr);
    const std::vector<ScaleSize> huge = {{0xFFFFFFFFu, 0xFFFFFFFFu}};
    EXPECT_EQ(Resampler::create(16, 16, huge, kNearest, r), status::outOfMemory);
}

TEST(Order, PushAndFinishFollowTheRows) {
    const std::vector<ScaleSize> sizes = {{2, 2}};
    std::unique_ptr<Resampler> r;
    ASSERT_EQ(Resampler::create(4, 3, sizes, kLinear, r), status::ok);
    const std::vector<std::uint8_t> rows(4 * 4 * 3, 0x80);
    std::vector<Bitmap> out;

    EXPECT_EQ(r->finish(out), status::wrongState);                  // no rows yet
    EXPECT_EQ(r->pushRows(rows.data(), 2, 16), status::ok);
    EXPECT_EQ(r->finish(out), status::wrongState);                  // one row missing
    EXPECT_EQ(r->pushRows(rows.data(), 2, 16), status::invalidArg);  // more rows than remain
    EXPECT_EQ(r->pushRows(nullptr, 1, 16), status::pointer);
    EXPECT_EQ(r->pushRows(rows.data(), 1, 15), status::invalidArg);  // stride shorter than a row
    EXPECT_EQ(r->pushRows(rows.data(), 0, 16), status::ok);
    EXPECT_EQ(r->pushRows(rows.data(), 1, 16), status::ok);         // the refusals consumed nothing
    EXPECT_EQ(r->pushRows(rows.data(), 1, 16), status::wrongState);  // all rows given
    EXPECT_EQ(r->pushRows(rows.data(), 0, 16), status::wrongState);
    ASSERT_EQ(r->finish(out), status::ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(At(out[0], 1, 1), (Px{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(r->finish(out), status::wrongState);  // results are handed out once
    EXPECT_EQ(r->pushRows(rows.data(), 1, 16), status::wrongState);
}

}  // namespace

// --- Internals: the taps along one axis, the kernels -------------------------

namespace internals {

namespace rs = qvl::resample;

struct Axis {
    std::uint32_t S, D;
};

void PrintTo(const Axis& a, std::ostream* os) { *os << a.S << " to " << a.D; }

class AxisTaps : public ::testing::TestWithParam<std::tuple<int, Axis>> {};

// Every target's taps lie inside the source and sum to 1; the non-negative
// filters have no negative weight; the filtering modes are mirror-symmetric
// (a misplaced centre or edge breaks that); and the estimate the memory
// budget is built on is not exceeded.
TEST_P(AxisTaps, StayInsideSumToOneAndMirror) {
    const auto [mode, a] = GetParam();
    const rs::Filter& filter = rs::Filters()[static_cast<std::size_t>(mode)];
    rs::AxisFilter axis;
    std::vector<double> scratch;
    rs::BuildAxis(a.S, a.D, filter, scratch, axis);
    ASSERT_EQ(axis.spans.size(), a.D);
    EXPECT_LE(static_cast<double>(axis.weights.size()), rs::EstimateTaps(a.S, a.D, filter));

    // Each target's weights spread over the whole source axis.
    std::vector<std::vector<double>> dense(a.D, std::vector<double>(a.S, 0.0));
    std::size_t next = 0;
    for (std::uint32_t i = 0; i < a.D; ++i) {
        const rs::Span span = axis.spans[i];
        ASSERT_GE(span.count, 1u) << i;
        ASSERT_LE(std::size_t{span.first} + span.count, a.S) << i;
        ASSERT_LE(next + span.count, axis.weights.size()) << i;
        double sum = 0.0;
        for (std::uint32_t k = 0; k < span.count; ++k) {
            const double w = axis.weights[next++];
            if (mode != kCubic) {
                EXPECT_GE(w, 0.0) << i << " tap " << k;
            }
            dense[i][span.first + k] = w;
            sum += w;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << i;
    }
    EXPECT_EQ(next, axis.weights.size());
    // Nearest neighbor picks one side of a centre that falls between two pixels.
    if (mode == kNearest) return;
    for (std::uint32_t i = 0; i < a.D; ++i)
        for (std::uint32_t j = 0; j < a.S; ++j)
            ASSERT_NEAR(dense[i][j], dense[a.D - 1u - i][a.S - 1u - j], 1e-9) << "target " << i << " source " << j;
}

INSTANTIATE_TEST_SUITE_P(ModesAndRatios, AxisTaps,
                         ::testing::Combine(::testing::Values(kNearest, kLinear, kCubic, kFant),
                                            ::testing::Values(Axis{1, 256}, Axis{2, 4}, Axis{3, 2}, Axis{5, 7},
                                                              Axis{7, 5}, Axis{16, 16}, Axis{256, 1}, Axis{2, 1},
                                                              Axis{97, 256}, Axis{1024, 16}, Axis{6000, 24},
                                                              Axis{65535, 16})),
                         [](const auto& tp) {
                             const Axis a = std::get<1>(tp.param);
                             return std::string(kModeNames[std::get<0>(tp.param)]) + "_" + std::to_string(a.S) +
                                    "_to_" + std::to_string(a.D);
                         });

// The rounding of summed premultiplied pixels: to nearest, a hair below a
// half going up, NaN and negatives to 0, at most 255; colour as it is where
// alpha rounds to 255, none where it rounds to 0, otherwise undone by the
// unrounded alpha sum first.
TEST(StorePixels, RoundsOnceAndUndoesAlpha) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double sum[4];
        Px expected;
    };
    const Case cases[] = {
        {{0.0, 0.49, 0.5, 255.0}, {0, 0, 1, 255}},
        {{127.49, 127.4999, 127.5, 255.0}, {127, 128, 128, 255}},  // a 2:1 average of an odd sum, off by float noise
        {{-3.0, nan, 254.4, 254.6}, {0, 0, 254, 255}},
        {{300.0, 1e9, inf, -inf}, {0, 0, 0, 0}},                    // no alpha, no colour
        {{200.0, 10.0, 0.0, 99.7}, {255, 26, 0, 100}},              // cubic overshoot above alpha
        {{17.2, 255.49, 1e9, inf}, {17, 255, 255, 255}},
        {{0.2, 0.4, 0.8, 1.0}, {51, 102, 204, 1}},                  // alpha 1 keeps its colour
        {{50.0 * 128 / 255, 100.0 * 128 / 255, 200.0 * 128 / 255, 128.0}, {50, 100, 200, 128}},
        {{0.3, 0.3, 0.3, 0.49}, {0, 0, 0, 0}},                      // alpha rounds to 0
        {{-1.0, nan, 300.0, 10.0}, {0, 0, 255, 10}},
    };
    constexpr std::size_t n = std::size(cases);
    std::vector<double> doubles;
    std::vector<float> floats;
    for (const Case& c : cases)
        for (const double v : c.sum) {
            doubles.push_back(v);
            floats.push_back(static_cast<float>(v));
        }
    std::uint8_t fromDouble[n * 4], fromFloat[n * 4];
    rs::StorePixels(doubles.data(), n, fromDouble);
    rs::StorePixels(floats.data(), n, fromFloat);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* d = fromDouble + i * 4;
        const std::uint8_t* f = fromFloat + i * 4;
        EXPECT_EQ((Px{d[0], d[1], d[2], d[3]}), cases[i].expected) << "double, case " << i;
        EXPECT_EQ((Px{f[0], f[1], f[2], f[3]}), cases[i].expected) << "float, case " << i;
    }
}

// The kernels this processor runs give the baseline's floats bit for bit,
// before any rounding could hide a difference (a fused multiply-add, say).
TEST(Kernels, ChosenSetMatchesTheBaselineBitForBit) {
    const rs::Kernels chosen = rs::PickKernels(), baseline = rs::kBaselineKernels;
    std::uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; });
    };

    // Straight bytes to premultiplied floats, over a ragged number of pixels
    // and padding, with runs of opaque pixels (which may go a faster way)
    // beside runs of any alpha: each colour is c·a/255 rounded once, alpha
    // as it is.
    std::vector<std::uint8_t> bytes(4 * 51);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool opaqueRun = (i / 32) % 2 == 0 && i < 128;
        bytes[i] = static_cast<std::uint8_t>(i % 4 == 3 && opaqueRun ? 255 : next());
    }
    std::vector<float> a(256, -1.0f), b(256, -2.0f);
    chosen.toFloats(bytes.data(), bytes.size(), a.data(), a.size());
    baseline.toFloats(bytes.data(), bytes.size(), b.data(), b.size());
    EXPECT_TRUE(same(a, b)) << "toFloats";
    std::vector<float> expected(256, 0.0f);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint32_t alpha = bytes[i | 3u];
        expected[i] = i % 4 == 3 ? static_cast<float>(alpha) : static_cast<float>(bytes[i] * alpha) / 255.0f;
    }
    EXPECT_TRUE(same(b, expected)) << "toFloats, premultiplied";

    // Weighted rows, 1 to 20 of them, summed afresh and into earlier sums.
    constexpr std::size_t pitch = 192, width = 128;  // floats; width a multiple of kGroupPixels * 4
    std::vector<float> rows(pitch * 20), weights(40);
    for (float& v : rows) v = static_cast<float>(next() % 256u);
    for (float& w : weights) w = static_cast<float>(next() % 20000u) / 10000.0f - 0.5f;
    for (std::uint32_t n = 1; n <= 20; ++n)
        for (const bool fresh : {true, false}) {
            std::vector<float> x(width, 3.25f), y(width, 3.25f);
            chosen.sumRows(rows.data(), pitch, weights.data(), n, x.data(), width, fresh);
            baseline.sumRows(rows.data(), pitch, weights.data(), n, y.data(), width, fresh);
            EXPECT_TRUE(same(x, y)) << "sumRows, " << n << " rows, fresh " << fresh;
        }

    // A row filtered across, spans of 1 to 20 taps (the vector loops take 8 at a time).
    std::vector<rs::Span> columns;
    std::uint32_t taps = 0;
    for (std::uint32_t count = 1; count <= 20; ++count) {
        columns.push_back({static_cast<std::uint32_t>(next() % (pitch / 4u - count)), count});
        taps += count;
    }
    std::vector<float> columnWeights(taps);
    for (float& w : columnWeights) w = static_cast<float>(next() % 20000u) / 10000.0f - 0.5f;
    std::vector<float> x(columns.size() * 4), y(columns.size() * 4);
    chosen.filterRow(rows.data(), columns.data(), columns.size(), columnWeights.data(), x.data());
    baseline.filterRow(rows.data(), columns.data(), columns.size(), columnWeights.data(), y.data());
    EXPECT_TRUE(same(x, y)) << "filterRow";
}

}  // namespace internals
