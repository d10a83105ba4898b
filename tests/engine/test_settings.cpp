#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/conversionsettings.h"
#include "engine/helper.h"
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
    // Fewer flags widen, each staying where it was.
    const qvl::tBitFlags<10> widened = qvl::tBitFlags<3>().flip(0).flip(2);
    EXPECT_EQ(widened.storage()[0], 0x05);
    EXPECT_EQ(widened.storage()[1], 0x00);
}

TEST(ConversionSettingsDefaults, AllSizesAndBicubic) {
    ConversionSettings s;
    EXPECT_EQ(s.iconSizeFlags.storage()[0], 0x07);
    EXPECT_EQ(s.interpolationMode, 2);
    EXPECT_EQ(s.entryFormat, static_cast<std::int32_t>(qvl::EntryFormat::Png));
    EXPECT_EQ(s.fit, static_cast<std::int32_t>(qvl::Fit::Stretch));
    EXPECT_EQ(qvl::IconSizesOf(s.iconSizeFlags), (std::vector<std::uint32_t>{16, 24, 32}));
}

TEST(IconSizesOf, EveryChosenSizeAscending) {
    const std::pair<unsigned, std::vector<std::uint32_t>> cases[] = {
        {0x00, {}}, {0x7F, {16, 24, 32, 48, 64, 128, 256}}, {0x40, {256}}, {0x49, {16, 48, 256}}, {0x32, {24, 64, 128}},
    };
    for (const auto& [bits, sizes] : cases) {
        qvl::IconSizeFlags flags;
        for (std::size_t i = 0; i < qvl::kIconSizeFlagCount; ++i) flags.set(i, (bits >> i) & 1u);
        EXPECT_EQ(qvl::IconSizesOf(flags), sizes) << bits;
    }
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

// settings.ini as the window wrote it while it had three sizes
// (tests/data/ini/make-fixtures.sh).
std::string OldFile(const char* name) {
    std::ifstream in(std::string(QVL_TEST_DATA) + "/ini/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
#ifdef _WIN32
    // The platform's writer ends every line in CR LF.
    EXPECT_EQ(ReadFile("settings.ini"),
              "[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=0\r\n[Interpolation]\r\nMode=7\r\n");
#else
    // Ours keeps the file's own line breaks.
    EXPECT_EQ(ReadFile("settings.ini"), "[IconSizeFlags]\n0=1\n1=1\n2=0\n[Interpolation]\nMode=7\n");
#endif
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

// An old file reads as it always did and comes back byte for byte: nothing
// new is written while the new settings keep their defaults.
TEST_F(Settings, OldFilesReadAsBeforeAndSaveBackUnchanged) {
    struct Case {
        const char* fixture;
        unsigned char flags;
        int mode;
    };
    for (const Case& c : {Case{"old-defaults.ini", 0x07, 2}, Case{"old-custom.ini", 0x05, 3}}) {
        SCOPED_TRACE(c.fixture);
        const std::string old = OldFile(c.fixture);
        ASSERT_FALSE(old.empty());
        WriteFile("settings.ini", old);
        ConversionSettings s;
        s.load();
        EXPECT_EQ(s.iconSizeFlags.storage()[0], c.flags);
        EXPECT_EQ(s.interpolationMode, c.mode);
        EXPECT_EQ(s.entryFormat, 0);
        EXPECT_EQ(s.fit, 0);
        s.save();
        EXPECT_EQ(ReadFile("settings.ini"), old);
        std::filesystem::remove("settings.ini");
    }
    // Into no file, the defaults are written as the old window wrote them.
    ConversionSettings().save();
    EXPECT_EQ(ReadFile("settings.ini"), OldFile("old-defaults.ini"));
}

#ifndef _WIN32
// A save writes the file once, however many keys it sets, and not at all
// when nothing in it changes (Windows' own functions write it per key).
// Each write puts a complete file in place with a rename, which is counted.
TEST_F(Settings, ASaveWritesTheFileOnceOrNotAtAll) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, ".", IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    const auto writes = [&] {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && std::string(event->name) == "settings.ini") ++count;
                at += sizeof(inotify_event) + event->len;
            }
        return count;
    };
    ConversionSettings s;
    s.save();  // a new file
    EXPECT_EQ(writes(), 1);
    s.save();  // the same again
    EXPECT_EQ(writes(), 0);
    s.interpolationMode = 0;
    s.iconSizeFlags.set(1, false);
    s.fit = 1;
    s.save();
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(ReadFile("settings.ini"),
              "[IconSizeFlags]\r\n0=1\r\n1=0\r\n2=1\r\n[Interpolation]\r\nMode=0\r\n[Fit]\r\nMode=1\r\n");
    ::close(watch);
}
#endif

// Each new key, in a file that otherwise holds the defaults: what it reads
// as, and what the settings hold then.
struct NewKeyCase {
    std::string sizeLines;   // more lines of [IconSizeFlags]
    std::string otherLines;  // more sections at the end
    unsigned char flags;
    int format;
    int fit;
    int orientation = 0;
    int colour = 0;
};

void PrintTo(const NewKeyCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.sizeLines + c.otherLines); }

class SettingsNewKeys : public qvl::test::ScratchDir, public ::testing::WithParamInterface<NewKeyCase> {};

TEST_P(SettingsNewKeys, ReadAsOffOrDefaultUnlessSet) {
    WriteFile("settings.ini", "[IconSizeFlags]\n0=1\n1=1\n2=1\n" + GetParam().sizeLines + "[Interpolation]\nMode=2\n" +
                                  GetParam().otherLines);
    ConversionSettings s;
    ASSERT_EQ(s.load(), qvl::profile::FileState::read);
    EXPECT_EQ(s.iconSizeFlags.storage()[0], GetParam().flags);
    EXPECT_EQ(s.interpolationMode, 2);
    EXPECT_EQ(s.entryFormat, GetParam().format);
    EXPECT_EQ(s.fit, GetParam().fit);
    EXPECT_EQ(s.orientation, GetParam().orientation);
    EXPECT_EQ(s.colour, GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsNewKeys,
    ::testing::Values(NewKeyCase{"", "", 0x07, 0, 0},  // absent
                      NewKeyCase{"3=0\n4=0\n5=0\n6=0\n", "[EntryFormat]\nMode=0\n[Fit]\nMode=0\n", 0x07, 0, 0},
                      NewKeyCase{"3=1\n4=1\n5=1\n6=1\n", "[EntryFormat]\nMode=1\n[Fit]\nMode=1\n", 0x7F, 1, 1},
                      NewKeyCase{"6=1\n", "[fit]\nMODE=1\n", 0x47, 0, 1},
                      NewKeyCase{"4=2\n5=-1\n", "[entryformat]\nmode=0x1\n", 0x37, 1, 0},
                      // Garbage: no number reads as 0, text after a number is ignored.
                      NewKeyCase{"3=yes\n4=1st\n", "[EntryFormat]\nMode=bmp\n[Fit]\nMode=pad\n", 0x17, 0, 0},
                      NewKeyCase{"", "[EntryFormat]\nMode=1 entries\n[Fit]\nMode=\n", 0x07, 1, 0},
                      // A format or fit outside its table keeps the default.
                      NewKeyCase{"", "[EntryFormat]\nMode=2\n[Fit]\nMode=-1\n", 0x07, 0, 0},
                      NewKeyCase{"", "[EntryFormat]\nMode=0x7fffffff\n[Fit]\nMode=7\n", 0x07, 0, 0},
                      // The source's tags: applied unless turned off.
                      NewKeyCase{"", "[Source]\nOrientation=1\nColour=1\n", 0x07, 0, 0, 1, 1},
                      NewKeyCase{"", "[source]\norientation=0x1\n", 0x07, 0, 0, 1, 0},
                      NewKeyCase{"", "[Source]\nOrientation=2\nColour=-1\n", 0x07, 0, 0, 0, 0}));

TEST_F(Settings, SourceKeysAreWrittenOnceTheyLeaveTheirDefault) {
    const std::string old = OldFile("old-defaults.ini");
    WriteFile("settings.ini", old);
    ConversionSettings s;
    s.load();
    s.save();
    EXPECT_EQ(ReadFile("settings.ini"), old);
    s.colour = 1;
    s.save();
    EXPECT_EQ(ReadFile("settings.ini"), old + "[Source]\r\nColour=1\r\n");
    s.colour = 0;
    s.orientation = 1;
    s.save();
    EXPECT_EQ(ReadFile("settings.ini"), old + "[Source]\r\nColour=0\r\nOrientation=1\r\n");
}

TEST_F(Settings, NewKeysAreWrittenOnceTheyLeaveTheirDefault) {
    const std::string old = OldFile("old-defaults.ini");
    WriteFile("settings.ini", old);
    ConversionSettings s;
    s.load();
    s.iconSizeFlags.set(6, true);
    s.iconSizeFlags.set(3, true);
    s.entryFormat = 1;
    s.save();
    EXPECT_EQ(ReadFile("settings.ini"),
              "[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=1\r\n3=1\r\n6=1\r\n[Interpolation]\r\nMode=2\r\n"
              "[EntryFormat]\r\nMode=1\r\n");

    // Back to the defaults: what the file holds is written as off, the rest
    // stays out.
    ConversionSettings t;
    t.load();
    EXPECT_EQ(t.iconSizeFlags.storage()[0], 0x4F);
    EXPECT_EQ(t.entryFormat, 1);
    t.iconSizeFlags.set(3, false);
    t.iconSizeFlags.set(6, false);
    t.entryFormat = 0;
    t.fit = 1;
    t.save();
    EXPECT_EQ(ReadFile("settings.ini"),
              "[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=1\r\n3=0\r\n6=0\r\n[Interpolation]\r\nMode=2\r\n"
              "[EntryFormat]\r\nMode=0\r\n[Fit]\r\nMode=1\r\n");
    ConversionSettings u;
    u.load();
    EXPECT_EQ(u.iconSizeFlags, ConversionSettings().iconSizeFlags);
    EXPECT_EQ(u.entryFormat, 0);
    EXPECT_EQ(u.fit, 1);

    // A value outside the table, read as the default, is written back as it.
    WriteFile("settings.ini", old + "[Fit]\r\nMode=9\r\n");
    ConversionSettings v;
    v.load();
    v.save();
    EXPECT_EQ(ReadFile("settings.ini"), old + "[Fit]\r\nMode=0\r\n");
}

}  // namespace
