#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/failure.h"

namespace {

struct FailureCase {
    qvl::HRESULT status;
    const char* function;
    const char* file;
    int line;
    const char* expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.expected; }

class FailureMessage : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureMessage, IsExactlyTheFormattedText) {
    const auto& c = GetParam();
    try {
        qvl::ThrowHresultError(c.status, c.function, c.file, c.line);
        FAIL() << "did not throw";
    } catch (const std::exception& e) {  // caught as the standard base type
        EXPECT_STREQ(e.what(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FailureMessage,
    ::testing::Values(
        FailureCase{qvl::status::accessDenied, "qvl::IconSaveDialog::Impl::exec", "iconsavedialog", 42,
                    "HRESULT(80070005) qvl::IconSaveDialog::Impl::exec iconsavedialog(42)"},
        FailureCase{qvl::status::fail, "qvl::LoadBitmapFromFile", "helper", 7,
                    "HRESULT(80004005) qvl::LoadBitmapFromFile helper(7)"},
        FailureCase{0, "qvl::Application::Impl::setup", "application", 1000,
                    "HRESULT(0) qvl::Application::Impl::setup application(1000)"},
        FailureCase{qvl::status::componentNotFound, "qvl::SaveImageAsIcon", "helper", 0,
                    "HRESULT(88982F50) qvl::SaveImageAsIcon helper(0)"},
        FailureCase{0x1234, "f", "u", -3, "HRESULT(1234) f u(-3)"}));

int CheckedCall(qvl::HRESULT result) {
    QVL_FUNCTION("qvl::SaveImageAsIcon");
    QVL_CHECK(result); const int line = __LINE__;
    return line;
}

TEST(FailureCheck, MacroNamesFunctionUnitAndLineOfTheCall) {
    const int line = CheckedCall(qvl::status::ok);  // success: no throw, nothing else
    try {
        CheckedCall(qvl::status::diskFull);
        FAIL() << "did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "HRESULT(80070070) qvl::SaveImageAsIcon test_failure(" + std::to_string(line) + ")");
    }
}

TEST(FailureCheck, SuccessCodesDoNotThrow) {
    EXPECT_NO_THROW(CheckedCall(qvl::status::falseOk));
}

TEST(UnitName, DropsFoldersAndExtension) {
    static_assert(qvl::UnitName("/src/engine/helper.cpp") == "helper");
    static_assert(qvl::UnitName("C:\\src\\batch\\iconsavedialog.cpp") == "iconsavedialog");
    static_assert(qvl::UnitName("application") == "application");
}

TEST(HresultFromWin32, FollowsThePlatformRule) {
    EXPECT_EQ(qvl::HresultFromWin32(0), 0);
    EXPECT_EQ(qvl::HresultFromWin32(2), qvl::status::fileNotFound);
    EXPECT_EQ(qvl::HresultFromWin32(112), qvl::status::diskFull);
    EXPECT_EQ(qvl::HresultFromWin32(-5), -5);  // negative passes unchanged
}

}  // namespace
