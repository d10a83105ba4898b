#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/conversionsettings.h"
#include "tests/support/scratch_dir.h"

namespace {

using qvl::ConversionSettings;
using Settings = qvl::test::ScratchDir;

TEST(BitFlags, SetTestFlipAny) {
    qvl::tBitFlags<3> f;
    EXPECT_FALSE(f.any());
    f.set(1, true);
    EXPECT_TRUE(f.test(1));
    EXPECT_TRUE(f.any());
    EXPECT_EQ(f.storage()[0], 0x02);
    f.flip(1).flip(1);
    EXPECT_TRUE(f.test(1));
    f.flip(1);
    EXPECT_FALSE(f.any());
    f.set(3, true);  // beyond N: storage stays clear
    EXPECT_EQ(f.storage()[0], 0x00);
    qvl::tBitFlags<10> wide;
    wide.set(9, true);
    EXPECT_EQ(wide.storage()[1], 0x02);
}

TEST(ConversionSettingsDefaults, AllSizesAndBicubic) {
    ConversionSettings s;
    EXPECT_EQ(s.iconSizeFlags.storage()[0], 0x07);
    EXPECT_EQ(s.interpolationMode, 2);
}

TEST(InterpolationModeName, NamesAndEmptyOutsideTheTable) {
    EXPECT_EQ(qvl::GetInterpolationModeName(0), L"nearest neighbor");
    EXPECT_EQ(qvl::GetInterpolationModeName(1), L"bilinear");
    EXPECT_EQ(qvl::GetInterpolationModeName(2), L"bicubic");
    EXPECT_EQ(qvl::GetInterpolationModeName(3), L"fant");
    EXPECT_EQ(qvl::GetInterpolationModeName(4), L"");
    EXPECT_EQ(qvl::GetInterpolationModeName(7), L"");
    EXPECT_EQ(qvl::GetInterpolationModeName(-1), L"");
}

TEST(IntToWString, Decimal) {
    EXPECT_EQ(qvl::IntToWString(0), L"0");
    EXPECT_EQ(qvl::IntToWString(-2147483647 - 1), L"-2147483648");
}

TEST_F(Settings, NoFileKeepsTheRecord) {
    ConversionSettings s;
    s.interpolationMode = 0;
    EXPECT_EQ(s.load(), qvl::profile::FileState::absent);
    EXPECT_EQ(s.interpolationMode, 0);
    EXPECT_EQ(s.iconSizeFlags.storage()[0], 0x07);
    EXPECT_FALSE(std::filesystem::exists("settings.ini"));  // loading writes nothing
}

struct LoadCase {
    std::string file;
    unsigned char flags;
    int mode;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.file); }

class SettingsLoad : public qvl::test::ScratchDir, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, ReadsFlagsAndMode) {
    WriteFile("settings.ini", GetParam().file);
    ConversionSettings s;
    EXPECT_EQ(s.load(), qvl::profile::FileState::read);
    EXPECT_EQ(s.iconSizeFlags.storage()[0], GetParam().flags);
    EXPECT_EQ(s.interpolationMode, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLoad,
    ::testing::Values(
        LoadCase{"[IconSizeFlags]\r\n0=1\r\n1=0\r\n2=1\r\n[Interpolation]\r\nMode=3\r\n", 0x05, 3},
        // Only the mode: every size key reads 0.
        LoadCase{"[Interpolation]\nMode=1\n", 0x00, 1},
        // Nonzero counts as set; the mode is kept as read.
        LoadCase{"[IconSizeFlags]\n0=5\n1=-1\n2=0\n[Interpolation]\nMode=7\n", 0x03, 7},
        LoadCase{"[iconsizeflags]\n 0 = 1 \n[INTERPOLATION]\nmode=0x1\n", 0x01, 1},
        LoadCase{"", 0x00, 2},
        // Binary junk is read as well as it can be.
        LoadCase{std::string("\x00\xff\xfe[Interpolation]\x01\nMode=\x80\n", 27), 0x00, 2},
        // Cut off in the middle of a line.
        LoadCase{"[IconSizeFlags]\n0=1\n1=1\n2", 0x03, 2}));

TEST_F(Settings, SaveWritesAllFourKeysInOrderWithNormalisedFlags) {
    WriteFile("settings.ini", "[IconSizeFlags]\n0=5\n1=-1\n2=0\n[Interpolation]\nMode=7\n");
    ConversionSettings s;
    s.load();
    s.save();
    EXPECT_EQ(ReadFile("settings.ini"),
              "[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=0\r\n[Interpolation]\r\nMode=7\r\n");
}

TEST_F(Settings, SaveIntoNoFileCreatesTheDefaultLayout) {
    ConversionSettings().save();
    EXPECT_EQ(ReadFile("settings.ini"),
              "[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=1\r\n[Interpolation]\r\nMode=2\r\n");
}

TEST_F(Settings, RoundTrip) {
    ConversionSettings s;
    s.iconSizeFlags.flip(0);
    s.interpolationMode = 3;
    s.save();
    ConversionSettings t;
    t.load();
    EXPECT_EQ(t.iconSizeFlags, s.iconSizeFlags);
    EXPECT_EQ(t.interpolationMode, 3);
}

TEST_F(Settings, SaveKeepsOtherLinesOfTheFile) {
    WriteFile("settings.ini", "; comment\r\n[Other]\r\nkeep=me\r\n[Interpolation]\r\nExtra=1\r\nMode=0\r\n");
    ConversionSettings().save();
    EXPECT_EQ(ReadFile("settings.ini"),
              "; comment\r\n[Other]\r\nkeep=me\r\n[Interpolation]\r\nExtra=1\r\nMode=2\r\n"
              "[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=1\r\n");
}

}  // namespace
