// Lists handed to the running window by WM_COPYDATA, as a second start
// sends them: queued behind the batch in hand, and a refused name answered
// with the error box instead of a batch.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/core/texts.h"
#include "batch/win32/progressdialog.h"
#include "intake/handover.h"
#include "win32_test_util.h"

namespace {

namespace fs = std::filesystem;
using qvl::FileList;

LRESULT HandOver(HWND window, const FileList& files, ULONG_PTR kind = qvl::kHandOverFiles) {
    const std::wstring block = qvl::JoinFileList(files);
    COPYDATASTRUCT data{};
    data.dwData = kind;
    data.cbData = static_cast<DWORD>(block.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(block.data());
    return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

HWND WaitForDialogOtherThan(DWORD uiThread, HWND seen) {
    HWND dialog = nullptr;
    qvl::test::WaitUntil([&] {
        dialog = qvl::test::FindThreadWindow(uiThread, L"#32770");
        return dialog != nullptr && dialog != seen && IsWindowVisible(dialog);
    });
    return dialog;
}

bool PressOkWhenDone(HWND dialog) {
    HWND button = GetDlgItem(dialog, qvl::dialogitem::kButton);
    if (!qvl::test::WaitUntil([&] { return qvl::test::WindowText(button) == L"OK" && IsWindowEnabled(button); }))
        return false;
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
}

class HandedOver : public qvl::test::AppTest {};

TEST_F(HandedOver, AListHandedOverDuringABatchIsAnsweredAtOnceAndRunsAfterIt) {
    auto& shell = start();
    for (const char* name : {"first.png", "second.png"})
        fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / name);
    auto gated = std::make_shared<qvl::test::GatedFactory>(shell.imagingFactory);
    shell.imagingFactory = gated;

    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> done{false}, answered{false}, waited{false}, secondRan{false};
    std::thread driver([&, uiThread] {
        HWND first = WaitForDialogOtherThan(uiThread, nullptr);
        if (first != nullptr) {
            // Sent while the first batch is held: taken, not run.
            answered = HandOver(shell.window, {(dir_ / "second.png").wstring()}) == TRUE;
            waited = !fs::exists(dir_ / "second.ico");
            gated->open();
            if (PressOkWhenDone(first)) {
                HWND second = WaitForDialogOtherThan(uiThread, first);
                secondRan = second != nullptr && PressOkWhenDone(second);
            }
        }
        gated->open();
        done = true;
    });
    shell.onFilesDropped({(dir_ / "first.png").wstring()});
    EXPECT_FALSE(fs::exists(dir_ / "first.ico"));  // queued, not run inside the call
    qvl::test::PumpUntil([&] { return done.load(); }, 90000);
    driver.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(fs::exists(dir_ / "first.ico"));
    EXPECT_TRUE(fs::exists(dir_ / "second.ico"));
    EXPECT_EQ(RevokeDragDrop(shell.window), S_OK);
}

TEST_F(HandedOver, ARefusedNameShowsTheErrorBoxNamingItAndConvertsNothing) {
    auto& shell = start();
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "good.png");
    const FileList files = {(dir_ / "good.png").wstring(), (dir_ / "notes.txt").wstring(),
                            (dir_ / "no extension").wstring()};
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> done{false};
    std::wstring caption, text;
    std::thread driver([&, uiThread] {
        if (HWND box = WaitForDialogOtherThan(uiThread, nullptr)) {
            caption = qvl::test::WindowText(box);
            text = qvl::test::ChildTexts(box);
            SendMessageW(box, WM_COMMAND, IDOK, 0);
        }
        done = true;
    });
    EXPECT_EQ(HandOver(shell.window, files), TRUE);
    qvl::test::PumpUntil([&] { return done.load(); }, 60000);
    driver.join();
    EXPECT_EQ(caption, qvl::texts::kErrorCaption);
    EXPECT_NE(text.find(qvl::texts::kRefusedFiles), std::wstring::npos) << text;
    EXPECT_NE(text.find(files[1]), std::wstring::npos) << text;
    EXPECT_NE(text.find(files[2]), std::wstring::npos) << text;
    EXPECT_EQ(text.find(files[0]), std::wstring::npos) << text;  // only the refused ones are named
    EXPECT_FALSE(fs::exists(dir_ / "good.ico"));
    EXPECT_EQ(RevokeDragDrop(shell.window), S_OK);
}

// Many refused names, some long, one holding a newline: the real box lists
// the first few, escaped, says how many more, and fits the screen with its
// OK button on it.
TEST_F(HandedOver, TheBoxForManyRefusedNamesFitsTheScreen) {
    auto& shell = start();
    FileList files;
    for (int i = 0; i < 80; ++i) {
        // Every fourth a name of 200 letters without a blank.
        const std::wstring stem = i % 4 == 0 ? std::wstring(200, L'n') : L"note";
        files.push_back((dir_ / (stem + std::to_wstring(i) + L".txt")).wstring());
    }
    files[1] = (dir_ / L"two\nlines.txt").wstring();
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> done{false};
    std::wstring text;
    RECT box{}, ok{};
    std::thread driver([&, uiThread] {
        if (HWND dialog = WaitForDialogOtherThan(uiThread, nullptr)) {
            text = qvl::test::ChildTexts(dialog);
            GetWindowRect(dialog, &box);
            GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
            qvl::test::SaveScreenshot(dialog, "win32-refused-files");
            SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
        done = true;
    });
    EXPECT_EQ(HandOver(shell.window, files), TRUE);
    qvl::test::PumpUntil([&] { return done.load(); }, 60000);
    driver.join();
    RECT screen{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
    EXPECT_GE(box.left, screen.left);
    EXPECT_GE(box.top, screen.top);
    EXPECT_LE(box.right, screen.right);
    EXPECT_LE(box.bottom, screen.bottom);
    EXPECT_GT(ok.bottom, ok.top);
    EXPECT_LE(ok.bottom, screen.bottom);
    EXPECT_NE(text.find(files[0]), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"two\\nlines.txt"), std::wstring::npos) << text;  // escaped as the log does
    EXPECT_EQ(text.find(files[15]), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"… and 65 more"), std::wstring::npos) << text;
}

// Every list of ours is answered: taken, or refused with its reason and
// nothing queued. Someone else's message is declined with FALSE.
TEST_F(HandedOver, EveryListIsAnsweredAndOnlyAnAbsoluteOneWithinTheBoundIsTaken) {
    auto& shell = start();
    using A = qvl::HandOverAnswer;
    EXPECT_EQ(HandOver(shell.window, {L"C:\\a.png"}, 0x1234), FALSE);  // someone else's message
    struct Case {
        const char* name;
        std::wstring block;
        A answer;
    };
    const std::wstring nul(1, L'\0');
    const Case cases[] = {
        {"no names", std::wstring(), A::kEmpty},
        {"no final NUL", L"C:\\a.png", A::kMalformed},
        {"an empty name", L"C:\\a.png" + nul + nul, A::kMalformed},
        {"a name relative to the window's folder", L"a.png" + nul, A::kRelativeName},
        {"a name relative to the current drive", L"\\a.png" + nul, A::kRelativeName},
        {"over the bound", L"C:\\" + std::wstring(qvl::kMaxHandOverBytes / sizeof(wchar_t), L'x') + nul,
         A::kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COPYDATASTRUCT data{qvl::kHandOverFiles, static_cast<DWORD>(c.block.size() * sizeof(wchar_t)),
                            const_cast<wchar_t*>(c.block.data())};
        EXPECT_EQ(SendMessageW(shell.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)),
                  static_cast<LRESULT>(c.answer));
    }
    const wchar_t odd[] = L"C:\\a.png";
    COPYDATASTRUCT data{qvl::kHandOverFiles, sizeof odd - 1, const_cast<wchar_t*>(odd)};  // half a character
    EXPECT_EQ(SendMessageW(shell.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)),
              static_cast<LRESULT>(A::kMalformed));
    qvl::test::Pump(200);
    EXPECT_EQ(qvl::test::FindThreadWindow(GetCurrentThreadId(), L"#32770"), nullptr);
    EXPECT_EQ(shell.intake.waiting(), 0u);
}

}  // namespace
