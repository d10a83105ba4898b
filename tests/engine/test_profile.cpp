#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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
    // Ours also keeps the file's line breaks.
    EXPECT_EQ(ReadFile("test.ini"), "; top\n[A]\nx=9\nz=3\n\n[B]\ny=2\n[C]\nw=4\n");
#endif
}

// A write of several keys leaves the file that writing them one after
// another leaves, on both platforms' layers.
TEST_F(Profile, AWriteOfSeveralKeysLeavesWhatOneAfterAnotherLeaves) {
    const std::vector<profile::KeyValue> entries = {
        {L"IconSizeFlags", L"0", L"1"}, {L"IconSizeFlags", L"1", L"0"}, {L"Interpolation", L"Mode", L"3"},
        {L"fit", L"MODE", L"1"},        {L"IconSizeFlags", L"0", L"0"},
    };
    for (const char* before : {"", "; kept\r\n[Interpolation]\r\nMode=2\r\n\r\n[Fit]\r\nmode=0\r\n",
                               "[IconSizeFlags]\n0=1\n1=1\n[Other]\nx=y"}) {
        SCOPED_TRACE(before);
        if (*before) WriteFile("test.ini", before);
        for (const auto& entry : entries) ASSERT_TRUE(profile::WriteString(entry.section, entry.key, entry.value, kFile));
        const std::string oneByOne = ReadFile("test.ini");
        std::filesystem::remove("test.ini");
        if (*before) WriteFile("test.ini", before);
        ASSERT_TRUE(profile::WriteStrings(entries, kFile));
        EXPECT_EQ(ReadFile("test.ini"), oneByOne);
        std::filesystem::remove("test.ini");
    }
}

#ifndef _WIN32
// Our own layer: the platform's decodes and folds by its own rules.

// Our writer on the lines around the one it writes: they keep their bytes
// and their breaks; a line it adds ends as the file's first line does (CR LF
// when none does), and a last line without a break gets one before it.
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
                      WriteCase{"[A]\nx=1", L"A", L"z", "[A]\nx=1\nz=7\n"},
                      WriteCase{"[A]", L"a", L"z", "[A]\r\nz=7\r\n"},
                      WriteCase{"x=1", L"B", L"k", "x=1\r\n[B]\r\nk=7\r\n"},
                      WriteCase{"[A]\rx=1\r[B]\ry=2", L"B", L"Y", "[A]\rx=1\r[B]\ry=7"},
                      // After the section's last line that is not blank.
                      WriteCase{"[A]\r\nx=1\r\n\r\n \t\r\n[B]\r\n", L"A", L"z",
                                "[A]\r\nx=1\r\nz=7\r\n\r\n \t\r\n[B]\r\n"},
                      WriteCase{"[A]\n\n\n", L"A", L"k", "[A]\nk=7\n\n\n"},
                      // Only the first section of a name is searched.
                      WriteCase{"[A]\nx=1\n[a]\nz=2\n", L"a", L"z", "[A]\nx=1\nz=7\n[a]\nz=2\n"},
                      // A file that is not UTF-8 is read as Latin-1 and keeps its bytes.
                      WriteCase{"[\xC4]\nk=1\n", L"\u00C4", L"k", "[\xC4]\nk=7\n"},
                      // Unless the bytes that made it Latin-1 are the ones replaced: then it
                      // becomes UTF-8 in full, so its other lines read as they did ("nÃ©").
                      WriteCase{"[A]\r\nk=\xE9\r\n[B]\r\nn\xC3\xA9=1\r\n", L"A", L"k",
                                "[A]\r\nk=7\r\n[B]\r\nn\xC3\x83\xC2\xA9=1\r\n"},
                      // Each line keeps its own break; the value's line too.
                      WriteCase{"[A]\r\nx=1\ny=2\r\n", L"A", L"x", "[A]\r\nx=7\ny=2\r\n"}));

// A save of several keys as a user's file finds it: in each encoding and
// line ending, read-only or behind a link. The bytes it had before, and
// after: every line the save does not change as it was, the file's own
// encoding and breaks in the lines it writes; a read-only file untouched
// (the write fails, as every failed save does, silently); a link written
// through, staying a link.
enum class Shape { Plain, ReadOnly, Linked };

// `text`, its "\n" as `newline`, stored as `encoding` says.
std::string Stored(std::u16string text, std::string_view encoding, std::u16string_view newline) {
    for (std::size_t at = 0; (at = text.find(u'\n', at)) != std::u16string::npos; at += newline.size())
        text.replace(at, 1, newline);
    std::string bytes = encoding == "utf-8 bom" ? "\xEF\xBB\xBF" : encoding == "utf-16le" ? "\xFF\xFE"
                                                : encoding == "utf-16be"                    ? "\xFE\xFF"
                                                                                            : "";
    for (char16_t c : text) {  // no character here is beyond U+00FF
        if (encoding == "utf-16le") {
            bytes += {static_cast<char>(c), '\0'};
        } else if (encoding == "utf-16be") {
            bytes += {'\0', static_cast<char>(c)};
        } else if (c >= 0x80 && encoding != "latin-1") {
            bytes += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            bytes.push_back(static_cast<char>(c));
        }
    }
    return bytes;
}

class ProfileFileShape : public qvl::test::ScratchDir,
                         public ::testing::WithParamInterface<std::tuple<const char*, const char16_t*, Shape>> {};

TEST_P(ProfileFileShape, ASaveKeepsTheFileAsItWasBesideTheLinesItWrites) {
    const auto& [encoding, newline, shape] = GetParam();
    const std::string before = Stored(u"; \u00C4rger \u00FF\n[IconSizeFlags]\n0=1\n 1 = 0\n2=1\n[Interpolation]\nMode=0",
                                      encoding, newline);
    const std::string after = Stored(
        u"; \u00C4rger \u00FF\n[IconSizeFlags]\n0=1\n1=1\n2=1\n[Interpolation]\nMode=3\n[EntryFormat]\nMode=1\n", encoding,
        newline);
    // The file itself is "store/real.ini"; test.ini is it, or a link to it.
    std::filesystem::create_directory("store");
    const std::string real = shape == Shape::Linked ? "store/real.ini" : "test.ini";
    WriteFile(real, before);
    if (shape == Shape::Linked) std::filesystem::create_symlink("store/real.ini", "test.ini");
    if (shape == Shape::ReadOnly)
        std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    const auto mode = std::filesystem::status(real).permissions();

    const bool written = profile::WriteStrings({{L"IconSizeFlags", L"1", L"1"},
                                                {L"Interpolation", L"Mode", L"3"},
                                                {L"EntryFormat", L"Mode", L"1"}},
                                               kFile);
    EXPECT_EQ(written, shape != Shape::ReadOnly);
    EXPECT_EQ(ReadFile(real), shape == Shape::ReadOnly ? before : after);
    EXPECT_EQ(std::filesystem::is_symlink("test.ini"), shape == Shape::Linked);
    EXPECT_EQ(std::filesystem::status(real).permissions(), mode);
    // What was written reads back.
    EXPECT_EQ(profile::Snapshot(kFile).readInt(L"EntryFormat", L"Mode", 9), shape == Shape::ReadOnly ? 9 : 1);
}

std::string ShapeName(const ::testing::TestParamInfo<ProfileFileShape::ParamType>& row) {
    const auto& [encoding, newline, shape] = row.param;
    std::string name = encoding;
    for (char& c : name)
        if (c == '-' || c == ' ') c = '_';
    const char* shapes[] = {"", "_read_only", "_linked"};
    return name + (std::u16string_view(newline) == u"\n" ? "_lf" : "_crlf") + shapes[static_cast<int>(shape)];
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileFileShape,
                         ::testing::Combine(::testing::Values("utf-8", "utf-8 bom", "latin-1", "utf-16le", "utf-16be"),
                                            ::testing::Values(u"\n", u"\r\n"),
                                            ::testing::Values(Shape::Plain, Shape::ReadOnly, Shape::Linked)),
                         ShapeName);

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
