#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "foundation/formatstring.h"

using qvl::FormatString;

TEST(FormatString, PlaceholdersRenderAsOnWindows) {
    EXPECT_EQ(FormatString(L"plain text"), L"plain text");
    EXPECT_EQ(FormatString(L"succeeded %s", L"C:\\pics\\cat.png"), L"succeeded C:\\pics\\cat.png");
    EXPECT_EQ(FormatString(L"failed %S", "HRESULT(80070002) x helper(3)"),
              L"failed HRESULT(80070002) x helper(3)");
    EXPECT_EQ(FormatString(L"%d|%d|%d", 0, -17, INT_MAX), L"0|-17|2147483647");
    EXPECT_EQ(FormatString(L"(%I32d / %I32d)", 3, 12), L"(3 / 12)");
    EXPECT_EQ(FormatString(L"%I32X", static_cast<int>(0x80070005u)), L"80070005");
    EXPECT_EQ(FormatString(L"%I32X", 0), L"0");
    EXPECT_EQ(FormatString(L" x%d", 16), L" x16");
    EXPECT_EQ(FormatString(L"100%%"), L"100%");
    EXPECT_EQ(FormatString(L"%ls and %hs", L"wide", "narrow"), L"wide and narrow");
}

TEST(FormatString, WideTextKeepsEveryCharacter) {
    EXPECT_EQ(FormatString(L"%s", L"写真 ＰＮＧ.png"), L"写真 ＰＮＧ.png");
}

TEST(FormatString, EmptyFormatOrEmptyTextGivesEmptyString) {
    EXPECT_EQ(FormatString(L""), L"");
    EXPECT_EQ(FormatString(L"%s", L""), L"");
}

TEST(FormatString, TextIsCutAtTheFirstZeroCharacter) {
    EXPECT_EQ(FormatString(L"ab%cde", 0), L"ab");
}

TEST(FormatString, RejectedFormatGivesEmptyString) {
    EXPECT_EQ(FormatString(L"broken %"), L"");
}

TEST(FormatString, LongTextIsComplete) {
    const std::wstring longPath(5000, L'x');
    EXPECT_EQ(FormatString(L"converting... (%I32d / %I32d)\n%s", 1, 2, longPath.c_str()),
              L"converting... (1 / 2)\n" + longPath);
}
