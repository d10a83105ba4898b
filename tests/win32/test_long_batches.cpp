// Batches as long ones look to a user: the dialog's end state, the bar and
// the count, the focus while another start hands files over, the waiting
// lists, and the window asking for attention.

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "app/core/texts.h"
#include "batch/iconsavedialog.h"
#include "batch/win32/progressdialog.h"
#include "win32_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl::dialogitem;

HWND WaitForDialog(DWORD uiThread, HWND other = nullptr) {
    HWND dialog = nullptr;
    qvl::test::WaitUntil([&] {
        dialog = qvl::test::FindThreadWindow(uiThread, L"#32770");
        return dialog != nullptr && dialog != other;
    });
    return dialog;
}

bool WaitForOk(HWND dialog) {
    HWND button = GetDlgItem(dialog, kButton);
    return qvl::test::WaitUntil([&] { return qvl::test::WindowText(button) == L"OK" && IsWindowEnabled(button); });
}

class LongBatch : public qvl::test::AppTest {
protected:
    // `count` copies of a small image; the last (or the first) in a folder
    // whose long name makes the log wider than its list.
    qvl::FileList makeFiles(int count, bool longFirst = false) {
        qvl::FileList files;
        const fs::path deep = dir_ / std::wstring(120, L'd');
        fs::create_directory(deep);
        for (int i = 0; i < count; ++i) {
            const bool isLong = longFirst ? i == 0 : i + 1 == count;
            const fs::path path = (isLong ? deep : dir_) / ("f" + std::to_string(i) + ".png");
            fs::copy_file(qvl::test::kData / "png" / "rgba8.png", path);
            files.push_back(path.wstring());
        }
        return files;
    }
};

// After a batch longer than the list, with a line wider than it: the final
// line is wholly in view above the horizontal scroll bar, and the bar and
// the count stand at the number of files. The wide line comes last (the
// scroll bar comes with the list's last redraw), or first in a batch that
// runs through several redraws after it (the list reaches its end while
// its bars stand).
struct EndCase {
    const char* name;
    int files;
    bool longFirst;
};

class LongBatchEnd : public LongBatch, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LongBatchEnd, EndsWithTheLastLineInViewAndTheBarAndCountAtTheRequests) {
    auto& shell = start();
    const int n = GetParam().files;
    const qvl::FileList files = makeFiles(n, GetParam().longFirst);
    const DWORD uiThread = GetCurrentThreadId();
    struct {
        bool finished = false, horizontalBar = false;
        std::vector<std::wstring> log;
        RECT client{}, last{};
        LRESULT position = -1, range = -1;
        std::wstring count, timeLeft;
    } seen;
    std::atomic<bool> done{false};
    std::thread driver([&] {
        HWND dialog = WaitForDialog(uiThread);
        if (dialog != nullptr && (seen.finished = WaitForOk(dialog))) {
            // What the screen shows once the dialog has painted its end.
            Sleep(300);
            HWND list = GetDlgItem(dialog, kLog);
            seen.log = qvl::test::ListBoxLines(list);
            GetClientRect(list, &seen.client);
            SendMessageW(list, LB_GETITEMRECT, seen.log.size() - 1, reinterpret_cast<LPARAM>(&seen.last));
            SCROLLBARINFO bar{};
            bar.cbSize = sizeof(bar);
            seen.horizontalBar = GetScrollBarInfo(list, OBJID_HSCROLL, &bar) &&
                                 (bar.rgstate[0] & STATE_SYSTEM_INVISIBLE) == 0;
            HWND progress = GetDlgItem(dialog, kProgressBar);
            seen.position = SendMessageW(progress, PBM_GETPOS, 0, 0);
            seen.range = SendMessageW(progress, PBM_GETRANGE, FALSE, 0);
            seen.count = qvl::test::WindowText(GetDlgItem(dialog, kCount));
            seen.timeLeft = qvl::test::WindowText(GetDlgItem(dialog, kTimeLeft));
            if (!GetParam().longFirst) qvl::test::SaveScreenshot(dialog, "win32-long-batch-end");
            SendMessageW(GetDlgItem(dialog, kButton), BM_CLICK, 0, 0);
        }
        done = true;
    });
    shell.onFilesDropped(files);
    qvl::test::PumpUntil([&] { return done.load(); }, 90000);
    driver.join();

    ASSERT_TRUE(seen.finished);
    ASSERT_EQ(seen.log.size(), 3u + n + 1u);
    EXPECT_EQ(seen.log.back(), L"completed.");
    EXPECT_TRUE(seen.horizontalBar) << "the long path should need the horizontal scroll bar";
    EXPECT_GE(seen.last.top, seen.client.top);
    EXPECT_LE(seen.last.bottom, seen.client.bottom) << "the last line is cut by the list's bottom edge";
    EXPECT_EQ(seen.position, n);
    EXPECT_EQ(seen.range, n);
    EXPECT_EQ(seen.count, std::to_wstring(n) + L" of " + std::to_wstring(n));
    EXPECT_EQ(seen.timeLeft, L"");
}

INSTANTIATE_TEST_SUITE_P(WideLine, LongBatchEnd,
                         ::testing::Values(EndCase{"Last", 14, false}, EndCase{"FirstOfMany", 400, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Whether `dialog` is the thread's active window with the keyboard focus on
// `control`, now or within `ms`.
bool WaitForFocus(DWORD uiThread, HWND dialog, HWND control, int ms = 5000) {
    return qvl::test::WaitUntil(
        [&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof(info);
            return GetGUIThreadInfo(uiThread, &info) && info.hwndActive == dialog && info.hwndFocus == control;
        },
        ms);
}

// A second start hands a list over while a batch runs: the dialog stays in
// front with the focus on Cancel, so Space still cancels; the disabled
// window does not come up; the dialog's title says a list waits, and that
// list runs after the batch.
TEST_F(LongBatch, ASecondStartDuringABatchLeavesTheFocusOnCancel) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto& shell = start();
    const qvl::FileList files = makeFiles(2);
    fs::create_directory(dir_ / "elsewhere");
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "elsewhere" / "handed.png");
    auto gated = std::make_shared<qvl::test::GatedFactory>(shell.imagingFactory);
    shell.imagingFactory = gated;  // the batch stays in its first files until the gate opens

    const DWORD uiThread = GetCurrentThreadId();
    struct {
        bool focusedAtFirst = false, secondEnded = false, focusKept = false, windowStayedBack = false,
             cancelled = false, handedRan = false;
        int secondExit = -1;
        std::wstring title;
    } seen;
    std::atomic<bool> done{false};
    std::thread user([&] {
        HWND dialog = WaitForDialog(uiThread);
        if (dialog != nullptr) {
            HWND button = GetDlgItem(dialog, kButton);
            seen.focusedAtFirst = WaitForFocus(uiThread, dialog, button);
            qvl::test::Process second;
            if (qvl::test::Launch(second, L"handed.png", dir_ / "elsewhere")) {
                seen.secondExit = second.wait(30000);
                seen.secondEnded = true;
            }
            // Whatever the second start asked for has been carried out by now.
            Sleep(500);
            seen.focusKept = WaitForFocus(uiThread, dialog, button, 0);
            seen.windowStayedBack = GetForegroundWindow() != shell.window;
            seen.title = qvl::test::WindowText(dialog);
            seen.cancelled = qvl::test::RealInput("key space") &&
                             qvl::test::WaitUntil([&] { return !IsWindowEnabled(button); }, 5000);
            gated->open();
            if (WaitForOk(dialog)) {
                SendMessageW(button, BM_CLICK, 0, 0);
                HWND next = WaitForDialog(uiThread, dialog);
                seen.handedRan = next != nullptr && WaitForOk(next);
                if (next != nullptr) SendMessageW(GetDlgItem(next, kButton), BM_CLICK, 0, 0);
            }
        }
        gated->open();
        done = true;
    });
    shell.onFilesDropped(files);
    qvl::test::PumpUntil([&] { return done.load(); }, 100000);
    user.join();
    ReleaseMutex(mutex);
    CloseHandle(mutex);

    EXPECT_TRUE(seen.focusedAtFirst);
    ASSERT_TRUE(seen.secondEnded);
    EXPECT_EQ(seen.secondExit, 0);
    EXPECT_TRUE(seen.focusKept) << "the second start took the focus from Cancel";
    EXPECT_TRUE(seen.windowStayedBack) << "the disabled window came to the foreground";
    EXPECT_EQ(seen.title, L"quorvel - 1 list waiting");
    EXPECT_TRUE(seen.cancelled) << "Space did not cancel";
    EXPECT_TRUE(seen.handedRan);
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "handed.ico"));
}

// The first visible descendant of `parent` of that class.
HWND ChildOfClass(HWND parent, const wchar_t* className) {
    struct Search {
        const wchar_t* cls;
        HWND found = nullptr;
    } search{className};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            if (lstrcmpiW(cls, s->cls) != 0 || !IsWindowVisible(child)) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Ctrl+O in the window opens the system's chooser; two files picked in it
// from the keyboard run as one batch, as a drop of them would.
TEST_F(LongBatch, CtrlOOpensTheChooserAndTwoPickedFilesRunAsABatch) {
    auto& shell = start();
    for (const char* name : {"a.png", "b.png"})
        fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / name);
    SetForegroundWindow(shell.window);
    ASSERT_TRUE(qvl::test::PumpUntil([&] { return GetForegroundWindow() == shell.window; }, 5000));

    const DWORD uiThread = GetCurrentThreadId();
    struct {
        bool chooser = false, finished = false;
        std::wstring chooserTexts;
        std::vector<std::wstring> log;
    } seen;
    std::atomic<bool> done{false};
    std::thread user([&] {
        HWND chooser = nullptr;
        if (qvl::test::RealInput("key ctrl+o")) chooser = WaitForDialog(uiThread);
        if (chooser != nullptr && GetDlgItem(chooser, kButton) == nullptr) {
            seen.chooser = true;
            Sleep(1000);
            seen.chooserTexts = qvl::test::ChildTexts(chooser);
            qvl::test::SaveScreenshot(chooser, "win32-open-images");
            // Into its file name box, as a user clicks there: the scratch
            // folder, then the two names.
            HWND nameBox = ChildOfClass(chooser, L"Edit");
            const auto typeIntoNameBox = [&](const std::wstring& text) {
                if (nameBox == nullptr) return;
                RECT r{};
                GetWindowRect(nameBox, &r);
                qvl::test::RealInput("mousemove " + std::to_string((r.left + r.right) / 2) + " " +
                                     std::to_string((r.top + r.bottom) / 2) + " click 1");
                Sleep(300);
                qvl::test::RealInput("key ctrl+a");
                qvl::test::RealTyping(text);
            };
            typeIntoNameBox(dir_.wstring());
            qvl::test::RealInput("key Return");
            Sleep(1000);
            typeIntoNameBox(L"\"a.png\" \"b.png\"");
            qvl::test::RealInput("key Return");
            HWND dialog = nullptr;
            qvl::test::WaitUntil([&] {
                dialog = qvl::test::FindThreadWindow(uiThread, L"#32770");
                return dialog != nullptr && GetDlgItem(dialog, kButton) != nullptr;
            });
            if (dialog != nullptr && (seen.finished = WaitForOk(dialog))) {
                seen.log = qvl::test::ListBoxLines(GetDlgItem(dialog, kLog));
                SendMessageW(GetDlgItem(dialog, kButton), BM_CLICK, 0, 0);
            }
        }
        if (chooser != nullptr && !seen.finished && IsWindow(chooser)) PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
        done = true;
    });
    qvl::test::PumpUntil([&] { return done.load(); }, 90000);
    user.join();

    ASSERT_TRUE(seen.chooser) << "Ctrl+O opened no chooser";
    EXPECT_NE(seen.chooserTexts.find(L"Images"), std::wstring::npos) << seen.chooserTexts;
    ASSERT_TRUE(seen.finished);
    ASSERT_EQ(seen.log.size(), 3u + 2u + 1u);
    EXPECT_EQ(seen.log[3], L"succeeded " + (dir_ / "a.png").wstring());
    EXPECT_EQ(seen.log[4], L"succeeded " + (dir_ / "b.png").wstring());
    EXPECT_TRUE(fs::exists(dir_ / "a.ico"));
    EXPECT_TRUE(fs::exists(dir_ / "b.ico"));
}

// The real factory, except that every file after the first takes a while
// to open: a batch of a few files that runs for seconds.
class SlowAfterTheFirstFactory final : public qvl::test::ForwardingFactory {
public:
    using ForwardingFactory::ForwardingFactory;
    HRESULT createDecoderFromFilename(const std::wstring& path,
                                      std::shared_ptr<qvl::iBitmapDecoder>& decoder) override {
        if (opened_++ > 0) Sleep(1500);
        return real_->createDecoderFromFilename(path, decoder);
    }

private:
    std::atomic<int> opened_{0};
};

// Once the batch has run for 2 s its dialog estimates the time left; the
// estimate goes when the batch ends.
TEST_F(LongBatch, AfterTwoSecondsTheDialogEstimatesTheTimeLeft) {
    auto& shell = start();
    const qvl::FileList files = makeFiles(4);
    qvl::IconSaveDialog saver;
    auto& batch = saver.impl();
    batch.prepare(std::make_shared<SlowAfterTheFirstFactory>(shell.imagingFactory), files, *shell.settings,
                  shell.window);
    batch.jobs = 1;
    const DWORD uiThread = GetCurrentThreadId();
    struct {
        bool estimated = false, finished = false;
        std::wstring estimate, atEnd, count;
    } seen;
    std::thread user([&] {
        HWND dialog = WaitForDialog(uiThread);
        if (dialog == nullptr) return;
        HWND label = GetDlgItem(dialog, kTimeLeft);
        seen.estimated = qvl::test::WaitUntil([&] { return !(seen.estimate = qvl::test::WindowText(label)).empty(); },
                                              15000);
        seen.count = qvl::test::WindowText(GetDlgItem(dialog, kCount));
        seen.finished = WaitForOk(dialog);
        seen.atEnd = qvl::test::WindowText(label);
        SendMessageW(GetDlgItem(dialog, kButton), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(batch.exec(), 0);
    user.join();
    ASSERT_TRUE(seen.estimated) << "no estimate of the time left";
    EXPECT_EQ(seen.estimate.rfind(L"about ", 0), 0u) << testing::PrintToString(seen.estimate);
    EXPECT_NE(seen.count, L"4 of 4");  // it came while the batch ran
    EXPECT_TRUE(seen.finished);
    EXPECT_EQ(seen.atEnd, L"");
}

}  // namespace
