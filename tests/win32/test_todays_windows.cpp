// The window on the systems of today: high DPI, colours from the system
// (high contrast), a least size that keeps the hint whole, a saved place on
// a screen that is gone, settings where the user's own files go.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/core/placement.h"
#include "app/core/texts.h"
#include "win32_test_util.h"

namespace {

namespace fs = std::filesystem;

using qvl::test::Capture;
using qvl::test::Launch;
using qvl::test::Process;
using qvl::test::WindowOfProcess;

// Where the pixels that differ from the background lie.
struct Ink {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any() const { return right > left && bottom > top; }
};

Ink InkOf(const Capture& c, std::uint32_t background) {
    Ink ink{c.width, c.height, 0, 0};
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            if ((c.at(x, y) & 0xFFFFFFu) == background) continue;
            ink.left = std::min(ink.left, x);
            ink.top = std::min(ink.top, y);
            ink.right = std::max(ink.right, x + 1);
            ink.bottom = std::max(ink.bottom, y + 1);
        }
    }
    return ink;
}

std::uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// The hint is drawn whole inside the client area, about centred: no ink on
// the edges, and the ink's centre near the client's.
constexpr double kCentredAcross = 0.05, kCentredDown = 0.08;  // of the client's width and height

bool HintWholeAndCentred(const Capture& client, std::uint32_t background) {
    const Ink ink = InkOf(client, background);
    return ink.any() && ink.left > 0 && ink.top > 0 && ink.right < client.width && ink.bottom < client.height &&
           std::abs((ink.left + ink.right) / 2.0 - client.width / 2.0) <= client.width * kCentredAcross &&
           std::abs((ink.top + ink.bottom) / 2.0 - client.height / 2.0) <= client.height * kCentredDown;
}

void ExpectHintWholeAndCentred(const Capture& client, std::uint32_t background, const char* what) {
    const Ink ink = InkOf(client, background);
    ASSERT_TRUE(ink.any()) << what << ": no hint drawn";
    EXPECT_GT(ink.left, 0) << what;
    EXPECT_GT(ink.top, 0) << what;
    EXPECT_LT(ink.right, client.width) << what;
    EXPECT_LT(ink.bottom, client.height) << what;
    EXPECT_NEAR((ink.left + ink.right) / 2.0, client.width / 2.0, client.width * kCentredAcross) << what;
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, client.height / 2.0, client.height * kCentredDown) << what;
}

// A window's client area once `shows` holds of it, this thread's messages
// pumped meanwhile: on a busy machine Wine puts what was painted on the
// screen a while after a fixed pause would have looked. The last capture
// when it never does.
template <typename Shows>
Capture CaptureWhen(HWND window, Shows shows) {
    Capture shot;
    qvl::test::PumpUntil([&] {
        shot = qvl::test::CaptureClient(window);
        return shot.width > 2 && shot.height > 2 && shows(shot);
    }, 20000);
    return shot;
}

// Painted with the hint on `background`: its corner in that colour, and ink.
bool Painted(const Capture& c, std::uint32_t background) {
    return c.width > 2 && c.height > 2 && (c.at(1, 1) & 0xFFFFFFu) == background && InkOf(c, background).any();
}

Capture CapturePainted(HWND window, std::uint32_t background) {
    return CaptureWhen(window, [&](const Capture& c) { return Painted(c, background); });
}

// Repainted whole and centred, as after a change of size or DPI.
Capture CaptureCentred(HWND window, std::uint32_t background) {
    return CaptureWhen(window, [&](const Capture& c) { return HintWholeAndCentred(c, background); });
}

// The DPI that new processes of this Wine session draw at, put back as it
// was when the test ends.
class DpiSetting {
public:
    DpiSetting() {
        DWORD size = sizeof(saved_);
        had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_DWORD, nullptr, &saved_, &size) ==
               ERROR_SUCCESS;
    }
    ~DpiSetting() {
        if (had_)
            set(saved_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
    }
    DpiSetting(const DpiSetting&) = delete;
    DpiSetting& operator=(const DpiSetting&) = delete;

    bool set(DWORD dpi) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &dpi, sizeof(dpi)) == ERROR_SUCCESS;
    }

private:
    static constexpr wchar_t kKey[] = L"Control Panel\\Desktop";
    static constexpr wchar_t kValue[] = L"LogPixels";
    DWORD saved_ = 96;
    bool had_ = false;
};

class TodaysWindows : public qvl::test::AppTest {};

// At 96, 144 and 192 DPI the window opens at 320 x 240 logical pixels (its
// client area below the menu bar 320 wide) with the hint whole and centred,
// and the batch's dialog keeps its logical size too.
TEST_F(TodaysWindows, AtEachDpiTheWindowAndItsDialogKeepTheirLogicalSizeAndTheHintIsWhole) {
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "photo.png");
    DpiSetting setting;
    double dialogWidthAt96 = 0, dialogHeightAt96 = 0;
    for (const DWORD dpi : {96u, 144u, 192u}) {
        SCOPED_TRACE(dpi);
        ASSERT_TRUE(setting.set(dpi));
        const double scale = dpi / 96.0;
        // Each start is a first start: no place kept from the last.
        fs::remove(qvl::test::UserSettingsFolder() / "quorvel.ini");
        {
            Process p;
            ASSERT_TRUE(Launch(p, L"", dir_));
            HWND window = nullptr;
            ASSERT_TRUE(qvl::test::WaitUntil(
                [&] { return (window = WindowOfProcess(p.info.dwProcessId, qvl::texts::kWindowClass)) != nullptr; },
                60000));
            // Painted by then, however loaded the machine: its corner in the
            // background colour.
            const std::uint32_t background = Rgb(GetSysColor(COLOR_WINDOW));
            const Capture shot = CapturePainted(window, background);
            EXPECT_TRUE(Painted(shot, background));
            RECT client{};
            GetClientRect(window, &client);
            EXPECT_EQ(client.right, std::lround(320 * scale)) << "the client area's width";
            EXPECT_LT(client.bottom, std::lround(240 * scale));
            EXPECT_GT(client.bottom, std::lround(200 * scale)) << "240 logical pixels less the menu bar";
            ExpectHintWholeAndCentred(shot, background, "the hint");
            qvl::test::SaveScreenshot(window, "win32-window-" + std::to_string(dpi) + "dpi");
            PostMessageW(window, WM_CLOSE, 0, 0);
            EXPECT_EQ(p.wait(30000), 0);
        }
        {
            Process p;
            ASSERT_TRUE(Launch(p, L"photo.png", dir_));
            HWND dialog = nullptr;
            ASSERT_TRUE(qvl::test::WaitUntil(
                [&] { return (dialog = WindowOfProcess(p.info.dwProcessId, L"#32770")) != nullptr; }, 60000));
            HWND button = GetDlgItem(dialog, 1002);
            ASSERT_TRUE(qvl::test::WaitUntil(
                [&] { return qvl::test::WindowText(button) == L"OK" && IsWindowEnabled(button); }));
            qvl::test::Pump(300);
            RECT outer{};
            GetWindowRect(dialog, &outer);
            const double width = (outer.right - outer.left) / scale;
            const double height = (outer.bottom - outer.top) / scale;
            if (dpi == 96) {
                dialogWidthAt96 = width;
                dialogHeightAt96 = height;
            } else {
                // Dialog units follow the font's average letter, which is
                // hinted to whole pixels at each size and so grows a little
                // less than the DPI (under Wine: 550, 523 and 469 logical
                // pixels wide at 96, 144 and 192). Unscaled it would be half
                // as wide at 192, scaled twice twice as wide.
                EXPECT_NEAR(width, dialogWidthAt96, dialogWidthAt96 * 0.2) << "the dialog's logical width";
                EXPECT_NEAR(height, dialogHeightAt96, dialogHeightAt96 * 0.2) << "the dialog's logical height";
            }
            qvl::test::SaveScreenshot(dialog, "win32-dialog-" + std::to_string(dpi) + "dpi");
            PostMessageW(button, BM_CLICK, 0, 0);
            HWND window = nullptr;
            ASSERT_TRUE(qvl::test::WaitUntil([&] {
                window = WindowOfProcess(p.info.dwProcessId, qvl::texts::kWindowClass);
                return window != nullptr && IsWindowEnabled(window);
            }));
            PostMessageW(window, WM_CLOSE, 0, 0);
            EXPECT_EQ(p.wait(30000), 0);
        }
        fs::remove(dir_ / "photo.ico");
    }
}

// A move onto a screen of another DPI: the window takes the rectangle the
// system suggests and draws its hint at the new DPI, whole.
TEST_F(TodaysWindows, AMoveToAScreenOfAnotherDpiRedrawsTheHintAtThatDpi) {
    auto& impl = start();
    RECT before{};
    GetWindowRect(impl.window, &before);
    RECT suggested{before.left, before.top, before.left + 2 * (before.right - before.left),
                   before.top + 2 * (before.bottom - before.top)};
    SendMessageW(impl.window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    qvl::test::Pump(200);
    RECT after{};
    GetWindowRect(impl.window, &after);
    EXPECT_EQ(after.right - after.left, suggested.right - suggested.left);
    EXPECT_EQ(after.bottom - after.top, suggested.bottom - suggested.top);
    EXPECT_FLOAT_EQ(impl.dpiScaleX, 2.0f);
    ASSERT_NE(impl.renderTarget, nullptr);
    float dpiX = 0, dpiY = 0;
    impl.renderTarget->GetDpi(&dpiX, &dpiY);
    EXPECT_FLOAT_EQ(dpiX, 192.0f);
    InvalidateRect(impl.window, nullptr, FALSE);
    const std::uint32_t white = Rgb(GetSysColor(COLOR_WINDOW));
    const Capture shot = CaptureCentred(impl.window, white);
    ExpectHintWholeAndCentred(shot, white, "at 192 DPI");
    // Drawn at twice the size: the ink is about twice as wide as at 96 DPI.
    const Ink large = InkOf(shot, white);
    SendMessageW(impl.window, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&before));
    qvl::test::Pump(200);
    InvalidateRect(impl.window, nullptr, FALSE);
    const Capture back = CaptureWhen(impl.window, [&](const Capture& c) {
        const Ink ink = InkOf(c, white);
        return HintWholeAndCentred(c, white) && ink.right - ink.left < large.right - large.left;
    });
    const Ink normal = InkOf(back, white);
    ASSERT_TRUE(normal.any());
    EXPECT_NEAR(static_cast<double>(large.right - large.left) / (normal.right - normal.left), 2.0, 0.25);
}

// The system's window colours, not white and black: with a high-contrast
// scheme (white on black) the hint is light on dark, and with the default
// scheme it is exactly as it always was.
TEST_F(TodaysWindows, TheHintFollowsTheSystemsColours) {
    auto& impl = start();
    // Wine's default scheme: black on white, as the window was always drawn.
    const Capture usual = CapturePainted(impl.window, 0xFFFFFFu);
    ASSERT_GT(usual.width, 0);
    EXPECT_EQ(usual.at(2, 2) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(InkOf(usual, 0xFFFFFFu).any(), true);

    const int elements[] = {COLOR_WINDOW, COLOR_WINDOWTEXT};
    const COLORREF saved[] = {GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOWTEXT)};
    const COLORREF contrast[] = {RGB(0, 0, 0), RGB(255, 255, 255)};
    struct Restore {
        const int* elements;
        const COLORREF* colours;
        ~Restore() { SetSysColors(2, elements, colours); }
    } restore{elements, saved};
    ASSERT_TRUE(SetSysColors(2, elements, contrast));
    const Capture dark = CapturePainted(impl.window, 0u);
    EXPECT_EQ(dark.at(2, 2) & 0xFFFFFFu, 0u) << "the background follows COLOR_WINDOW";
    const Ink ink = InkOf(dark, 0u);
    ASSERT_TRUE(ink.any());
    // The hint's brightest pixel is the scheme's text colour.
    std::uint32_t brightest = 0;
    for (std::uint32_t p : dark.pixels) brightest = std::max(brightest, p & 0xFFFFFFu);
    EXPECT_EQ(brightest, 0xFFFFFFu) << "the text follows COLOR_WINDOWTEXT";
    qvl::test::SaveScreenshot(impl.window, "win32-window-high-contrast");

    SetSysColors(2, elements, saved);
    const Capture back = CaptureWhen(impl.window, [&](const Capture& c) { return c.pixels == usual.pixels; });
    EXPECT_EQ(back.pixels, usual.pixels) << "the default scheme draws as it always did";
}

// Made smaller than the hint, the window stops at the least size that keeps
// it whole.
TEST_F(TodaysWindows, TheWindowIsNoSmallerThanItsHint) {
    auto& impl = start();
    SetWindowPos(impl.window, nullptr, 0, 0, 180, 120, SWP_NOZORDER | SWP_NOMOVE);
    qvl::test::Pump(200);
    RECT outer{};
    GetWindowRect(impl.window, &outer);
    EXPECT_GT(outer.right - outer.left, 180);
    EXPECT_GT(outer.bottom - outer.top, 120);
    InvalidateRect(impl.window, nullptr, FALSE);
    const std::uint32_t background = Rgb(GetSysColor(COLOR_WINDOW));
    ExpectHintWholeAndCentred(CaptureCentred(impl.window, background), background, "at the least size");
    qvl::test::SaveScreenshot(impl.window, "win32-window-least");
}

// A saved place beyond every screen (a monitor since removed): the window
// opens on the screen instead, and keeps where it was last placed.
TEST_F(TodaysWindows, APlaceSavedOffEveryScreenIsBroughtOntoTheScreen) {
    qvl::WindowPlacement saved;
    saved.normal = {2400, 300, 2800, 600};
    qvl::SaveWindowPlacement(saved);
    auto& impl = start();
    RECT outer{};
    GetWindowRect(impl.window, &outer);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    EXPECT_EQ(outer.right - outer.left, 400) << "the saved size is kept";
    EXPECT_EQ(outer.bottom - outer.top, 300);
    EXPECT_LE(outer.right, screenWidth);
    EXPECT_GE(outer.left, 0);
    EXPECT_EQ(outer.top, 300);
    EXPECT_TRUE(IsWindowVisible(impl.window));
    closeWindow();
    // The file is the current folder's, so it stays there, and holds the
    // place the window had when it closed.
    qvl::WindowPlacement stored;
    ASSERT_TRUE(qvl::LoadWindowPlacement(stored));
    EXPECT_EQ(stored.normal.left, outer.left);
    EXPECT_FALSE(fs::exists(qvl::test::UserSettingsFolder() / "quorvel.ini"));
}

}  // namespace
