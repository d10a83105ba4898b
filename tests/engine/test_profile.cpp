#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/profile.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace profile = qvl::profile;
using Profile = qvl::test::ScratchDir;
constexpr wchar_t kFile[] = L".\\test.ini";

struct IntCase {
    const char* value;
    std::int32_t expected;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.value); }

class ProfileInt : public qvl::test::ScratchDir, public ::testing::WithParamInterface<IntCase> {};

TEST_P(ProfileInt, ParsesLikeThePlatform) {
    WriteFile("test.ini", std::string("[S]\r\nk=") + GetParam().value + "\r\n");
    EXPECT_EQ(profile::Snapshot(kFile).readInt(L"S", L"k", 99), GetParam().expected) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProfileInt,
    ::testing::Values(IntCase{"12", 12}, IntCase{"-1", -1}, IntCase{"+7", 7}, IntCase{"0x1F", 31},
                      IntCase{"0xfF", 255}, IntCase{"0XfF", 0}, IntCase{"-0x10", -16}, IntCase{"  42  ", 42},
                      IntCase{"3 apples", 3}, IntCase{"abc", 0}, IntCase{"", 99},
                      IntCase{"\"5\"", 5}, IntCase{"4294967295", -1}, IntCase{"2147483648", INT32_MIN}));

TEST_F(Profile, SectionsAndKeysMatchWithoutCase) {
    WriteFile("test.ini", "[Window]\nPlacement=1\n[other]\nKEY=2\n");
    const profile::Snapshot ini(kFile);
    EXPECT_EQ(ini.readInt(L"WINDOW", L"placement", 0), 1);
    EXPECT_EQ(ini.readInt(L"Other", L"key", 0), 2);
    EXPECT_EQ(ini.readInt(L"Other", L"Placement", -4), -4);  // key of another section
    EXPECT_EQ(ini.readInt(L"Missing", L"key", -5), -5);
    EXPECT_EQ(profile::Snapshot(L".\\absent.ini").readInt(L"Window", L"Placement", -6), -6);
}

TEST_F(Profile, WritingOneKeyKeepsEveryOtherLine) {
    WriteFile("test.ini", "; top\n[A]\nx=1\n\n[B]\ny=2\n");
    ASSERT_TRUE(profile::WriteString(L"a", L"X", L"9", kFile));   // replaced in place
    ASSERT_TRUE(profile::WriteString(L"A", L"z", L"3", kFile));   // added after the section's last line
    ASSERT_TRUE(profile::WriteString(L"C", L"w", L"4", kFile));   // new section at the end
#ifdef _WIN32
    // The platform's writer also drops blank lines; every other line stays,
    // in order.
    EXPECT_EQ(ReadFile("test.ini"), "; top\r\n[A]\r\nx=9\r\nz=3\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");
#else
    EXPECT_EQ(ReadFile("test.ini"), "; top\r\n[A]\r\nx=9\r\nz=3\r\n\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");
#endif
}

#ifndef _WIN32
// Our own layer: the platform's decodes and folds by its own rules.

// Our writer on the lines around the one it writes: every line ends in
// CR LF afterwards, whatever it ended in before (or whether it ended).
struct WriteCase {
    const char* before;
    const wchar_t* section;
    const wchar_t* key;
    const char* after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.before); }

class ProfileWrite : public qvl::test::ScratchDir, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWrite, KeepsTheOtherLines) {
    WriteFile("test.ini", GetParam().before);
    ASSERT_TRUE(profile::WriteString(GetParam().section, GetParam().key, L"7", kFile));
    EXPECT_EQ(ReadFile("test.ini"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProfileWrite,
    ::testing::Values(WriteCase{"", L"S", L"k", "[S]\r\nk=7\r\n"},
                      WriteCase{"[A]\nx=1", L"A", L"z", "[A]\r\nx=1\r\nz=7\r\n"},
                      WriteCase{"[A]", L"a", L"z", "[A]\r\nz=7\r\n"},
                      WriteCase{"x=1", L"B", L"k", "x=1\r\n[B]\r\nk=7\r\n"},
                      WriteCase{"[A]\rx=1\r[B]\ry=2", L"B", L"Y", "[A]\r\nx=1\r\n[B]\r\ny=7\r\n"},
                      // After the section's last line that is not blank.
                      WriteCase{"[A]\r\nx=1\r\n\r\n \t\r\n[B]\r\n", L"A", L"z",
                                "[A]\r\nx=1\r\nz=7\r\n\r\n \t\r\n[B]\r\n"},
                      WriteCase{"[A]\n\n\n", L"A", L"k", "[A]\r\nk=7\r\n\r\n\r\n"},
                      // Only the first section of a name is searched.
                      WriteCase{"[A]\nx=1\n[a]\nz=2\n", L"a", L"z", "[A]\r\nx=1\r\nz=7\r\n[a]\r\nz=2\r\n"},
                      // A file that is not UTF-8 is read as Latin-1 and written as UTF-8.
                      WriteCase{"[\xC4]\nk=1\n", L"\u00C4", L"k", "[\xC3\x84]\r\nk=7\r\n"}));

TEST_F(Profile, NamesBeyondAsciiMatchInUtf8AndLatin1Files) {
    for (const char* file : {"[\xC3\x84rger]\nk=5\n", "[\xC4rger]\nk=5\n", "\xEF\xBB\xBF[\xC3\x84rger]\nk=5\n"}) {
        WriteFile("test.ini", file);
        const profile::Snapshot ini(kFile);
        EXPECT_EQ(ini.readInt(L"\u00C4RGER", L"K", 0), 5) << file;
        EXPECT_EQ(ini.readInt(L"\u00E4rger", L"k", 0), 0) << file;  // only A-Z fold
    }
}
#endif

TEST_F(Profile, Utf16FileWithByteOrderMarkIsRead) {
    const char16_t text[] = u"[S]\r\nk=0x20\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t c : std::u16string_view(text)) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    WriteFile("test.ini", bytes);
    EXPECT_EQ(profile::Snapshot(kFile).readInt(L"S", L"k", 0), 32);
}

TEST_F(Profile, PathExists) {
    EXPECT_FALSE(profile::PathExists(kFile));
    WriteFile("test.ini", "");
    EXPECT_TRUE(profile::PathExists(kFile));
}

TEST_F(Profile, StructIsHexWithChecksum) {
    const std::array<std::uint8_t, 4> record{0x01, 0xAB, 0xFF, 0x10};
    ASSERT_TRUE(profile::WriteStruct(L"Window", L"Placement", record.data(), record.size(), kFile));
    // 01+AB+FF+10 = 0x1BB, checksum BB.
    EXPECT_EQ(ReadFile("test.ini"), "[Window]\r\nPlacement=01ABFF10BB\r\n");

    std::array<std::uint8_t, 4> back{};
    ASSERT_TRUE(profile::Snapshot(kFile).readStruct(L"window", L"placement", back.data(), back.size()));
    EXPECT_EQ(back, record);
}

struct StructCase {
    const char* value;
    bool ok;
};

void PrintTo(const StructCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.value); }

class ProfileStruct : public qvl::test::ScratchDir, public ::testing::WithParamInterface<StructCase> {};

TEST_P(ProfileStruct, WrongLengthOrChecksumFails) {
    WriteFile("test.ini", std::string("[W]\nP=") + GetParam().value + "\n");
    std::array<std::uint8_t, 2> out{0x55, 0x55};
    EXPECT_EQ(profile::Snapshot(kFile).readStruct(L"W", L"P", out.data(), out.size()), GetParam().ok);
    if (!GetParam().ok) {
        EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0x55, 0x55}));  // untouched
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ProfileStruct,
                         ::testing::Values(StructCase{"0102" "03", true}, StructCase{"0a0b15", true},
                                           StructCase{"010204", false}, StructCase{"0102", false},
                                           StructCase{"01020300", false}, StructCase{"01zz03", false},
                                           StructCase{"", false}));

// One file written by each platform's layer (tests/data/ini/make-fixtures.sh);
// each platform reads both the same way.
class WrittenElsewhere : public ::testing::TestWithParam<const char*> {};

TEST_P(WrittenElsewhere, ReadsBackTheSameValues) {
    const std::string utf8 = std::string(QVL_TEST_DATA) + "/ini/" + GetParam();
    const std::wstring file(utf8.begin(), utf8.end());  // ASCII
    const profile::Snapshot ini(file);
    ASSERT_EQ(ini.state(), profile::FileState::read);
    EXPECT_EQ(ini.readInt(L"IconSizeFlags", L"0", 9), 1);
    EXPECT_EQ(ini.readInt(L"iconsizeflags", L"1", 9), 1);
    EXPECT_EQ(ini.readInt(L"IconSizeFlags", L"2", 9), 1);
    EXPECT_EQ(ini.readInt(L"Interpolation", L"Mode", 9), -3);
    EXPECT_EQ(ini.readInt(L"Interpolation", L"Hex", 9), 31);
    std::array<std::uint8_t, 6> record{};
    ASSERT_TRUE(ini.readStruct(L"Window", L"Placement", record.data(), record.size()));
    EXPECT_EQ(record, (std::array<std::uint8_t, 6>{0x2C, 0x00, 0xFF, 0x7F, 0x80, 0x01}));
}

INSTANTIATE_TEST_SUITE_P(Platforms, WrittenElsewhere, ::testing::Values("linux.ini", "windows.ini"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param).substr(0, std::string(p.param).find('.'));
                         });

}  // namespace
