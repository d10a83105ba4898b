#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/iconsavedialog.h"
#include "foundation/textcodec.h"
#include "tests/support/batch_fixture.h"
#include "tests/support/control_names.h"

namespace {

namespace fs = std::filesystem;

class Worker : public qvl::test::BatchFixture {
protected:
    std::wstring Image(const std::string& name) {
        fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / name);
        return qvl::FromUtf8Escaped((dir_ / name).string());
    }
    std::wstring Broken(const std::string& name) {
        WriteFile(name, "not an image at all");
        return qvl::FromUtf8Escaped((dir_ / name).string());
    }
};

using qvl::test::Summary;

TEST_F(Worker, ThreeFilesAllConvertedInExactOrder) {
    impl().files = {Image("a.png"), Image("b.png"), Image("c.png")};
    EXPECT_EQ(Run(), 0);
    const auto& f = impl().files;
    EXPECT_EQ(view_.calls, (std::vector<std::wstring>{
                               L"button: Cancel",
                               L"log: convert start",
                               L"log: icon size... x16 x24 x32",
                               L"log: bitmap interpolation algorithm is bicubic",
                               L"status: converting... (1 / 3)\n" + f[0],
                               L"log: succeeded " + f[0],
                               L"show last",
                               L"status: converting... (2 / 3)\n" + f[1],
                               L"log: succeeded " + f[1],
                               L"show last",
                               L"status: converting... (3 / 3)\n" + f[2],
                               L"log: succeeded " + f[2],
                               L"show last",
                               L"status: " + Summary(3, 3),
                               L"log: completed.",
                               L"disable",
                               L"button: OK",
                               L"enable",
                           }));
    EXPECT_EQ(impl().buttonMode, qvl::ButtonMode::Close);
    for (const char* icon : {"a.ico", "b.ico", "c.ico"}) EXPECT_TRUE(fs::exists(dir_ / icon));
}

TEST_F(Worker, OneFailingFileIsLoggedWithItsMessageAndTheBatchGoesOn) {
    impl().files = {Image("a.png"), Broken("b.png"), Image("c.png")};
    impl().settings.iconSizeFlags = qvl::tBitFlags<3>().flip(0).flip(2);
    impl().settings.interpolationMode = 3;
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(view_.log.size(), 7u);
    EXPECT_EQ(view_.log[1], L"icon size... x16 x32");
    EXPECT_EQ(view_.log[2], L"bitmap interpolation algorithm is fant");
    EXPECT_TRUE(std::regex_match(qvl::ToUtf8(view_.log[4]),
                                 std::regex("failed HRESULT\\(88982F50\\) qvl::LoadBitmapFromFile helper\\([0-9]+\\)")))
        << qvl::ToUtf8(view_.log[4]);
    EXPECT_EQ(view_.log[5], L"succeeded " + impl().files[2]);
    EXPECT_EQ(view_.status, Summary(3, 2));
    EXPECT_EQ(view_.log.back(), L"completed.");
    EXPECT_FALSE(fs::exists(dir_ / "b.ico"));
}

struct CancelCase {
    const wchar_t* cancelWhile;  // the status text during which Cancel is pressed
    int attempted;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << "cancel during " << ::testing::PrintToString(c.cancelWhile); }

class WorkerCancel : public Worker, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(WorkerCancel, TheFileInHandFinishesAndTheRestAreNotAttempted) {
    for (const char* name : {"1.png", "2.png", "3.png", "4.png", "5.png"}) impl().files.push_back(Image(name));
    impl().jobs = 1;  // the press comes while a file is shown: only one is in hand
    view_.onStatus = [&](const std::wstring& text) {
        if (text.starts_with(GetParam().cancelWhile)) impl().cancelRequested = true;
    };
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(view_.status, Summary(5, GetParam().attempted));
    EXPECT_EQ(view_.log.size(), 3u + GetParam().attempted + 1u);
    EXPECT_EQ(view_.log.back(), L"canceled.");
    EXPECT_EQ(view_.button, L"OK");
    EXPECT_TRUE(view_.enabled);
}

INSTANTIATE_TEST_SUITE_P(When, WorkerCancel,
                         ::testing::Values(CancelCase{L"converting... (1 / 5)", 1},
                                           CancelCase{L"converting... (5 / 5)", 5}));

// The button as the dialog's thread would find it at each of the worker's
// calls: while the batch runs a press cancels it; once the button reads OK a
// press closes only after the worker has made its last call but the enable.
TEST_F(Worker, APressCancelsWhileRunningAndClosesOnlyOnceTheWorkerLetsGo) {
    impl().files = {Image("1.png"), Image("2.png")};
    impl().jobs = 1;  // the second file must not be in hand when the first is shown
    std::vector<std::pair<std::wstring, qvl::ButtonPress>> presses;
    view_.onCall = [&](const std::wstring& call) {
        if (call.starts_with(L"status: converting... (1 / 2)") || call == L"button: OK" || call == L"enable")
            presses.emplace_back(call, impl().pressButton());
    };
    EXPECT_EQ(Run(), 0);
    using qvl::ButtonPress;
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].second, ButtonPress::Cancel);
    EXPECT_EQ(presses[1], std::make_pair(std::wstring(L"button: OK"), ButtonPress::Ignore));
    EXPECT_EQ(presses[2], std::make_pair(std::wstring(L"enable"), ButtonPress::Close));
    EXPECT_EQ(impl().pressButton(), ButtonPress::Close);
    EXPECT_TRUE(impl().cancelRequested);
    // The cancelling press disabled the button; it stays so until it reads OK.
    const auto& calls = view_.calls;
    const auto cancelled = std::find(calls.begin(), calls.end(), L"disable");
    ASSERT_NE(cancelled, calls.end());
    EXPECT_EQ(*(cancelled - 1), L"status: converting... (1 / 2)\n" + impl().files[0]);
    EXPECT_EQ(std::vector<std::wstring>(calls.end() - 3, calls.end()),
              (std::vector<std::wstring>{L"disable", L"button: OK", L"enable"}));
    EXPECT_EQ(view_.log.back(), L"canceled.");
    EXPECT_TRUE(view_.enabled);
    EXPECT_FALSE(fs::exists(dir_ / "2.ico"));
}

// The bar starts empty once the header is logged and moves with each file's
// line, a failed file included.
TEST_F(Worker, ProgressFollowsTheReportedLines) {
    using Steps = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    impl().files = {Image("a.png"), Broken("b.png"), Image("c.png")};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(view_.progress, (Steps{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

TEST_F(Worker, ProgressOfACancelledBatchStopsWithItsLog) {
    using Steps = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    impl().files = {Image("a.png"), Image("b.png"), Image("c.png")};
    impl().jobs = 1;
    view_.onLog = [&](const std::wstring& line) {
        if (line.starts_with(L"succeeded")) impl().pressButton();
    };
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(view_.progress, (Steps{{0, 3}, {1, 3}}));
}

TEST_F(Worker, NoSizeSelectedOnlySaysSoAndFreesTheButton) {
    impl().files = {Image("a.png")};
    impl().settings.iconSizeFlags = qvl::tBitFlags<3>();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(view_.calls, (std::vector<std::wstring>{L"button: Cancel", L"status: icon size not selected.",
                                                      L"disable", L"button: OK", L"enable"}));
    EXPECT_FALSE(fs::exists(dir_ / "a.ico"));
}

TEST_F(Worker, EmptyListWritesHeaderZeroSummaryAndCompleted) {
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(view_.log, (std::vector<std::wstring>{L"convert start", L"icon size... x16 x24 x32",
                                                    L"bitmap interpolation algorithm is bicubic", L"completed."}));
    EXPECT_EQ(view_.status, Summary(0, 0));
}

TEST_F(Worker, ModeOutsideTheTableHasNoNameAndIsHandedOnUnchanged) {
    impl().files = {Image("a.png")};
    impl().settings.interpolationMode = 7;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(view_.log[2], L"bitmap interpolation algorithm is ");
    // The scaler refuses it, so the file fails.
    EXPECT_TRUE(view_.log[3].starts_with(L"failed HRESULT(80070057) qvl::LoadBitmapFromFile helper("));
}

TEST_F(Worker, BatchLevelExceptionStopsEarlyButStillFreesTheButton) {
    impl().files = {Image("a.png")};
    view_.onLog = [](const std::wstring& text) {
        if (text.starts_with(L"icon size")) throw std::bad_alloc();
    };
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(view_.calls, (std::vector<std::wstring>{L"button: Cancel", L"log: convert start", L"disable",
                                                      L"button: OK", L"enable"}));
}

TEST_F(Worker, ExplicitSizesBeyondTheMenusThree) {
    impl().files = {Image("a.png")};
    impl().explicitSizes = {20, 48, 256};
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(view_.log[1], L"icon size... x20 x48 x256");
    EXPECT_EQ(view_.log.back(), L"completed.");
}

// A combined icon is one request: the batch's header, one line for the
// icon, the summary; no source gets an icon of its own. A cancel before it
// starts leaves it unwritten, as it leaves a batch's files.
struct CombineCase {
    const char* name;
    std::vector<std::string> sources;  // "bad..." ones are not images
    bool cancelFirst;
    const char* line;  // the icon's log line starts so; none when cancelled
};

void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }

class WorkerCombine : public Worker, public ::testing::WithParamInterface<CombineCase> {};

TEST_P(WorkerCombine, IsOneRequestOfTheBatchLog) {
    const CombineCase& c = GetParam();
    for (const std::string& name : c.sources)
        impl().files.push_back(name.starts_with("bad") ? Broken(name) : Image(name));
    const std::wstring out = qvl::FromUtf8Escaped((dir_ / "out.ico").string());
    impl().combineOutput = out;
    impl().settings.fit = static_cast<std::int32_t>(qvl::Fit::Pad);
    impl().cancelRequested = c.cancelFirst;
    EXPECT_EQ(Run(), 0);
    std::vector<std::wstring> expected{L"convert start", L"icon size... x40",
                                       L"bitmap interpolation algorithm is bicubic", L"icon fit is keep aspect ratio"};
    if (std::string(c.line).starts_with("failed")) expected[1] = L"icon size...";
    const bool succeeded = std::string(c.line) == "succeeded";
    ASSERT_EQ(view_.log.size(), expected.size() + (c.cancelFirst ? 1 : 2));
    EXPECT_EQ(std::vector<std::wstring>(view_.log.begin(), view_.log.begin() + 4), expected);
    if (!c.cancelFirst) {
        EXPECT_TRUE(view_.log[4].starts_with(qvl::FromUtf8Escaped(c.line))) << qvl::ToUtf8(view_.log[4]);
        if (succeeded) {
            EXPECT_EQ(view_.log[4], L"succeeded " + out);
        }
    }
    EXPECT_EQ(view_.log.back(), c.cancelFirst ? L"canceled." : L"completed.");
    EXPECT_EQ(view_.status, Summary(1, succeeded ? 1 : 0));
    EXPECT_EQ(fs::exists(dir_ / "out.ico"), succeeded);
    for (const std::string& name : c.sources)
        EXPECT_FALSE(fs::exists(dir_ / (name.substr(0, name.size() - 4) + ".ico"))) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Combine, WorkerCombine,
    ::testing::Values(CombineCase{"written", {"a.png", "b.png"}, false, "succeeded"},
                      CombineCase{"a source fails", {"a.png", "bad.png"}, false, "failed HRESULT(88982F50) "},
                      CombineCase{"cancelled first", {"a.png"}, true, ""}));

// A name reaches the status text and the log line with its control
// characters escaped, so it can neither add a line nor drive a terminal.
class WorkerNames : public Worker, public ::testing::WithParamInterface<qvl::test::ShownName> {};

TEST_P(WorkerNames, AreShownWithControlCharactersEscaped) {
    const std::string utf8 = GetParam().name;
    const fs::path path(std::u8string(utf8.begin(), utf8.end()));
    std::error_code error;
    fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error);
    // Windows names cannot hold C0 characters: those files fail, but are named all the same.
    const bool made = fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", path, error);
    impl().files = {qvl::FromUtf8Escaped(utf8)};
    EXPECT_EQ(Run(), 0);
    const std::wstring shown = qvl::FromUtf8Escaped(GetParam().shown);
    EXPECT_NE(std::find(view_.calls.begin(), view_.calls.end(), L"status: converting... (1 / 1)\n" + shown),
              view_.calls.end());
    ASSERT_EQ(view_.log.size(), 5u);
    if (made) EXPECT_EQ(view_.log[3], L"succeeded " + shown);
    else EXPECT_TRUE(view_.log[3].starts_with(L"failed HRESULT(")) << qvl::ToUtf8(view_.log[3]);
}

INSTANTIATE_TEST_SUITE_P(Names, WorkerNames, ::testing::ValuesIn(qvl::test::kShownNames),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
