// One icon from several sources: which source makes each entry, and the
// icon written from them, read back independently of the writer.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/combine.h"
#include "engine/helper.h"
#include "tests/support/failure_check.h"
#include "tests/support/icon_reader.h"
#include "tests/support/png_source.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qvl::test::Rgba;
using qvl::test::W;

// One row of the planning table: the sources' shapes and the requested sizes go in, the entries
// and same-size reports are what must come out. Sources are named by their index in the list, and
// an empty size list means the sources' own sizes decide the entries.
struct PlanCase {
    const char* name;
    std::vector<qvl::SourceShape> sources;
    std::vector<std::uint32_t> sizes;
    std::vector<qvl::CombinedEntry> entries;
    // One row for each source that lost to a later one of its size. With three 32-pixel sources, 0
    // and 1 each get a row naming 2 as the one used.
    std::vector<qvl::SameSizeSources> sameSize;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlanCase. A failing case is then shown by its name instead of as a dump of its bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class CombinePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(CombinePlan, ChoosesTheSourceOfEachEntry) {
    const PlanCase& c = GetParam();
    const qvl::CombinePlan plan = qvl::PlanCombinedIcon(c.sources, c.sizes);
    // The count is asserted, not just expected, because the loop indexes both lists by the
    // expected length and would read past a shorter plan.
    ASSERT_EQ(plan.entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(plan.entries[i].size, c.entries[i].size);
        EXPECT_EQ(plan.entries[i].source, c.entries[i].source);
        // An entry is as-is only when its source is square and exactly of that size; anything that
        // needs scaling or fitting expects false.
        EXPECT_EQ(plan.entries[i].asIs, c.entries[i].asIs);
    }
    ASSERT_EQ(plan.sameSize.size(), c.sameSize.size());
    for (std::size_t i = 0; i < c.sameSize.size(); ++i) {
        EXPECT_EQ(plan.sameSize[i].unused, c.sameSize[i].unused);
        EXPECT_EQ(plan.sameSize[i].used, c.sameSize[i].used);
        EXPECT_EQ(plan.sameSize[i].size, c.sameSize[i].size);
    }
}

// In the second row, with sources of 16, 48 and 64, size 50 has no exact match and takes 64, the
// smallest larger one, while 100 has nothing larger and takes 64 as the largest. Both are scaled,
// so neither is as-is. A 48x24 source counts as 48 by its longer side, yet it still has to be
// fitted into the square.
INSTANTIATE_TEST_SUITE_P(
    Rules, CombinePlan,
    ::testing::Values(
        PlanCase{"own sizes, ascending", {{48, 48}, {16, 16}, {32, 32}}, {}, {{16, 1, true}, {32, 2, true}, {48, 0, true}}, {}},
        PlanCase{"exact, else smallest larger, else largest",
                 {{16, 16}, {48, 48}, {64, 64}},
                 {8, 16, 32, 48, 50, 64, 100},
                 {{8, 0, false}, {16, 0, true}, {32, 1, false}, {48, 1, true}, {50, 2, false}, {64, 2, true}, {100, 2, false}},
                 {}},
        PlanCase{"the later of one size wins", {{32, 32}, {16, 16}, {32, 32}}, {}, {{16, 1, true}, {32, 2, true}}, {{0, 2, 32}}},
        PlanCase{"three of one size", {{32, 32}, {32, 32}, {32, 32}}, {24}, {{24, 2, false}}, {{0, 2, 32}, {1, 2, 32}}},
        PlanCase{"a size is the longer side", {{32, 16}, {32, 32}, {24, 48}}, {}, {{32, 1, true}, {48, 2, false}}, {{0, 1, 32}}},
        PlanCase{"a non-square source of the size is scaled", {{48, 24}}, {48}, {{48, 0, false}}, {}},
        PlanCase{"above 256: one 256 entry from the smallest", {{1000, 1000}, {300, 300}}, {}, {{256, 1, false}}, {}},
        PlanCase{"256 exact beats larger", {{300, 300}, {256, 256}}, {}, {{256, 1, true}}, {}},
        PlanCase{"a wide source above 256", {{600, 300}, {16, 16}}, {}, {{16, 1, true}, {256, 0, false}}, {}},
        PlanCase{"no sources", {}, {16}, {}, {}}));

// Each test makes its source images in the fixture's folder, calls Write to build out.ico from
// them, then calls Entries to read that file back. Entries sees only what the latest Write left
// there.
class Combine : public qvl::test::SourceDir {
protected:

    // One width operand is widened before the multiplication, so the pixel count is computed in
    // size_t and not in 32 bits.
    void Uniform(const std::string& name, std::uint32_t w, std::uint32_t h, Rgba colour) {
        Source(name, w, h, std::vector<Rgba>(static_cast<std::size_t>(w) * h, colour));
    }

    // Opens all sources and then writes out.ico, replacing what an earlier call wrote. The plan is
    // returned by value because the icon that holds it ends with this call. A failure in either
    // step reaches the caller as the exception it was.
    qvl::CombinePlan Write(const std::vector<std::string>& sources, const std::vector<std::uint32_t>& sizes,
                           qvl::EntryFormat format = qvl::EntryFormat::Png, qvl::Fit fit = qvl::Fit::Stretch,
                           std::int32_t mode = 2) {
        std::vector<std::wstring> paths;
        for (const auto& name : sources) paths.push_back(W(dir_ / name));
        qvl::CombinedIcon icon(factory_);
        qvl::IconRequest request{sizes, format, fit, mode};
        try {
            icon.open(paths, request);
            icon.write(W(dir_ / "out.ico"));
        } catch (...) {
            // The icon is destroyed as the exception leaves this function, so the index has to be
            // copied out first. The bare throw then passes on the same exception for the test to
            // examine.
            failedSource_ = icon.failedSource();
            throw;
        }
        return icon.plan();
    }
    // A successful Write does not reset this, and 0 is also a real index, so it means something
    // only right after a Write that threw.
    std::size_t failedSource_ = 0;  // of the last Write that threw

    // Each entry of out.ico: its size and its pixels as straight R, G, B, A.
    struct Entry {
        std::uint32_t size = 0;
        std::vector<Rgba> pixels;
    };
    // Entries come back in the order of the icon's directory, which lets tests check the ascending
    // order by index. PNG and BMP payloads take different readers but end in the same pixel form.
    std::vector<Entry> Entries() {
        const std::string bytes = ReadFile("out.ico");
        const auto icon = qvl::test::ParseIcon(bytes);
        EXPECT_TRUE(icon.ok);
        std::vector<Entry> entries;
        for (const auto& e : icon.entries) {
            const std::string payload = bytes.substr(e.imageOffset, e.bytesInRes);
            // An icon directory holds the width in one byte, where 0 stands for 256.
            Entry entry{e.width == 0 ? 256u : e.width, {}};
            if (e.isPng) {
                // Pixels reads from a file, so the payload needs one for a moment. It is removed
                // again so that the folder keeps only the sources and the icon.
                WriteFile("entry.png", payload);
                entry.pixels = Pixels("entry.png");
                fs::remove(dir_ / "entry.png");
            } else {
                // A BMP payload in an icon has no file header, so it is parsed directly from its
                // bytes.
                entry.pixels = qvl::test::ParseDib(payload).pixels;
            }
            entries.push_back(entry);
        }
        return entries;
    }
    // A file's pixels as our decoder reads them, straight R, G, B, A.
    std::vector<Rgba> Pixels(const std::string& name) {
        const qvl::PixelFormat straight = qvl::PixelFormat::Bgra32;
        const qvl::Bitmap image = qvl::LoadBitmapFromFile(factory_, W(dir_ / name), 0, 0, &straight, 0);
        std::vector<Rgba> pixels;
        for (std::size_t i = 0; i < image.byteSize(); i += 4) {
            const std::uint8_t* p = image.data() + i;
            // The bitmap holds blue first, so bytes 2 and 0 trade places. Walking the whole buffer
            // in fours also relies on rows having no padding.
            pixels.push_back({p[2], p[1], p[0], p[3]});
        }
        return pixels;
    }

};

// A pattern of its own per size: colours that vary by pixel, transparent
// pixels and partial alpha, so any resampling or reordering would show.
std::vector<Rgba> Pattern(std::uint32_t size) {
    std::vector<Rgba> pixels;
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            // Pixel (1, 0) of size 16 meets neither condition below and becomes {37, 0, 16, 255}.
            // The size serves as the blue value, so patterns of different sizes differ in their
            // opaque pixels too.
            const int r = static_cast<int>((x * 37 + y * 11) % 256), g = static_cast<int>((y * 53) % 256);
            // This test comes first, so a pixel that meets both conditions, such as (0, 0), is
            // transparent.
            if ((x + y) % 7 == 0) pixels.push_back({0, 0, 0, 0});
            else if ((x + 2 * y) % 5 == 0) pixels.push_back({255, 0, 255, static_cast<int>(x * 9 % 255 + 1)});
            else pixels.push_back({r, g, static_cast<int>(size), 255});
        }
    return pixels;
}

// The size list is left empty, so each of the four square sources makes the entry of its own size.
// They are passed out of order, and each entry is matched to its source by size.
TEST_F(Combine, ExactSizeSourcesAreTheirEntriesPixelForPixel) {
    for (const std::uint32_t size : {16u, 32u, 48u}) Source(std::to_string(size) + ".png", size, size, Pattern(size));
    // A partial-alpha colour of every channel value: the entry must read as
    // the source does, whatever the pipeline's precision.
    std::vector<Rgba> faint = Pattern(24);
    faint[3] = {200, 100, 50, 77};
    // At alpha 1, multiplying these channels by alpha in 8 bits rounds them to 0, and dividing
    // cannot bring them back. Likewise 200 at alpha 77 becomes 60 and returns as 199.
    faint[4] = {1, 2, 3, 1};
    Source("24.png", 24, 24, faint);
    for (const auto format : {qvl::EntryFormat::Png, qvl::EntryFormat::Bmp}) {
        for (const std::int32_t mode : {0, 2}) {
            SCOPED_TRACE((format == qvl::EntryFormat::Bmp ? "bmp, mode " : "png, mode ") + std::to_string(mode));
            Write({"32.png", "16.png", "48.png", "24.png"}, {}, format, qvl::Fit::Pad, mode);
            const auto entries = Entries();
            ASSERT_EQ(entries.size(), 4u);
            for (const auto& entry : entries) {
                SCOPED_TRACE("size " + std::to_string(entry.size));
                const std::string name = std::to_string(entry.size) + ".png";
                // Both sides go through the same decoder here, so this shows only that the entry
                // equals its source. The comparison with the pattern below ties the values to
                // known numbers.
                EXPECT_EQ(entry.pixels, Pixels(name)) << "as the source reads";
                // The 24-pixel source had two pixels replaced, so it no longer equals Pattern(24).
                if (entry.size != 24) {
                    EXPECT_EQ(entry.pixels, Pattern(entry.size)) << "as the source was made";
                }
            }
        }
    }
}

// Uniform sources stay exactly uniform at every size, so each entry's
// colour names the source it came from.
TEST_F(Combine, EachSizeFromTheExactElseSmallestLargerElseLargestSource) {
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
    Uniform("red16.png", 16, 16, red);
    Uniform("green48.png", 48, 48, green);
    Uniform("blue64.png", 64, 64, blue);
    struct Case {
        std::uint32_t size;
        Rgba colour;
    };
    // The sizes ascend because entries are compared with the cases by index. Size 17 is just too
    // large for the red source and goes to green at 48, not to blue; 100 and 256 exceed every
    // source and enlarge blue.
    const std::vector<Case> cases{{8, red}, {16, red}, {17, green}, {32, green}, {48, green}, {50, blue}, {100, blue}, {256, blue}};
    std::vector<std::uint32_t> sizes;
    for (const Case& c : cases) sizes.push_back(c.size);
    for (const std::int32_t mode : {0, 1, 2, 3}) {
        Write({"blue64.png", "red16.png", "green48.png"}, sizes, qvl::EntryFormat::Png, qvl::Fit::Stretch, mode);
        const auto entries = Entries();
        ASSERT_EQ(entries.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(entries[i].size, cases[i].size);
            EXPECT_EQ(entries[i].pixels, std::vector<Rgba>(std::size_t{cases[i].size} * cases[i].size, cases[i].colour))
                << "mode " << mode << ", size " << cases[i].size;
        }
    }
}

TEST_F(Combine, TheLaterOfTwoSourcesOfOneSizeWinsAndIsReported) {
    Uniform("first.png", 32, 32, {255, 0, 0, 255});
    // The small source stands between the two rivals, so they are not neighbours in the list. Its
    // entry of 8 comes first in the icon, which puts the contested 32 at index 1.
    Uniform("small.png", 8, 8, {0, 255, 0, 255});
    Uniform("second.png", 32, 32, {0, 0, 255, 255});
    const qvl::CombinePlan plan = Write({"first.png", "small.png", "second.png"}, {});
    ASSERT_EQ(plan.sameSize.size(), 1u);
    EXPECT_EQ(plan.sameSize[0].unused, 0u);
    EXPECT_EQ(plan.sameSize[0].used, 2u);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].pixels, std::vector<Rgba>(32 * 32, Rgba{0, 0, 255, 255}));
}

// Without sizes: each source at its own size, one above 256 at 256, a
// non-square one filled as the fit says.
TEST_F(Combine, WithoutSizesTheSourcesOwnSizesAndTheFit) {
    const Rgba red{255, 0, 0, 255}, clear{0, 0, 0, 0};
    Uniform("big.png", 300, 300, {0, 255, 0, 255});
    Uniform("wide.png", 48, 24, red);
    Uniform("small.png", 20, 20, {0, 0, 255, 255});
    for (const auto fit : {qvl::Fit::Stretch, qvl::Fit::Pad}) {
        SCOPED_TRACE(fit == qvl::Fit::Pad ? "pad" : "stretch");
        Write({"big.png", "wide.png", "small.png"}, {}, qvl::EntryFormat::Bmp, fit);
        const auto entries = Entries();
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].size, 20u);
        EXPECT_EQ(entries[1].size, 48u);
        EXPECT_EQ(entries[2].size, 256u);
        EXPECT_EQ(entries[0].pixels, std::vector<Rgba>(20 * 20, Rgba{0, 0, 255, 255}));
        EXPECT_EQ(entries[2].pixels, std::vector<Rgba>(256 * 256, Rgba{0, 255, 0, 255}));
        // Padded, the 24 rows of the image sit 12 rows down.
        for (int y = 0; y < 48; ++y) {
            // The image keeps its 48x24 shape when padded, leaving (48 - 24) / 2 = 12 clear rows
            // above and below, so rows 12 to 35 are red. Stretched, it covers all 48 rows.
            const bool image = fit == qvl::Fit::Stretch || (y >= 12 && y < 36);
            for (int x = 0; x < 48; ++x)
                ASSERT_EQ(entries[1].pixels[static_cast<std::size_t>(y * 48 + x)], image ? red : clear) << x << "," << y;
        }
    }
}

// A source that fails, wherever it fails and whether or not it would have
// made an entry, fails the icon: the older icon stays byte for byte and no
// temporary file is left.
TEST_F(Combine, AFailingSourceKeepsTheOlderIcon) {
    Uniform("good.png", 16, 16, {255, 0, 0, 255});
    Uniform("whole.png", 32, 32, {0, 255, 0, 255});
    const std::string whole = ReadFile("whole.png");
    // A PNG ends with a 12-byte IEND chunk, so dropping 20 bytes also cuts into the chunk before
    // it. The header at the front survives, so the file still states its size of 32.
    WriteFile("truncated.png", whole.substr(0, whole.size() - 20));
    WriteFile("junk.png", "not an image at all");
    struct Case {
        const char* name;
        std::vector<std::string> sources;
        std::string status;  // of the source's own failure
        std::size_t failed;  // which source is named for it
    };
    // Accepts any eight-digit status, so the truncated cases check that the source failed and
    // which one it was, but not the exact code.
    const std::string any = "[0-9A-F]{8}";
    for (const Case& c : {Case{"missing", {"good.png", "missing.png"}, "80070002", 1},
                          Case{"not an image", {"junk.png", "good.png"}, "88982F50", 0},
                          Case{"truncated, used", {"good.png", "truncated.png"}, any, 1},
                          Case{"truncated, left out for a later one of its size", {"truncated.png", "whole.png"}, any, 0}}) {
        SCOPED_TRACE(c.name);
        // Put back for every case, so the comparison after the failure starts from known bytes.
        WriteFile("out.ico", "the older icon");
        EXPECT_TRUE(qvl::test::FailsWith([&] { Write(c.sources, {}); }, c.status, "qvl::LoadBitmapFromFile"));
        // Write stored this index before rethrowing. In the last case it must be 0, although the
        // later whole.png of the same size would have supplied the entry.
        EXPECT_EQ(failedSource_, c.failed);
        EXPECT_EQ(ReadFile("out.ico"), "the older icon");
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
}

}  // namespace
