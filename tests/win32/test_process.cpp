// quorvel.exe as its own process: one instance per user, the exit codes,
// files on its command line and files handed to the running window.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>
#include <filesystem>
#include <string>
#include <thread>

#include "app/core/texts.h"
#include "intake/handover.h"
#include "win32_test_util.h"

namespace {

namespace fs = std::filesystem;

using qvl::test::Launch;
using qvl::test::Process;
using qvl::test::WindowOfProcess;

class ProcessTest : public qvl::test::AppTest {
protected:
    // Starts quorvel.exe in the scratch folder while this thread handles its
    // messages (it looks for our window and may ask it to change); its exit
    // code, or -2 when it does not end in time.
    int startSecondInstance() {
        Process p;
        if (!Launch(p, L"", dir_)) return -3;
        qvl::test::PumpUntil([&] { return WaitForSingleObject(p.info.hProcess, 0) == WAIT_OBJECT_0; }, 60000);
        return p.wait(0);
    }
};

// Presses the batch dialog's button once it reads OK; false when it does not.
bool PressOkWhenDone(HWND dialog) {
    HWND button = GetDlgItem(dialog, 1002);
    if (!qvl::test::WaitUntil([&] { return qvl::test::WindowText(button) == L"OK" && IsWindowEnabled(button); }))
        return false;
    PostMessageW(button, BM_CLICK, 0, 0);
    return true;
}

// As Explorer starts it for files dropped onto quorvel.exe: the names, one
// relative to its current folder and one after "--" that looks like an
// option, become one batch.
TEST_F(ProcessTest, ConvertsTheFilesOnItsCommandLineAsOneDropAndEndsWithZeroWhenClosed) {
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "given.png");
    fs::copy_file(qvl::test::kData / "png" / "pal8.png", dir_ / "-dash.png");
    Process p;
    ASSERT_TRUE(Launch(p, L"given.png -- -dash.png", dir_));
    HWND dialog = nullptr;
    qvl::test::WaitUntil([&] {
        return WaitForSingleObject(p.info.hProcess, 0) == WAIT_OBJECT_0 ||
               (dialog = WindowOfProcess(p.info.dwProcessId, L"#32770")) != nullptr;
    }, 60000);
    ASSERT_NE(dialog, nullptr) << "no batch dialog";
    EXPECT_TRUE(PressOkWhenDone(dialog));
    HWND window = WindowOfProcess(p.info.dwProcessId, qvl::texts::kWindowClass);
    ASSERT_NE(window, nullptr) << "no main window";
    EXPECT_EQ(qvl::test::WindowText(window), qvl::texts::kTitle);
    qvl::test::WaitUntil([&] { return IsWindowEnabled(window) != FALSE; });
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_TRUE(fs::exists(qvl::test::UserSettingsFolder() / "quorvel.ini"));
    EXPECT_TRUE(fs::exists(qvl::test::UserSettingsFolder() / "settings.ini"));
    EXPECT_TRUE(fs::exists(dir_ / "given.ico"));
    EXPECT_TRUE(fs::exists(dir_ / "-dash.ico"));
}

// A second start with files hands them to the running window (this process)
// and ends with 0; the window converts them as a drop. Its name is relative
// to the second start's own folder.
TEST_F(ProcessTest, ASecondStartHandsItsFilesToTheRunningWindow) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto& impl = start();
    fs::create_directory(dir_ / "elsewhere");
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "elsewhere" / "handed.png");
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> pressed{false}, done{false};
    std::thread driver([&, uiThread] {
        HWND dialog = nullptr;
        qvl::test::WaitUntil([&] { return (dialog = qvl::test::FindThreadWindow(uiThread, L"#32770")) != nullptr; },
                             60000);
        pressed = dialog != nullptr && PressOkWhenDone(dialog);
        done = true;
    });
    Process second;
    ASSERT_TRUE(Launch(second, L"handed.png", dir_ / "elsewhere"));
    qvl::test::PumpUntil([&] { return done && WaitForSingleObject(second.info.hProcess, 0) == WAIT_OBJECT_0; },
                         90000);
    driver.join();
    EXPECT_EQ(second.wait(0), 0);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "handed.ico"));
    EXPECT_TRUE(IsWindow(impl.window));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// Five starts in quick succession, none running before, each with its own
// file: the first that takes the mutex opens the window; the others wait
// for it to exist, hand their file over and end with 0; every file is
// converted. Pressing each batch's OK lets the next one run.
TEST_F(ProcessTest, StartsInQuickSuccessionAllReachTheOneWindow) {
    constexpr int kStarts = 5;
    ASSERT_EQ(FindWindowW(qvl::texts::kWindowClass, nullptr), nullptr) << "a window of an earlier run is still open";
    std::vector<std::unique_ptr<Process>> starts;
    for (int i = 0; i < kStarts; ++i) {
        const std::wstring name = L"quick" + std::to_wstring(i) + L".png";
        fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / name);
        starts.push_back(std::make_unique<Process>());
        ASSERT_TRUE(Launch(*starts.back(), name, dir_));
        Sleep(50);
    }
    const auto converted = [&] {
        for (int i = 0; i < kStarts; ++i)
            if (!fs::exists(dir_ / ("quick" + std::to_string(i) + ".ico"))) return false;
        return true;
    };
    const auto ended = [&](const Process& p) { return WaitForSingleObject(p.info.hProcess, 0) == WAIT_OBJECT_0; };
    std::wstring box;  // an error box means a start lost its file: said, and the test ends
    qvl::test::PumpUntil([&] {
        for (const auto& p : starts) {
            HWND dialog = ended(*p) ? nullptr : WindowOfProcess(p->info.dwProcessId, L"#32770");
            HWND button = dialog != nullptr ? GetDlgItem(dialog, 1002) : nullptr;
            if (button != nullptr && qvl::test::WindowText(button) == L"OK" && IsWindowEnabled(button))
                PostMessageW(button, BM_CLICK, 0, 0);
            else if (dialog != nullptr && button == nullptr && box.empty() && !qvl::test::ChildTexts(dialog).empty())
                box = qvl::test::WindowText(dialog) + L": " + qvl::test::ChildTexts(dialog);
        }
        int running = 0, dialogs = 0;
        for (const auto& p : starts) {
            running += !ended(*p);
            dialogs += !ended(*p) && WindowOfProcess(p->info.dwProcessId, L"#32770") != nullptr;
        }
        // Done once the last batch's dialog has been closed too.
        return !box.empty() || (running == 1 && dialogs == 0 && converted());
    }, 80000);
    EXPECT_EQ(box, L"");
    int windows = 0;
    for (int i = 0; i < kStarts; ++i) {
        SCOPED_TRACE(i);
        Process& p = *starts[static_cast<std::size_t>(i)];
        if (!ended(p)) {
            ++windows;
            HWND window = WindowOfProcess(p.info.dwProcessId, qvl::texts::kWindowClass);
            ASSERT_NE(window, nullptr);
            qvl::test::WaitUntil([&] { return IsWindowEnabled(window) != FALSE; });
            PostMessageW(window, WM_CLOSE, 0, 0);
            EXPECT_EQ(p.wait(20000), 0);
        } else {
            EXPECT_EQ(p.wait(0), 0);
        }
        EXPECT_TRUE(fs::exists(dir_ / ("quick" + std::to_string(i) + ".ico")));
    }
    EXPECT_EQ(windows, 1);
}

// Starts that find the running instance's mutex before its window exists
// (this process holds it and makes the window only later) wait for the
// window and hand their files over: each ends with 0, each file converted.
TEST_F(ProcessTest, StartsBeforeTheWindowExistsWaitForItAndHandTheirFilesOver) {
    constexpr int kStarts = 5;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    std::vector<std::unique_ptr<Process>> starts;
    for (int i = 0; i < kStarts; ++i) {
        const std::wstring name = L"early" + std::to_wstring(i) + L".png";
        fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / name);
        starts.push_back(std::make_unique<Process>());
        ASSERT_TRUE(Launch(*starts.back(), name, dir_));
        Sleep(50);
    }
    const auto ended = [&](const Process& p) { return WaitForSingleObject(p.info.hProcess, 0) == WAIT_OBJECT_0; };
    const auto allEnded = [&] {
        for (const auto& p : starts)
            if (!ended(*p)) return false;
        return true;
    };
    const auto converted = [&] {
        for (int i = 0; i < kStarts; ++i)
            if (!fs::exists(dir_ / ("early" + std::to_string(i) + ".ico"))) return false;
        return true;
    };
    // Time for them to find the mutex and no window (a start that gives up
    // at once ends in this time).
    qvl::test::PumpUntil(allEnded, 3000);
    // The batches may start while the window is being made: the presser
    // runs from before.
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> done{false};
    std::thread driver([&, uiThread] {
        const auto pressOk = [&] {
            HWND dialog = qvl::test::FindThreadWindow(uiThread, L"#32770");
            HWND button = dialog != nullptr ? GetDlgItem(dialog, 1002) : nullptr;
            if (button != nullptr && qvl::test::WindowText(button) == L"OK" && IsWindowEnabled(button))
                SendMessageW(button, BM_CLICK, 0, 0);
            return qvl::test::FindThreadWindow(uiThread, L"#32770") == nullptr;
        };
        // Each start waits at most 10 s for the window and 10 s for its answer.
        qvl::test::WaitUntil([&] { return pressOk() && allEnded(); }, 40000);
        qvl::test::WaitUntil([&] { return pressOk() && converted(); }, 40000);
        done = true;
    });
    auto& impl = start();
    qvl::test::PumpUntil([&] { return done.load(); }, 100000);
    driver.join();
    for (int i = 0; i < kStarts; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(starts[static_cast<std::size_t>(i)]->wait(0), 0);
        EXPECT_TRUE(fs::exists(dir_ / ("early" + std::to_string(i) + ".ico")));
    }
    EXPECT_TRUE(IsWindow(impl.window));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// A second start whose files the running instance does not take shows the
// "エラー" box saying why and naming them (it has no console), and ends
// with 1 once the box is closed: no window appears in time, or the window
// refuses the list.
TEST_F(ProcessTest, ASecondStartWhoseFilesAreNotTakenSaysSoAndEndsWithOne) {
    struct Case {
        const char* name;
        bool window;           // whether the running instance has a window
        LRESULT answer;        // what that window answers
        std::wstring why;
    };
    const Case cases[] = {
        {"no window", false, 0, qvl::texts::kNoWindowAppeared},  // first: before this process has one
        {"refused", true, static_cast<LRESULT>(qvl::HandOverAnswer::kTooLarge),
         L"it refused (the list is larger than 8 MiB)"},
        {"an answer it does not know", true, 0, L"it refused (it gave an answer this program does not know)"},
    };
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "given.png");
    static LRESULT answer;
    static WNDPROC real;
    HWND window = nullptr;  // made for the first case that has one
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
        ASSERT_NE(mutex, nullptr);
        ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        answer = c.answer;
        if (c.window && window == nullptr) {
            window = start().window;
            // The window answers WM_COPYDATA as the case says.
            real = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
                window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                    return m == WM_COPYDATA ? answer : CallWindowProcW(real, w, m, wp, lp);
                })));
        }
        Process second;
        ASSERT_TRUE(Launch(second, L"given.png", dir_));
        HWND box = nullptr;
        qvl::test::PumpUntil([&] {
            return WaitForSingleObject(second.info.hProcess, 0) == WAIT_OBJECT_0 ||
                   (box = WindowOfProcess(second.info.dwProcessId, L"#32770")) != nullptr;
        }, 60000);
        ASSERT_NE(box, nullptr) << "no error box; exit code " << second.wait(0);
        EXPECT_EQ(qvl::test::WindowText(box), qvl::texts::kErrorCaption);
        const std::wstring text = qvl::test::ChildTexts(box);
        EXPECT_NE(text.find(L"did not take the file given to this start: " + c.why + L"."), std::wstring::npos)
            << testing::PrintToString(text);
        EXPECT_NE(text.find((dir_ / "given.png").wstring()), std::wstring::npos) << testing::PrintToString(text);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(second.wait(), 1);
        EXPECT_FALSE(fs::exists(dir_ / "given.ico"));
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(real));
}

TEST_F(ProcessTest, ASecondInstanceFindsTheMutexAndEndsWithZero) {
    // This process plays the running instance: the name and the window.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto& impl = start();
    EXPECT_EQ(startSecondInstance(), 0);
    EXPECT_TRUE(IsWindow(impl.window));
    EXPECT_FALSE(fs::exists(dir_ / "quorvel.ini"));  // it never made a window of its own
    EXPECT_FALSE(fs::exists(qvl::test::UserSettingsFolder() / "quorvel.ini"));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// The second start brings the running window back as the active foreground
// window: restored when it was minimised, raised when another window was in
// front of it.
TEST_F(ProcessTest, ASecondStartBringsTheRunningWindowBack) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto& impl = start();
    HWND window = impl.window;
    for (bool minimised : {true, false}) {
        SCOPED_TRACE(minimised ? "minimised" : "behind another window");
        HWND other = nullptr;
        if (minimised) {
            ShowWindow(window, SW_MINIMIZE);
            ASSERT_TRUE(qvl::test::PumpUntil([&] { return IsIconic(window) != FALSE; }));
        } else {
            other = CreateWindowExW(0, L"STATIC", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                    nullptr, nullptr, nullptr, nullptr);
            SetForegroundWindow(other);
            ASSERT_TRUE(qvl::test::PumpUntil([&] { return GetForegroundWindow() == other; }));
        }
        EXPECT_EQ(startSecondInstance(), 0);
        qvl::test::PumpUntil([&] { return GetForegroundWindow() == window && GetActiveWindow() == window; }, 5000);
        EXPECT_FALSE(IsIconic(window));
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(GetForegroundWindow(), window);
        EXPECT_EQ(GetActiveWindow(), window);
        if (other != nullptr) DestroyWindow(other);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

}  // namespace
