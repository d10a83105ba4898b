// Our resampler on sizes, modes and pixels taken from the input, kept small
// so each run is quick. Checked: the state rules of pushRows/finish, the
// same result however the rows are fed and whatever lies in a row's padding,
// straight output with no colour where alpha is 0, and what the modes'
// definitions make exact: a uniform image stays uniform, nearest neighbour
// picks the pixel under each centre, and the non-negative filters (bilinear,
// fant) stay within the source's range of alpha, and of the colours of the
// pixels that show.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/resample.h"
#include "fuzz_util.h"

namespace {

using qvl::fuzz::Finding;
using qvl::fuzz::Require;

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // straight BGRA, no padding
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t{y} * width + x) * 4u;
    }
};

// Feeds all rows, `stride` bytes apart (padding filled with junk), in pieces.
std::vector<qvl::Bitmap> Run(const Image& source, const std::vector<qvl::ScaleSize>& targets, std::int32_t mode,
                             std::size_t padding, const std::vector<std::uint32_t>& pieces) {
    std::unique_ptr<qvl::Resampler> scaler;
    const qvl::HRESULT created = qvl::Resampler::create(source.width, source.height, targets, mode, scaler);
    Require(qvl::Succeeded(created) && scaler != nullptr, "valid sizes and mode refused", created);

    const std::size_t stride = std::size_t{source.width} * 4u + padding;
    std::vector<std::uint8_t> rows(stride * source.height, 0xA5);
    for (std::uint32_t y = 0; y < source.height; ++y)
        std::copy_n(source.at(0, y), std::size_t{source.width} * 4u, rows.data() + y * stride);

    std::uint32_t y = 0;
    for (std::size_t k = 0; y < source.height; ++k) {
        const std::uint32_t n = std::min(pieces.empty() ? source.height : pieces[k % pieces.size()], source.height - y);
        if (y + n == source.height && y > 0) {
            std::vector<qvl::Bitmap> early;
            Require(scaler->finish(early) == qvl::status::wrongState, "finish before the last row not refused");
        }
        const qvl::HRESULT pushed = scaler->pushRows(rows.data() + y * stride, n, stride);
        Require(qvl::Succeeded(pushed), "pushRows failed", pushed);
        y += n;
    }
    Require(scaler->pushRows(rows.data(), 1, stride) == qvl::status::wrongState, "a row past the last not refused");
    std::vector<qvl::Bitmap> results;
    const qvl::HRESULT finished = scaler->finish(results);
    Require(qvl::Succeeded(finished), "finish failed", finished);
    return results;
}

// floor((i + 0.5) * s / d) in integers.
std::uint32_t Nearest(std::uint32_t i, std::uint32_t s, std::uint32_t d) {
    return static_cast<std::uint32_t>((std::uint64_t{2} * i + 1) * s / (std::uint64_t{2} * d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Image source;
    source.width = in.ConsumeIntegralInRange<std::uint32_t>(1, 48);
    source.height = in.ConsumeIntegralInRange<std::uint32_t>(1, 48);
    std::vector<qvl::ScaleSize> targets(in.ConsumeIntegralInRange<std::size_t>(1, 3));
    for (auto& t : targets) {
        t.width = in.ConsumeIntegralInRange<std::uint32_t>(1, 64);
        t.height = in.ConsumeIntegralInRange<std::uint32_t>(1, 64);
    }
    const auto mode = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
    const bool uniform = in.ConsumeBool();
    const std::size_t padding = in.ConsumeIntegralInRange<std::size_t>(0, 9);
    std::vector<std::uint32_t> pieces(in.ConsumeIntegralInRange<std::size_t>(1, 4));
    for (auto& p : pieces) p = in.ConsumeIntegralInRange<std::uint32_t>(1, 16);

    // Straight pixels as the decoders give them: no colour where alpha is 0.
    source.pixels.resize(std::size_t{source.width} * source.height * 4u);
    std::array<std::uint8_t, 4> colour{};
    for (std::size_t p = 0; p < source.pixels.size(); p += 4) {
        if (p == 0 || !uniform) {
            const std::uint8_t a = in.ConsumeIntegral<std::uint8_t>();
            for (int c = 0; c < 3; ++c)
                colour[static_cast<std::size_t>(c)] = a == 0 ? 0 : in.ConsumeIntegral<std::uint8_t>();
            colour[3] = a;
        }
        std::copy(colour.begin(), colour.end(), source.pixels.begin() + static_cast<std::ptrdiff_t>(p));
    }

    if (mode < 0 || mode > 3) {
        std::unique_ptr<qvl::Resampler> scaler;
        Require(qvl::Resampler::create(source.width, source.height, targets, mode, scaler) == qvl::status::invalidArg,
                "a mode outside 0..3 not refused");
        return 0;
    }

    const std::vector<qvl::Bitmap> whole = Run(source, targets, mode, 0, {});
    const std::vector<qvl::Bitmap> fed = Run(source, targets, mode, padding, pieces);
    Require(whole.size() == targets.size() && fed.size() == targets.size(), "one result a target");

    std::array<std::uint8_t, 4> low{255, 255, 255, 255}, high{0, 0, 0, 0};
    for (std::size_t p = 0; p < source.pixels.size(); ++p) {
        if (p % 4 != 3 && source.pixels[p | 3u] == 0) continue;  // colour that does not show
        low[p % 4] = std::min(low[p % 4], source.pixels[p]);
        high[p % 4] = std::max(high[p % 4], source.pixels[p]);
    }

    for (std::size_t t = 0; t < targets.size(); ++t) {
        const qvl::Bitmap& b = whole[t];
        Require(b.width() == targets[t].width && b.height() == targets[t].height, "result of another size");
        Require(b.format() == qvl::PixelFormat::Bgra32, "result is not Bgra32");
        Require(fed[t].width() == b.width() && fed[t].height() == b.height() &&
                    std::equal(b.data(), b.data() + b.byteSize(), fed[t].data()),
                "result depends on how rows are fed or on their padding");
        for (std::uint32_t y = 0; y < b.height(); ++y) {
            qvl::fuzz::RequireCleared(b.row(y), b.width(), "scaled colour where alpha is 0");
            for (std::uint32_t x = 0; x < b.width(); ++x) {
                const std::uint8_t* got = b.row(y) + std::size_t{x} * 4u;
                if (uniform && !std::equal(colour.begin(), colour.end(), got)) Finding("a uniform image did not stay uniform");
                if (mode == 0) {
                    const std::uint8_t* want = source.at(Nearest(x, source.width, b.width()),
                                                         Nearest(y, source.height, b.height()));
                    if (!std::equal(want, want + 4, got)) Finding("nearest neighbour took another pixel");
                }
                if (mode == 1 || mode == 3)
                    for (std::size_t c = got[3] == 0 ? 3 : 0; c < 4; ++c)
                        if (got[c] < low[c] || got[c] > high[c]) Finding("a non-negative filter left the source's range");
            }
        }
    }
    return 0;
}
