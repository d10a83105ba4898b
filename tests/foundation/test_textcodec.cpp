#include <gtest/gtest.h>

#include <string>

#include "foundation/textcodec.h"

namespace {

TEST(TextCodec, RoundTripsEveryPlane) {
    const std::wstring text = L"a\u00e9\u732b\U0001F600";
    const std::string utf8 = qvl::ToUtf8(text);
    EXPECT_EQ(utf8, "a\xC3\xA9\xE7\x8C\xAB\xF0\x9F\x98\x80");
    EXPECT_TRUE(qvl::IsUtf8(utf8));
    std::wstring back;
    ASSERT_TRUE(qvl::FromUtf8(utf8, back));
    EXPECT_EQ(back, text);
}

TEST(TextCodec, InvalidUtf8IsRefusedOrEscaped) {
    for (const std::string bad : {"\xC0\xAF", "\xE2\x82", "\xED\xA0\x80", "\xF5\x80\x80\x80", "a\xFFz"}) {
        std::wstring out = L"untouched";
        EXPECT_FALSE(qvl::FromUtf8(bad, out));
        EXPECT_FALSE(qvl::IsUtf8(bad));
        EXPECT_EQ(out, L"untouched");
    }
    // Each stray byte stands as a lone surrogate; valid characters around it survive.
    EXPECT_EQ(qvl::FromUtf8Escaped("a\xFF\xC3\xA9"), std::wstring(L"a") + wchar_t(0xDCFF) + L"\u00e9");
    // A lone surrogate has no UTF-8 form: it is shown as U+FFFD.
    EXPECT_EQ(qvl::ToUtf8(std::wstring(1, wchar_t(0xDCFF))), "\xEF\xBF\xBD");
}

}  // namespace
