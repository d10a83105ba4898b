// The main window created in this process: its size and place, its menus
// and their commands, the hint it paints, and what it keeps between runs.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "app/core/menucommands.h"
#include "app/core/placement.h"
#include "app/core/texts.h"
#include "win32_test_util.h"

namespace {

using qvl::ConversionSettings;
using namespace qvl::menu;

constexpr UINT kAllItems[] = {kSize16,  kSize24,     kSize32,          kSize48,   kSize64,
                              kSize128, kSize256,    kNearestNeighbor, kBilinear, kBicubic,
                              kFant,    kPngEntries, kBmpEntries,      kStretch,  kKeepAspectRatio};

// A user's right click at `at`, then `keys` once the pop-up is up (so that
// they go to it), on a thread of its own while the window's thread pumps.
std::thread ChooseFromRealPopUp(POINT at, DWORD uiThread, std::string keys) {
    return std::thread([at, uiThread, keys = std::move(keys)] {
        if (!qvl::test::RealInput("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 3"))
            return;
        qvl::test::WaitUntil([&] {
            HWND menu = qvl::test::FindThreadWindow(uiThread, L"#32768");
            return menu != nullptr && IsWindowVisible(menu);
        });
        qvl::test::RealInput("key " + keys);
    });
}

class MainWindow : public qvl::test::AppTest {
protected:
    HMENU popup() { return GetSubMenu(app->impl().menus->contextMenu, 0); }

    // Every item's mark agrees with what the settings say it should be.
    void expectMarksFollow(const ConversionSettings& settings) {
        for (UINT id : kAllItems) {
            SCOPED_TRACE(id);
            const bool checked = qvl::IsMenuItemChecked(static_cast<int>(id), settings);
            EXPECT_EQ(qvl::test::ItemState(popup(), id), checked ? static_cast<UINT>(MFS_CHECKED) : 0u);
        }
    }
};

TEST_F(MainWindow, FirstStartIsTheDefaultClientSizeCentred) {
    auto& impl = start();
    HWND window = impl.window;
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    EXPECT_STREQ(cls, qvl::texts::kWindowClass);
    EXPECT_EQ(qvl::test::WindowText(window), qvl::texts::kTitle);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
              static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(GetMenu(window), impl.menus->menuBar);
    EXPECT_FLOAT_EQ(impl.dpiScaleX, 1.0f);  // Wine's default 96 DPI

    // The outer size was made for 320 x 240 before the menu bar came: the
    // client keeps the width and loses the bar's height.
    RECT want{0, 0, 320, 240};
    AdjustWindowRectEx(&want, WS_OVERLAPPEDWINDOW, FALSE, 0);
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, want.right - want.left);
    EXPECT_EQ(outer.bottom - outer.top, want.bottom - want.top);
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (want.right - want.left)) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (want.bottom - want.top)) / 2);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_LT(client.bottom, 240);
}

TEST_F(MainWindow, MarksFollowTheLoadedSettingsAndEveryCommand) {
    ConversionSettings saved;
    saved.iconSizeFlags.set(1, false);
    saved.interpolationMode = 3;
    saved.save();
    auto& impl = start();
    expectMarksFollow(saved);
    EXPECT_EQ(qvl::test::ItemState(popup(), kFant), static_cast<UINT>(MFS_CHECKED));

    const int commands[] = {kSize16,     kSize24,  kSize32,         kSize16,     kNearestNeighbor, kBilinear,
                            kBilinear,   kBicubic, kFant,           kSize24,     kSize48,          kSize256,
                            kSize64,     kSize128, kSize48,         kBmpEntries, kBmpEntries,      kKeepAspectRatio,
                            kPngEntries, kStretch, kKeepAspectRatio};
    ConversionSettings model = saved;
    for (int id : commands) {
        SCOPED_TRACE(id);
        SendMessageW(impl.window, WM_COMMAND, static_cast<WPARAM>(id), 0);
        qvl::ApplyMenuCommand(id, model);
        EXPECT_EQ(impl.settings->iconSizeFlags, model.iconSizeFlags);
        EXPECT_EQ(impl.settings->interpolationMode, model.interpolationMode);
        EXPECT_EQ(impl.settings->entryFormat, model.entryFormat);
        EXPECT_EQ(impl.settings->fit, model.fit);
        expectMarksFollow(model);
    }
    // Clearing every size is allowed.
    const std::pair<std::size_t, int> sizeItems[] = {{0, kSize16}, {1, kSize24},  {2, kSize32}, {3, kSize48},
                                                     {4, kSize64}, {5, kSize128}, {6, kSize256}};
    for (const auto& [flag, id] : sizeItems)
        if (impl.settings->iconSizeFlags.test(flag)) SendMessageW(impl.window, WM_COMMAND, static_cast<WPARAM>(id), 0);
    EXPECT_FALSE(impl.settings->iconSizeFlags.any());
    for (const auto& item : sizeItems) EXPECT_EQ(qvl::test::ItemState(popup(), static_cast<UINT>(item.second)), 0u);
}

TEST_F(MainWindow, AModeOutsideTheMenuChecksNoInterpolationItem) {
    ConversionSettings saved;
    saved.interpolationMode = 7;
    saved.save();
    auto& impl = start();
    for (UINT id : {kNearestNeighbor, kBilinear, kBicubic, kFant}) EXPECT_EQ(qvl::test::ItemState(popup(), id), 0u);
    SendMessageW(impl.window, WM_COMMAND, kBicubic, 0);
    EXPECT_EQ(impl.settings->interpolationMode, 2);
    EXPECT_EQ(qvl::test::ItemState(popup(), kBicubic), static_cast<UINT>(MFS_CHECKED));
}

TEST_F(MainWindow, PlacementAndSettingsAreWrittenAtDestructionAndRestored) {
    const auto user = qvl::test::UserSettingsFolder();
    {
        auto& impl = start();
        MoveWindow(impl.window, 50, 60, 400, 300, TRUE);
        SendMessageW(impl.window, WM_COMMAND, kSize24, 0);
        SendMessageW(impl.window, WM_COMMAND, kNearestNeighbor, 0);
        // Nothing is written before the window goes.
        EXPECT_FALSE(std::filesystem::exists(user / "settings.ini"));
        EXPECT_FALSE(std::filesystem::exists(user / "quorvel.ini"));
        ShowWindow(impl.window, SW_MAXIMIZE);
        qvl::test::Pump(50);
        closeWindow();
    }
    // With neither file in the current folder, both go to the user's own.
    EXPECT_FALSE(std::filesystem::exists("settings.ini"));
    EXPECT_FALSE(std::filesystem::exists("quorvel.ini"));
    qvl::WindowPlacement stored;
    ASSERT_TRUE(qvl::LoadWindowPlacement(stored, user.wstring()));
    EXPECT_EQ(stored.length, 44u);
    EXPECT_EQ(stored.normal.left, 50);
    EXPECT_EQ(stored.normal.top, 60);
    EXPECT_EQ(stored.normal.right, 450);
    EXPECT_EQ(stored.normal.bottom, 360);
    ConversionSettings written;
    written.load(user.wstring());
    EXPECT_FALSE(written.iconSizeFlags.test(1));
    EXPECT_EQ(written.interpolationMode, 0);

    // The next start opens in the normal rectangle, not maximised.
    app = std::make_unique<qvl::Application>();
    auto& again = start();
    EXPECT_FALSE(IsZoomed(again.window));
    RECT outer{};
    GetWindowRect(again.window, &outer);
    EXPECT_EQ(outer.left, 50);
    EXPECT_EQ(outer.top, 60);
    EXPECT_EQ(outer.right, 450);
    EXPECT_EQ(outer.bottom, 360);
    EXPECT_EQ(qvl::test::ItemState(popup(), kSize24), 0u);
    EXPECT_EQ(qvl::test::ItemState(popup(), kNearestNeighbor), static_cast<UINT>(MFS_CHECKED));
}

TEST_F(MainWindow, PaintsTheHintCentredOnWhite) {
    auto& impl = start();
    ASSERT_NE(impl.textFormat, nullptr);
    InvalidateRect(impl.window, nullptr, FALSE);
    qvl::test::Pump(200);
    ASSERT_NE(impl.renderTarget, nullptr);
    const auto shot = qvl::test::CaptureClient(impl.window);
    ASSERT_GT(shot.width, 0);
    int dark = 0, white = 0, left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const std::uint32_t p = shot.at(x, y);
            const int grey = static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
            if (p == 0xFFFFFFu) ++white;
            if (grey < 96) {
                ++dark;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    qvl::test::SaveScreenshot(impl.window, "win32-main-window");
    EXPECT_GT(white, shot.width * shot.height / 2);
    ASSERT_GT(dark, 200) << "no text pixels in the client area";
    // Three lines, centred as a block.
    EXPECT_NEAR((left + right) / 2, shot.width / 2, shot.width / 10);
    EXPECT_NEAR((top + bottom) / 2, shot.height / 2, shot.height / 10);
    EXPECT_GT(bottom - top, 30);

    // Lost device resources come back with the next paint.
    impl.discardDeviceResources();
    EXPECT_EQ(impl.renderTarget, nullptr);
    EXPECT_EQ(impl.textBrush, nullptr);
    InvalidateRect(impl.window, nullptr, FALSE);
    qvl::test::Pump(100);
    EXPECT_NE(impl.renderTarget, nullptr);
    EXPECT_NE(impl.textBrush, nullptr);
}

TEST_F(MainWindow, ClosingEndsRunWithZero) {
    const DWORD uiThread = GetCurrentThreadId();
    std::thread closer([uiThread] {
        for (int i = 0; i < 2000; ++i) {
            Sleep(10);
            HWND found = qvl::test::FindThreadWindow(uiThread, qvl::texts::kWindowClass);
            if (found != nullptr && IsWindowVisible(found)) {
                PostMessageW(found, WM_CLOSE, 0, 0);
                return;
            }
        }
    });
    EXPECT_EQ(app->run(), 0);
    closer.join();
    EXPECT_TRUE(std::filesystem::exists(qvl::test::UserSettingsFolder() / "quorvel.ini"));
    EXPECT_TRUE(std::filesystem::exists(qvl::test::UserSettingsFolder() / "settings.ini"));
}

// A size chosen from the pop-up: once it has closed, the item it was chosen
// from is still highlighted (MFS_HILITE) when the command arrives. The mark
// must follow the flag all the same, off and then on again.
TEST_F(MainWindow, ASizeChosenTwiceFromThePopUpClearsThenSetsItsMark) {
    auto& impl = start();
    const auto chooseFromPopUp = [&](UINT id) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_STATE;
        info.fState = qvl::test::ItemState(popup(), id) | MFS_HILITE;
        SetMenuItemInfoW(popup(), id, FALSE, &info);
        SendMessageW(impl.window, WM_COMMAND, id, 0);
    };
    chooseFromPopUp(kSize16);
    EXPECT_FALSE(impl.settings->iconSizeFlags.test(0));
    EXPECT_EQ(qvl::test::ItemState(popup(), kSize16), 0u);
    chooseFromPopUp(kSize16);
    EXPECT_TRUE(impl.settings->iconSizeFlags.test(0));
    EXPECT_EQ(qvl::test::ItemState(popup(), kSize16), static_cast<UINT>(MFS_CHECKED));
}

// The same, chosen from the real pop-up with a real right click, Down and
// Return: Wine too leaves the item highlighted when its command arrives.
TEST_F(MainWindow, ASizeChosenTwiceFromTheRealPopUpClearsThenSetsItsMark) {
    auto& impl = start();
    const POINT at = qvl::test::ClientCentre(impl.window);
    const DWORD uiThread = GetCurrentThreadId();
    for (bool wanted : {false, true}) {
        SCOPED_TRACE(wanted);
        // Open images… first, then a separator, then 16x16.
        std::thread user = ChooseFromRealPopUp(at, uiThread, "Down Down Return");
        const bool chosen = qvl::test::PumpUntil([&] { return impl.settings->iconSizeFlags.test(0) == wanted; });
        user.join();
        ASSERT_TRUE(chosen) << "16x16 was not chosen from the pop-up";
        EXPECT_EQ(qvl::test::ItemState(popup(), kSize16), wanted ? static_cast<UINT>(MFS_CHECKED) : 0u);
    }
}

// The sizes beyond 32, the entry format and the fit chosen from the real
// pop-up (a real right click, then keys): marks, settings.ini after the
// window has gone, and the marks of the next start.
TEST_F(MainWindow, NewItemsChosenFromTheRealPopUpArePersisted) {
    auto& impl = start();
    const POINT at = qvl::test::ClientCentre(impl.window);
    const DWORD uiThread = GetCurrentThreadId();
    // Each item as the keys reach it: Down from the top, Up from the bottom
    // (separators are passed over).
    struct Choice {
        const char* keys;
        UINT id;
    };
    const Choice choices[] = {
        {"Down Down Down Down Down Down Down Down", kSize256},  // seventh size, after Open images…
        {"Up Up Up", kBmpEntries},
        {"Up", kKeepAspectRatio},
    };
    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.keys);
        const ConversionSettings before = *impl.settings;
        std::thread user = ChooseFromRealPopUp(at, uiThread, std::string(choice.keys) + " Return");
        ConversionSettings model = before;
        qvl::ApplyMenuCommand(static_cast<int>(choice.id), model);
        const bool chosen = qvl::test::PumpUntil([&] {
            return impl.settings->iconSizeFlags != before.iconSizeFlags ||
                   impl.settings->entryFormat != before.entryFormat || impl.settings->fit != before.fit;
        });
        user.join();
        ASSERT_TRUE(chosen) << "nothing was chosen from the pop-up";
        EXPECT_EQ(impl.settings->iconSizeFlags, model.iconSizeFlags);
        EXPECT_EQ(impl.settings->entryFormat, model.entryFormat);
        EXPECT_EQ(impl.settings->fit, model.fit);
        EXPECT_EQ(qvl::test::ItemState(popup(), choice.id), static_cast<UINT>(MFS_CHECKED));
        expectMarksFollow(model);
    }
    closeWindow();
    EXPECT_EQ(ReadFile((qvl::test::UserSettingsFolder() / "settings.ini").string()),
              "[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=1\r\n6=1\r\n[Interpolation]\r\nMode=2\r\n"
              "[EntryFormat]\r\nMode=1\r\n[Fit]\r\nMode=1\r\n");

    app = std::make_unique<qvl::Application>();
    auto& again = start();
    EXPECT_TRUE(again.settings->iconSizeFlags.test(6));
    for (UINT id : {kSize16, kSize24, kSize32, kSize256, kBicubic, kBmpEntries, kKeepAspectRatio})
        EXPECT_EQ(qvl::test::ItemState(popup(), id), static_cast<UINT>(MFS_CHECKED)) << id;
    for (UINT id : {kSize48, kSize64, kSize128, kPngEntries, kStretch})
        EXPECT_EQ(qvl::test::ItemState(popup(), id), 0u) << id;
}

// An old settings.ini of default settings comes back byte for byte.
TEST_F(MainWindow, AnOldDefaultSettingsFileIsWrittenBackUnchanged) {
    const std::string old = ReadFile((qvl::test::kData / "ini" / "old-defaults.ini").string());
    ASSERT_FALSE(old.empty());
    WriteFile("settings.ini", old);
    auto& impl = start();
    SendMessageW(impl.window, WM_COMMAND, kSize48, 0);
    SendMessageW(impl.window, WM_COMMAND, kSize48, 0);
    closeWindow();
    EXPECT_EQ(ReadFile("settings.ini"), old);
}

// Watches this thread's pop-up menus: counts each opening of one menu, keeps
// where its window stood, and ends every menu as soon as it waits for input.
class MenuWatch {
public:
    explicit MenuWatch(HMENU popup) {
        watched_ = popup;
        opened_ = 0;
        placed_ = false;
        hook_ = SetWindowsHookExW(WH_CALLWNDPROC, &onMessage, nullptr, GetCurrentThreadId());
    }
    ~MenuWatch() { UnhookWindowsHookEx(hook_); }
    MenuWatch(const MenuWatch&) = delete;
    MenuWatch& operator=(const MenuWatch&) = delete;

    int opened() const { return opened_; }
    // The menu's window at its last opening.
    RECT rect() const { return rect_; }

private:
    static LRESULT CALLBACK onMessage(int code, WPARAM wParam, LPARAM lParam) {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && m->message == WM_INITMENUPOPUP && reinterpret_cast<HMENU>(m->wParam) == watched_) {
            ++opened_;
            placed_ = false;
        }
        if (code == HC_ACTION && m->message == WM_ENTERIDLE && m->wParam == MSGF_MENU) {
            if (!placed_ && GetWindowRect(reinterpret_cast<HWND>(m->lParam), &rect_)) placed_ = true;
            EndMenu();
        }
        return CallNextHookEx(hook_, code, wParam, lParam);
    }

    static inline HHOOK hook_ = nullptr;
    static inline HMENU watched_ = nullptr;
    static inline int opened_ = 0;
    static inline bool placed_ = false;
    static inline RECT rect_{};
};

// Shift+F10 and the menu key open the context menu once, centred on the
// client area; the right-button release opens it once, its corner at the
// pointer.
TEST_F(MainWindow, TheContextMenuOpensOnceFromTheKeyboardAndFromTheMouse) {
    auto& impl = start();
    HWND window = impl.window;
    const POINT centre = qvl::test::ClientCentre(window);
    POINT pointer{40, 30};
    ClientToScreen(window, &pointer);
    struct Request {
        const char* name;
        std::function<bool()> send;
        bool centred;
    };
    const Request requests[] = {
        {"WM_CONTEXTMENU at (-1, -1)",
         [&] {
             return PostMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), MAKELPARAM(-1, -1)) != 0;
         },
         true},
        {"Shift+F10", [] { return qvl::test::RealInput("key shift+F10"); }, true},
        {"the menu key", [] { return qvl::test::RealInput("key Menu"); }, true},
        {"right-button release",
         [&] {
             return qvl::test::RealInput("mousemove " + std::to_string(pointer.x) + " " + std::to_string(pointer.y) +
                                         " click 3");
         },
         false},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(request.name);
        MenuWatch watch(popup());
        ASSERT_TRUE(request.send());
        ASSERT_TRUE(qvl::test::PumpUntil([&] { return watch.opened() > 0; }, 10000)) << "no menu";
        qvl::test::Pump(300);  // room for a second menu, should one follow
        EXPECT_EQ(watch.opened(), 1);
        const RECT r = watch.rect();
        if (request.centred) {
            EXPECT_NEAR((r.left + r.right) / 2, centre.x, 1);
            EXPECT_NEAR((r.top + r.bottom) / 2, centre.y, 1);
        } else {
            EXPECT_EQ(r.left, pointer.x);
            EXPECT_EQ(r.top, pointer.y);
        }
    }
}

TEST(WindowHelpers, SetWindowClientSizeWithAndWithoutMenuBar) {
    for (bool withMenu : {false, true}) {
        SCOPED_TRACE(withMenu);
        HMENU bar = nullptr;
        if (withMenu) {
            bar = CreateMenu();
            AppendMenuW(bar, MF_STRING, 1, L"menu");
        }
        HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, bar, nullptr,
                                      nullptr);
        ASSERT_NE(window, nullptr);
        qvl::SetWindowClientSize(window, 301, 199);
        RECT client{};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, 301);
        EXPECT_EQ(client.bottom, 199);
        RECT outer{};
        GetWindowRect(window, &outer);
        EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - (outer.right - outer.left)) / 2);
        EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - (outer.bottom - outer.top)) / 2);
        DestroyWindow(window);
    }
    qvl::SetWindowClientSize(nullptr, 10, 10);  // not a window: nothing
}

}  // namespace
