// What an icon request writes: PNG or DIB entries, stretched or padded, read
// back byte by byte, independently of the writer.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/helper.h"
#include "engine/icon.h"
#include "tests/support/failure_check.h"
#include "tests/support/icon_reader.h"
#include "tests/support/png_source.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qvl::test::ParseDib;
using qvl::test::ParseIcon;
using qvl::test::W;

std::string Fixture(const std::string& name) { return std::string(QVL_TEST_DATA) + "/" + name; }

using qvl::test::Rgba;

class IconRequest : public qvl::test::SourceDir {
protected:

    void Opaque(const std::string& name, std::uint32_t w, std::uint32_t h) {
        Source(name, w, h, std::vector<Rgba>(static_cast<std::size_t>(w) * h, Rgba{10, 200, 30, 255}));
    }

    // The icon of `source` as the request writes it; each entry's payload.
    std::vector<std::string> Convert(const std::string& source, const qvl::IconRequest& request) {
        qvl::SaveImageAsIcon(factory_, W(dir_ / source), request);
        const std::string bytes = ReadFile(qvl::ToUtf8(qvl::IconPathFor(W(dir_ / source))));
        const auto icon = ParseIcon(bytes);
        EXPECT_TRUE(icon.ok);
        std::vector<std::string> payloads;
        for (const auto& e : icon.entries) payloads.push_back(bytes.substr(e.imageOffset, e.bytesInRes));
        return payloads;
    }

};

struct ContainerCase {
    qvl::EntryFormat format;
    std::vector<std::uint32_t> sizes;
    qvl::Fit fit;
};

void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << (c.format == qvl::EntryFormat::Bmp ? "bmp" : "png") << (c.fit == qvl::Fit::Pad ? " pad " : " stretch ")
        << ::testing::PrintToString(c.sizes);
}

class Container : public IconRequest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(Container, DirectoryHeadersAndPayloadsLineUp) {
    const ContainerCase& c = GetParam();
    fs::copy_file(Fixture("icon/wide.png"), dir_ / "wide.png");
    qvl::SaveImageAsIcon(factory_, W(dir_ / "wide.png"), qvl::IconRequest{c.sizes, c.format, c.fit});

    const std::string bytes = ReadFile("wide.ico");
    const auto icon = ParseIcon(bytes);
    ASSERT_TRUE(icon.ok);
    EXPECT_EQ(icon.reserved, 0u);
    EXPECT_EQ(icon.type, 1u);
    ASSERT_EQ(icon.count, c.sizes.size());
    // The payloads lie back to back: the PNGs first, then the DIBs (for
    // GdkPixbuf), each kind in the directory's order.
    std::vector<std::uint64_t> offsets(icon.entries.size());
    std::uint64_t offset = 6 + 16 * icon.count;
    for (const bool png : {true, false})
        for (std::size_t i = 0; i < icon.entries.size(); ++i)
            if (icon.entries[i].isPng == png) {
                offsets[i] = offset;
                offset += icon.entries[i].bytesInRes;
            }
    for (std::size_t i = 0; i < icon.entries.size(); ++i) {
        const auto& e = icon.entries[i];
        const unsigned size = c.sizes[i];
        SCOPED_TRACE("size " + std::to_string(size));
        EXPECT_EQ(e.width, size % 256);
        EXPECT_EQ(e.height, size % 256);
        EXPECT_EQ(e.colorCount, 0u);
        EXPECT_EQ(e.reserved, 0u);
        EXPECT_EQ(e.planes, 1u);
        EXPECT_EQ(e.bitCount, 32u);
        EXPECT_EQ(e.imageOffset, offsets[i]) << "payloads back to back";
        const bool dib = c.format == qvl::EntryFormat::Bmp && size < 256;
        EXPECT_EQ(e.isPng, !dib) << "256 stays PNG";
        if (!dib) {
            EXPECT_EQ(e.pngWidth, size);
            EXPECT_EQ(e.pngHeight, size);
            EXPECT_EQ(e.colorType, 6u);
            continue;
        }
        const auto d = ParseDib(bytes.substr(e.imageOffset, e.bytesInRes));
        ASSERT_TRUE(d.ok) << "header, colour and mask fill the byte count exactly";
        EXPECT_EQ(d.headerSize, 40u);
        EXPECT_EQ(d.width, static_cast<std::int32_t>(size));
        EXPECT_EQ(d.height, static_cast<std::int32_t>(2 * size));
        EXPECT_EQ(d.planes, 1u);
        EXPECT_EQ(d.bitCount, 32u);
        EXPECT_EQ(d.compression, 0u);
        EXPECT_EQ(d.sizeImage, e.bytesInRes - 40);
    }
    EXPECT_EQ(offset, bytes.size()) << "the byte counts add up to the file";
}

INSTANTIATE_TEST_SUITE_P(
    FormatsSizesFits, Container,
    ::testing::Values(ContainerCase{qvl::EntryFormat::Png, {16, 24, 32}, qvl::Fit::Stretch},
                      ContainerCase{qvl::EntryFormat::Bmp, {16, 24, 32}, qvl::Fit::Stretch},
                      ContainerCase{qvl::EntryFormat::Png, {1, 20, 255, 256}, qvl::Fit::Pad},
                      ContainerCase{qvl::EntryFormat::Bmp, {1, 20, 255, 256}, qvl::Fit::Pad},
                      ContainerCase{qvl::EntryFormat::Bmp, {16, 20, 24, 32, 40, 48, 64, 96, 256}, qvl::Fit::Stretch},
                      ContainerCase{qvl::EntryFormat::Bmp, {33}, qvl::Fit::Pad},
                      ContainerCase{qvl::EntryFormat::Bmp, {256}, qvl::Fit::Stretch},
                      ContainerCase{qvl::EntryFormat::Bmp, {}, qvl::Fit::Pad}));

// A 4x4 source: a transparent top-left pixel, a half-transparent green one
// beside it, the rest opaque with colours of their own, so order, alpha and
// the mask each show.
TEST_F(IconRequest, DibRowsAreBottomUpStraightAndMasked) {
    std::vector<Rgba> pixels;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) pixels.push_back({40 * x + 10, 40 * y + 10, 77, 255});
    pixels[0] = {0, 0, 0, 0};
    pixels[1] = {0, 200, 0, 128};
    Source("grid.png", 4, 4, pixels);

    struct Case {
        std::uint32_t size;
        int scale;  // source pixels are scale x scale blocks (nearest neighbour)
    };
    for (const Case c : {Case{4, 1}, Case{40, 10}}) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const auto payloads = Convert("grid.png", {{c.size}, qvl::EntryFormat::Bmp, qvl::Fit::Stretch, 0});
        ASSERT_EQ(payloads.size(), 1u);
        const auto d = ParseDib(payloads[0]);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.maskStride, c.size == 4 ? 4u : 8u) << "mask rows padded to 32 bits";
        for (int y = 0; y < static_cast<int>(c.size); ++y) {
            for (int x = 0; x < static_cast<int>(c.size); ++x) {
                const std::size_t source = static_cast<std::size_t>(y / c.scale * 4 + x / c.scale);
                const Rgba got = d.at(x, y);
                const Rgba& want = pixels[source];
                if (source == 1) {
                    // Straight: premultiplied green would be about 100.
                    EXPECT_NEAR(got[1], 200, 1);
                    EXPECT_EQ(got[3], 128);
                } else {
                    ASSERT_EQ(got, want) << x << "," << y;
                }
                EXPECT_EQ(d.maskedAt(x, y), want[3] == 0) << x << "," << y;
            }
        }
        // The padding bits past the last pixel of a mask row stay clear.
        const std::size_t maskStart = 40 + static_cast<std::size_t>(c.size) * c.size * 4;
        if (c.size == 40) {
            for (std::uint32_t row = 0; row < c.size; ++row)
                for (std::size_t pad = 5; pad < 8; ++pad)
                    EXPECT_EQ(static_cast<unsigned char>(payloads[0][maskStart + row * 8 + pad]), 0);
        }
    }
}

TEST(Placement, LongerSideFillsShorterIsRoundedAndCentred) {
    using qvl::Fit;
    struct Case {
        std::uint32_t size, w, h;
        Fit fit;
        std::array<std::uint32_t, 4> want;  // x, y, width, height
    };
    for (const Case c : {Case{32, 64, 32, Fit::Pad, {0, 8, 32, 16}}, Case{32, 32, 64, Fit::Pad, {8, 0, 16, 32}},
                         Case{16, 1, 20, Fit::Pad, {7, 0, 1, 16}}, Case{16, 1000, 1, Fit::Pad, {0, 7, 16, 1}},
                         Case{16, 3, 2, Fit::Pad, {0, 2, 16, 11}},   // 10.67 rounds up
                         Case{16, 32, 5, Fit::Pad, {0, 6, 16, 3}},   // 2.5 rounds up, slack 13 floors
                         Case{20, 30, 30, Fit::Pad, {0, 0, 20, 20}}, Case{32, 64, 32, Fit::Stretch, {0, 0, 32, 32}}}) {
        const qvl::Placement p = qvl::PlaceInSquare(c.size, c.w, c.h, c.fit);
        EXPECT_EQ((std::array<std::uint32_t, 4>{p.x, p.y, p.width, p.height}), c.want)
            << c.size << " from " << c.w << "x" << c.h;
    }
}

// Padding seen in the written icon: transparent around, opaque inside.
TEST_F(IconRequest, PadLeavesTransparentBandsAroundTheImage) {
    struct Case {
        const char* name;
        std::uint32_t w, h, size;
        std::array<int, 4> opaque;  // x from, x to, y from, y to (exclusive)
    };
    for (const Case c : {Case{"wide.png", 64, 32, 32, {0, 32, 8, 24}}, Case{"tall.png", 30, 60, 32, {8, 24, 0, 32}},
                         Case{"column.png", 1, 40, 16, {7, 8, 0, 16}}}) {
        SCOPED_TRACE(c.name);
        Opaque(c.name, c.w, c.h);
        for (std::int32_t mode : {0, 1, 2, 3}) {
            const auto payloads = Convert(c.name, {{c.size}, qvl::EntryFormat::Bmp, qvl::Fit::Pad, mode});
            ASSERT_EQ(payloads.size(), 1u);
            const auto d = ParseDib(payloads[0]);
            ASSERT_TRUE(d.ok);
            for (int y = 0; y < static_cast<int>(c.size); ++y)
                for (int x = 0; x < static_cast<int>(c.size); ++x) {
                    const bool inside = x >= c.opaque[0] && x < c.opaque[1] && y >= c.opaque[2] && y < c.opaque[3];
                    const Rgba want = inside ? Rgba{10, 200, 30, 255} : Rgba{0, 0, 0, 0};
                    ASSERT_EQ(d.at(x, y), want)
                        << "mode " << mode << " at " << x << "," << y;
                }
        }
    }
}

// Stretching stays today's: the same bytes whatever the format says at 256,
// and the span overload is the default request.
TEST_F(IconRequest, DefaultRequestIsTheSizesOverload) {
    Opaque("a.png", 50, 20);
    const std::vector<std::uint32_t> sizes{16, 24, 32, 256};
    qvl::SaveImageAsIcon(factory_, W(dir_ / "a.png"), sizes, 2);
    const std::string viaSizes = ReadFile("a.ico");
    qvl::SaveImageAsIcon(factory_, W(dir_ / "a.png"), qvl::IconRequest{sizes});
    EXPECT_EQ(ReadFile("a.ico"), viaSizes);
    const auto bmp = Convert("a.png", {sizes, qvl::EntryFormat::Bmp});
    const auto png = Convert("a.png", {sizes});
    EXPECT_EQ(bmp.back(), png.back()) << "the 256 entry is the same PNG";
}

}  // namespace
