// Real batches behind dialog 132, driven from another thread as a user
// would: the dialog is found among the user-interface thread's windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/core/menucommands.h"
#include "batch/iconsavedialog.h"
#include "batch/win32/progressdialog.h"
#include "win32_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace qvl::dialogitem;

// What the driver saw, for the user-interface thread to check.
struct Seen {
    HWND dialog = nullptr;
    bool finished = false;
    std::wstring status, button;
    std::vector<std::wstring> log;
    bool openAfterEscapeAndClose = false;
    RECT rect{};
    DWORD style = 0, exStyle = 0;
};

HWND WaitForDialog(DWORD uiThread) {
    HWND dialog = nullptr;
    qvl::test::WaitUntil([&] { return (dialog = qvl::test::FindThreadWindow(uiThread, L"#32770")) != nullptr; });
    return dialog;
}

bool WaitForOk(HWND dialog) {
    HWND button = GetDlgItem(dialog, kButton);
    return qvl::test::WaitUntil([&] { return qvl::test::WindowText(button) == L"OK" && IsWindowEnabled(button); });
}

// Whether `dialog` becomes the thread's active window with the keyboard focus
// on `control` within a few seconds.
bool WaitForFocus(DWORD uiThread, HWND dialog, HWND control) {
    return qvl::test::WaitUntil(
        [&] {
            GUITHREADINFO info{};
            info.cbSize = sizeof(info);
            return GetGUIThreadInfo(uiThread, &info) && info.hwndActive == dialog && info.hwndFocus == control;
        },
        5000);
}

using qvl::test::GatedFactory;

class ProgressDialog : public qvl::test::AppTest {
protected:
    // Two images (one with a Japanese name and a blank) and a missing file.
    qvl::FileList makeFiles() {
        fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / L"夕焼け 1.png");
        fs::copy_file(qvl::test::kData / "png" / "pal8.png", dir_ / "b.png");
        return {(dir_ / L"夕焼け 1.png").wstring(), (dir_ / "missing.png").wstring(), (dir_ / "b.png").wstring()};
    }
};

TEST_F(ProgressDialog, RunsABatchAndClosesOnlyWithOk) {
    auto& shell = start();
    const qvl::FileList files = makeFiles();
    qvl::IconSaveDialog saver;
    auto& batch = saver.impl();
    batch.prepare(shell.imagingFactory, files, *shell.settings, shell.window);

    Seen seen;
    const DWORD uiThread = GetCurrentThreadId();
    std::thread driver([&seen, uiThread] {
        HWND dialog = WaitForDialog(uiThread);
        seen.dialog = dialog;
        if (dialog == nullptr) return;
        seen.finished = WaitForOk(dialog);
        seen.status = qvl::test::WindowText(GetDlgItem(dialog, kStatus));
        seen.button = qvl::test::WindowText(GetDlgItem(dialog, kButton));
        seen.log = qvl::test::ListBoxLines(GetDlgItem(dialog, kLog));
        GetWindowRect(dialog, &seen.rect);
        seen.style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
        seen.exStyle = static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE));
        qvl::test::SaveScreenshot(dialog, "win32-progress-dialog");
        // Neither Escape nor a close request ends it.
        HWND button = GetDlgItem(dialog, kButton);
        PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(button, WM_KEYUP, VK_ESCAPE, 0);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        Sleep(300);
        seen.openAfterEscapeAndClose = IsWindow(dialog) && IsWindowVisible(dialog);
        // Enter presses the default button, which now reads OK.
        PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(button, WM_KEYUP, VK_RETURN, 0);
        for (int i = 0; i < 400 && IsWindow(dialog); ++i) Sleep(10);
        if (IsWindow(dialog)) SendMessageW(button, BM_CLICK, 0, 0);
    });
    const int result = batch.exec();
    driver.join();

    ASSERT_NE(seen.dialog, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(seen.finished);
    EXPECT_TRUE(seen.openAfterEscapeAndClose);
    EXPECT_EQ(seen.button, L"OK");
    EXPECT_EQ(seen.status, L"convert finished.\nrequests  : 3\nsucceeded : 2\nfailed    : 1\n");
    ASSERT_EQ(seen.log.size(), 7u);
    EXPECT_EQ(seen.log[0], L"convert start");
    EXPECT_EQ(seen.log[1], L"icon size... x16 x24 x32");
    EXPECT_EQ(seen.log[2], L"bitmap interpolation algorithm is bicubic");
    EXPECT_EQ(seen.log[3], L"succeeded " + files[0]);
    EXPECT_EQ(seen.log[4].rfind(L"failed HRESULT(80070002)", 0), 0u) << seen.log[4];
    EXPECT_EQ(seen.log[5], L"succeeded " + files[2]);
    EXPECT_EQ(seen.log[6], L"completed.");
    EXPECT_TRUE(fs::exists(dir_ / L"夕焼け 1.ico"));
    EXPECT_TRUE(fs::exists(dir_ / "b.ico"));

    // A tool window with a caption and no system menu, centred on the owner.
    EXPECT_TRUE(seen.exStyle & WS_EX_TOOLWINDOW);
    EXPECT_TRUE((seen.style & WS_CAPTION) == WS_CAPTION);
    EXPECT_FALSE(seen.style & WS_SYSMENU);
    RECT owner{};
    GetWindowRect(shell.window, &owner);
    const int w = seen.rect.right - seen.rect.left, h = seen.rect.bottom - seen.rect.top;
    EXPECT_EQ(seen.rect.left, owner.left + (owner.right - owner.left - w) / 2);
    EXPECT_EQ(seen.rect.top, owner.top + (owner.bottom - owner.top - h) / 2);
}

// Presses the button the moment the dialog has initialised, from the
// user-interface thread's own hook: the released worker cannot get its first
// request through before the press is handled, so the press is seen before
// the first file. Records the button as the press leaves it.
HHOOK hook = nullptr;
std::atomic<int> pressHandled{0};
bool enabledAfterPress = true;
std::wstring labelAfterPress;

LRESULT CALLBACK AfterMessage(int code, WPARAM wParam, LPARAM lParam) {
    const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && m->message == WM_INITDIALOG) {
        SendMessageW(GetDlgItem(m->hwnd, kButton), BM_CLICK, 0, 0);
    }
    if (code == HC_ACTION && m->message == WM_COMMAND && LOWORD(m->wParam) == kButton && pressHandled++ == 0) {
        HWND button = GetDlgItem(m->hwnd, kButton);
        enabledAfterPress = IsWindowEnabled(button) != FALSE;
        labelAfterPress = qvl::test::WindowText(button);
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

TEST_F(ProgressDialog, CancelStopsBeforeTheNextFile) {
    auto& shell = start();
    qvl::FileList files;
    for (int i = 0; i < 5; ++i) {
        const fs::path path = dir_ / ("f" + std::to_string(i) + ".png");
        fs::copy_file(qvl::test::kData / "png" / "rgba8.png", path);
        files.push_back(path.wstring());
    }
    qvl::IconSaveDialog saver;
    auto& batch = saver.impl();
    batch.prepare(shell.imagingFactory, files, qvl::ConversionSettings(), shell.window);

    hook = SetWindowsHookExW(WH_CALLWNDPROCRET, AfterMessage, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    Seen seen;
    const DWORD uiThread = GetCurrentThreadId();
    std::thread driver([&seen, uiThread] {
        HWND dialog = WaitForDialog(uiThread);
        if (dialog == nullptr) return;
        seen.finished = WaitForOk(dialog);
        seen.status = qvl::test::WindowText(GetDlgItem(dialog, kStatus));
        seen.log = qvl::test::ListBoxLines(GetDlgItem(dialog, kLog));
        SendMessageW(GetDlgItem(dialog, kButton), BM_CLICK, 0, 0);
    });
    const int result = batch.exec();
    driver.join();
    UnhookWindowsHookEx(hook);

    EXPECT_EQ(result, 0);
    ASSERT_TRUE(seen.finished);
    EXPECT_FALSE(enabledAfterPress);
    EXPECT_EQ(labelAfterPress, L"Cancel");
    ASSERT_EQ(seen.log.size(), 4u);  // the header, then no file at all
    EXPECT_EQ(seen.log.back(), L"canceled.");
    // Files never attempted count as failed.
    EXPECT_EQ(seen.status, L"convert finished.\nrequests  : 5\nsucceeded : 0\nfailed    : 5\n");
    for (const auto& f : files) EXPECT_FALSE(fs::exists(fs::path(f).replace_extension(".ico")));
}

TEST_F(ProgressDialog, NoSizeSelectedSaysSoAndFreesTheButton) {
    auto& shell = start();
    qvl::IconSaveDialog saver;
    auto& batch = saver.impl();
    batch.prepare(shell.imagingFactory, makeFiles(), qvl::ConversionSettings(), shell.window);
    for (std::size_t k = 0; k < 3; ++k) batch.settings.iconSizeFlags.set(k, false);
    Seen seen;
    const DWORD uiThread = GetCurrentThreadId();
    std::thread driver([&seen, uiThread] {
        HWND dialog = WaitForDialog(uiThread);
        if (dialog == nullptr) return;
        seen.finished = WaitForOk(dialog);
        seen.status = qvl::test::WindowText(GetDlgItem(dialog, kStatus));
        seen.log = qvl::test::ListBoxLines(GetDlgItem(dialog, kLog));
        SendMessageW(GetDlgItem(dialog, kButton), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(batch.exec(), 0);
    driver.join();
    EXPECT_TRUE(seen.finished);
    EXPECT_EQ(seen.status, L"icon size not selected.");
    EXPECT_TRUE(seen.log.empty());
    EXPECT_FALSE(fs::exists(dir_ / "b.ico"));
}

TEST_F(ProgressDialog, ADialogThatCannotBeShownReleasesTheWorker) {
    qvl::IconSaveDialog saver;
    auto& batch = saver.impl();
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "a.png");
    batch.files = {(dir_ / "a.png").wstring()};
    batch.owner = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7FFF1234));  // not a window
    // The modal call's own failure value: 0 for an owner that is no window.
    EXPECT_EQ(batch.exec(), 0);
    EXPECT_EQ(batch.dialog, nullptr);
    EXPECT_EQ(batch.buttonMode, qvl::ButtonMode::Close);  // the worker ran to its end
    EXPECT_FALSE(fs::exists(dir_ / "a.ico"));  // nothing converted
}

TEST_F(ProgressDialog, ADropRunsTheBatchWithTheSettingsOfThatMoment) {
    auto& shell = start();
    SendMessageW(shell.window, WM_COMMAND, 32793, 0);  // 24x24 off
    SendMessageW(shell.window, WM_COMMAND, 10001, 0);  // 32x32 off
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "one.png");
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> ownerDisabled{false}, done{false};
    std::thread driver([&, uiThread] {
        HWND dialog = WaitForDialog(uiThread);
        if (dialog != nullptr) {
            ownerDisabled = !IsWindowEnabled(shell.window);
            if (WaitForOk(dialog)) SendMessageW(GetDlgItem(dialog, kButton), BM_CLICK, 0, 0);
        }
        done = true;
    });
    // The drop only queues its list; the window's loop runs the batch.
    shell.onFilesDropped({(dir_ / "one.png").wstring()});
    qvl::test::PumpUntil([&] { return done.load(); }, 60000);
    driver.join();
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(shell.window));
    const std::string icon = ReadFile((dir_ / "one.ico").string());
    ASSERT_GE(icon.size(), 6u);
    EXPECT_EQ(icon[4], 1);  // one entry: only 16x16 was selected
    // The window takes drops again.
    EXPECT_EQ(RevokeDragDrop(shell.window), S_OK);
}

// BMP entries and the aspect ratio kept, chosen in the window's menu, are
// what its next drop writes: a 2:1 image gives a DIB entry with transparent
// rows above and below, and the 256 entry stays PNG.
TEST_F(ProgressDialog, ADropWritesTheEntryFormatAndFitChosenInTheMenu) {
    auto& shell = start();
    for (int id : {qvl::menu::kSize24, qvl::menu::kSize32, qvl::menu::kSize256, qvl::menu::kBmpEntries,
                   qvl::menu::kKeepAspectRatio})
        SendMessageW(shell.window, WM_COMMAND, static_cast<WPARAM>(id), 0);
    // 8 x 4 opaque blue, 24-bit, bottom-up.
    std::string bmp = "BM";
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) bmp += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(54 + 4 * 24, 4), put(0, 4), put(54, 4);
    put(40, 4), put(8, 4), put(4, 4), put(1, 2), put(24, 2), put(0, 4), put(4 * 24, 4);
    bmp += std::string(16, '\0');  // resolution and palette counts
    for (int i = 0; i < 8 * 4; ++i) bmp += std::string("\xFF\x00\x00", 3);
    WriteFile((dir_ / "wide.bmp").string(), bmp);

    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> done{false};
    Seen seen;
    std::thread driver([&, uiThread] {
        HWND dialog = WaitForDialog(uiThread);
        if (dialog != nullptr && WaitForOk(dialog)) {
            seen.log = qvl::test::ListBoxLines(GetDlgItem(dialog, kLog));
            SendMessageW(GetDlgItem(dialog, kButton), BM_CLICK, 0, 0);
        }
        done = true;
    });
    shell.onFilesDropped({(dir_ / "wide.bmp").wstring()});
    qvl::test::PumpUntil([&] { return done.load(); }, 60000);
    driver.join();
    ASSERT_GE(seen.log.size(), 5u);
    EXPECT_EQ(seen.log[1], L"icon size... x16 x256");
    EXPECT_EQ(seen.log[3], L"icon format is bmp");
    EXPECT_EQ(seen.log[4], L"icon fit is keep aspect ratio");

    const std::string icon = ReadFile((dir_ / "wide.ico").string());
    const auto u8 = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(icon.at(at))); };
    const auto u16 = [&](std::size_t at) { return u8(at) | (u8(at + 1) << 8); };
    const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    ASSERT_GE(icon.size(), 6u + 2 * 16);
    ASSERT_EQ(u16(4), 2u);
    EXPECT_EQ(u8(6), 16u);
    EXPECT_EQ(u8(6 + 16), 0u);  // 256
    const std::size_t dib = u32(6 + 12), png = u32(6 + 16 + 12);
    ASSERT_LE(png + 8, icon.size());
    EXPECT_EQ(icon.substr(png, 4), "\x89PNG");
    EXPECT_EQ(u32(6 + 8), 40u + 16 * 16 * 4 + 16 * 4);  // header, colour, mask
    EXPECT_EQ(u32(dib), 40u);
    EXPECT_EQ(u32(dib + 4), 16u);
    EXPECT_EQ(u32(dib + 8), 32u);
    EXPECT_EQ(u16(dib + 14), 32u);
    // Bottom-up rows: rows 4 to 11 of the image are opaque blue, the rest clear.
    for (std::size_t y = 0; y < 16; ++y) {
        SCOPED_TRACE(y);
        const std::size_t at = dib + 40 + ((15 - y) * 16 + 8) * 4;
        const bool inside = y >= 4 && y < 12;
        EXPECT_EQ(u8(at + 3), inside ? 255u : 0u);
        if (inside) {
            EXPECT_EQ(u8(at), 255u);
        }
    }
}

// Cancel pressed from the keyboard disables the button that has the focus;
// once it reads OK the same key must press it again. Real keys, as a user
// gives them, to the window that has the focus.
TEST_F(ProgressDialog, AfterCancelFromTheKeyboardTheSameKeyCloses) {
    auto& shell = start();
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "a.png");
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "b.png");
    const qvl::FileList files = {(dir_ / "a.png").wstring(), (dir_ / "b.png").wstring()};
    const DWORD uiThread = GetCurrentThreadId();
    for (const std::string key : {"Return", "space"}) {
        SCOPED_TRACE(key);
        auto gated = std::make_shared<GatedFactory>(shell.imagingFactory);
        qvl::IconSaveDialog saver;
        auto& batch = saver.impl();
        batch.prepare(gated, files, *shell.settings, shell.window);
        batch.jobs = 1;  // the press comes during the first file, before the second starts

        struct {
            bool appearsActive = false, cancelled = false, finished = false, focusBack = false, closed = false;
            std::wstring lastLine;
        } seen;
        std::thread user([&] {
            HWND dialog = WaitForDialog(uiThread);
            if (dialog != nullptr) {
                HWND button = GetDlgItem(dialog, kButton);
                seen.appearsActive = WaitForFocus(uiThread, dialog, button) && GetForegroundWindow() == dialog;
                seen.cancelled = qvl::test::RealInput("key " + key) &&
                                 qvl::test::WaitUntil([&] { return !IsWindowEnabled(button); }, 5000);
                gated->open();
                seen.finished = WaitForOk(dialog);
                const auto log = qvl::test::ListBoxLines(GetDlgItem(dialog, kLog));
                if (!log.empty()) seen.lastLine = log.back();
                seen.focusBack = WaitForFocus(uiThread, dialog, button);
                seen.closed =
                    qvl::test::RealInput("key " + key) && qvl::test::WaitUntil([&] { return !IsWindow(dialog); }, 5000);
                if (!seen.closed) SendMessageW(button, BM_CLICK, 0, 0);
            }
            gated->open();
        });
        EXPECT_EQ(batch.exec(), 0);
        user.join();
        EXPECT_TRUE(seen.appearsActive) << "the dialog came up without the focus on its button";
        ASSERT_TRUE(seen.cancelled);
        ASSERT_TRUE(seen.finished);
        EXPECT_EQ(seen.lastLine, L"canceled.");
        EXPECT_TRUE(seen.focusBack) << "OK came back without the focus";
        EXPECT_TRUE(seen.closed) << "the key did not close the dialog";
        EXPECT_FALSE(fs::exists(dir_ / "b.ico"));  // the press came in the first file
    }
}

TEST(AddLogLine, ExtentFollowsTheWidestLineAndNeverShrinks) {
    HWND list = CreateWindowExW(0, L"LISTBOX", L"", WS_POPUP | WS_HSCROLL | WS_VSCROLL, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    qvl::AddLogLine(list, L"short");
    const auto first = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GT(first, 0);
    qvl::AddLogLine(list, std::wstring(200, L'W'));
    const auto wide = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GT(wide, first);
    qvl::AddLogLine(list, L"x");
    EXPECT_EQ(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), wide);
    EXPECT_EQ(qvl::test::ListBoxLines(list), std::vector<std::wstring>({L"short", std::wstring(200, L'W'), L"x"}));
    DestroyWindow(list);
}

}  // namespace
