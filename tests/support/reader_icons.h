#pragma once
// Icons of the wide fixture (40x30: left half opaque red, right half blue at
// alpha 127) for the tests that hand them to other programs' readers, and the
// pixels those readers should see.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/helper.h"
#include "tests/support/failure_check.h"

namespace qvl::test {

using ReaderRgba = std::array<int, 4>;

// `name`.ico beside a copy of the fixture in `dir`, as `request` says; its path.
inline std::filesystem::path WideIcon(const std::filesystem::path& dir, const std::string& name,
                                      const IconRequest& request) {
    ImagingFactory factory;
    EXPECT_TRUE(Succeeded(CreateImagingFactory(factory)));
    const auto source = dir / (name + ".png");
    std::filesystem::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", source,
                               std::filesystem::copy_options::overwrite_existing);
    SaveImageAsIcon(factory, W(source), request);
    return dir / (name + ".ico");
}

// What a reader should see at a point of an entry of `size`, within a level
// or two: stretched, opaque red on the left and half-transparent blue on the
// right; padded, transparent above and below the image.
struct ReaderPoint {
    int x, y;
    ReaderRgba rgba;
};
inline std::vector<ReaderPoint> WidePoints(std::uint32_t size, Fit fit) {
    const int s = static_cast<int>(size), mid = s / 2;
    std::vector<ReaderPoint> points{{0, mid, {255, 0, 0, 255}}, {s - 1, mid, {0, 0, 255, 127}}};
    if (fit == Fit::Pad && size >= 8) {
        // The image's first row and the row below its last: an odd slack
        // leaves one more row below than above, so these show row order.
        const Placement at = PlaceInSquare(size, 40, 30, fit);
        points.push_back({mid, 0, {0, 0, 0, 0}});
        points.push_back({0, static_cast<int>(at.y), {255, 0, 0, 255}});
        points.push_back({0, static_cast<int>(at.y + at.height), {0, 0, 0, 0}});
    }
    return points;
}

// Colours of a transparent pixel mean nothing; alpha must match.
inline bool NearRgba(const ReaderRgba& got, const ReaderRgba& want) {
    if (want[3] == 0) return got[3] == 0;
    for (int i = 0; i < 4; ++i)
        if (std::abs(got[i] - want[i]) > 2) return false;
    return true;
}

}  // namespace qvl::test
