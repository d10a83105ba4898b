#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One step of a reader: a read of the given width (1, 2, 4; -4 for signed
// 32 bits), or a skip of `count` bytes when width is 0.
struct Step {
    int width;
    std::size_t count = 0;
};

struct ReadCase {
    const char* name;
    Bytes bytes;
    std::vector<Step> steps;
    std::vector<std::int64_t> values;  // one a step; a skip yields 0
    bool ok;
    std::size_t position;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::int64_t Take(qvl::ByteReader& r, const Step& s) {
    switch (s.width) {
    case 1: return r.u8();
    case 2: return r.u16();
    case 4: return r.u32();
    case -4: return r.i32();
    default: r.skip(s.count); return 0;
    }
}

const Bytes kTen{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

const ReadCase kReads[] = {
    {"MixedWidthsLeastSignificantFirst", kTen, {{1}, {2}, {4}, {0, 1}, {2}},
     {0x01, 0x0302, 0x07060504, 0, 0x0A09}, true, 10},
    {"ReadEndingAtTheEnd", {0xFF, 0xFF, 0xFF, 0x7F}, {{4}}, {0x7FFFFFFF}, true, 4},
    {"SignedReadKeepsTheSign", {0xFE, 0xFF, 0xFF, 0xFF}, {{-4}}, {-2}, true, 4},
    {"ReadPastTheEndYieldsZero", {0x11, 0x22, 0x33}, {{4}}, {0}, false, 0},
    {"ReadStraddlingTheEnd", kTen, {{4}, {4}, {4}}, {0x04030201, 0x08070605, 0}, false, 8},
    {"ReadAtTheEndOfAnEmptySpan", {}, {{1}}, {0}, false, 0},
    {"FailureSticksForReadsThatWouldFit", kTen, {{0, 8}, {4}, {1}, {2}}, {0, 0, 0, 0}, false, 8},
    {"SkipToTheEndThenRead", kTen, {{0, 10}, {1}}, {0, 0}, false, 10},
    {"SkipPastTheEnd", kTen, {{0, 11}, {1}}, {0, 0}, false, 0},
};

class Reader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reader, ReadsWhatFitsAndFailsOnWhatDoesNot) {
    const ReadCase& c = GetParam();
    qvl::ByteReader reader(c.bytes);
    std::vector<std::int64_t> values;
    for (const Step& s : c.steps) values.push_back(Take(reader, s));
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(reader.ok(), c.ok);
    EXPECT_EQ(reader.position(), c.position);
    EXPECT_EQ(reader.remaining(), c.bytes.size() - c.position);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reader, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

TEST(Writer, RoundTripsThroughTheReader) {
    std::array<std::uint8_t, 11> buffer{};
    qvl::ByteWriter writer(buffer);
    writer.u8(0xAB).u16(0xBEEF).u32(0xDEADBEEF).i32(-1000);
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(writer.remaining(), 0u);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 11>{0xAB, 0xEF, 0xBE, 0xEF, 0xBE, 0xAD, 0xDE, 0x18, 0xFC, 0xFF, 0xFF}));

    qvl::ByteReader reader(buffer);
    EXPECT_EQ(reader.u8(), 0xABu);
    EXPECT_EQ(reader.u16(), 0xBEEFu);
    EXPECT_EQ(reader.u32(), 0xDEADBEEFu);
    EXPECT_EQ(reader.i32(), -1000);
    EXPECT_TRUE(reader.ok());
}

TEST(Writer, WriteThatDoesNotFitWritesNothingAndSticks) {
    std::array<std::uint8_t, 5> buffer{};
    buffer.fill(0xEE);
    qvl::ByteWriter writer(buffer);
    writer.u16(0x0102).u32(0x03040506).u8(0x07);
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(writer.position(), 2u);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 5>{0x02, 0x01, 0xEE, 0xEE, 0xEE}));
}

TEST(LoadAndStore, AnyWidthUpToEightBytes) {
    std::array<std::uint8_t, 8> b{};
    for (std::size_t size : {1u, 3u, 6u, 8u}) {
        const std::uint64_t value = 0x8877665544332211u;
        const std::uint64_t kept = size == 8 ? value : value & ((std::uint64_t{1} << (8 * size)) - 1u);
        b.fill(0);
        qvl::StoreLe(b.data(), value, size);
        EXPECT_EQ(qvl::LoadLe(b.data(), size), kept) << size << " bytes";
        for (std::size_t k = size; k < b.size(); ++k) EXPECT_EQ(b[k], 0u) << "byte " << k << " of " << size;
    }
}

}  // namespace
