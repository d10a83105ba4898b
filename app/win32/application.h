#pragma once
// The Win32 program: the application object that owns the main window, its
// message loop, and what the window does with its messages.

#include <windows.h>
#include <d2d1_1.h>
#include <dwrite_1.h>

#include <memory>
#include <string>

#include "app/core/menucommands.h"
#include "app/core/placement.h"
#include "engine/profile.h"
#include "engine/conversionsettings.h"
#include "engine/imaging/imaging.h"
#include "intake/filelist.h"
#include "intake/queue.h"

namespace qvl {

class DropTarget;

// Both menus' handles; freeing the record does not destroy the menus.
struct MenuHandles {
    HMENU menuBar = nullptr;      // menu 133, attached to the window
    HMENU contextMenu = nullptr;  // menu 131; its first pop-up is the context menu
};

// Posted to the main window: convert what waits in the intake queue.
constexpr UINT kDrainIntakeMessage = WM_APP + 1;
// Posted to the main window as a batch starts: its dialog shows how many
// lists wait behind it.
constexpr UINT kShowWaitingMessage = WM_APP + 2;
// WM_COPYDATA's dwData for a file list handed over by a second start: the
// absolute paths, each followed by a NUL, as wide text. The window answers
// with a HandOverAnswer (intake/handover.h).
constexpr ULONG_PTR kHandOverFiles = 0x51564C31;  // "QVL1"

namespace resource {
constexpr int kIcon = 107;
constexpr int kMenuBar = 133;
constexpr int kContextMenu = 131;
// The context menu's first item (ContextMenuItems() has it), also Ctrl+O in
// the window.
constexpr int kOpenImages = menu::kOpenImages;
}  // namespace resource

class Application {
public:
    class Impl;
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Sets up the window and runs the loop until it closes: the quit
    // message's value, or -1 after an error (shown in the "エラー" box).
    // `files` (the command line's) are converted as one drop once the window
    // is shown.
    int run(const FileList& files = {});

    Impl& impl() noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class Application::Impl {
public:
    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Creates the imaging factory, registers the class, creates, shows and
    // paints the main window. Throws the failure exception.
    void setup();
    // Releases and clears textFormat, writeFactory, textBrush, renderTarget,
    // d2dFactory, each only if held.
    void releaseGraphics();

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    bool canAcceptFiles(const FileList& files) const;
    // A drop, the command line or a second start hands a list in: it joins
    // the intake queue and the call returns at once.
    void onFilesDropped(const FileList& files);
    // The same, false when the list could not be queued.
    bool takeFiles(const FileList& files);
    // From the window's own loop: runs each waiting list as one batch behind
    // the modal progress dialog, the window taking no drop meanwhile; a list
    // with a refused name shows the error box naming it instead. Swallows
    // every failure.
    void drainIntake();
    // While a batch runs, its dialog's title says how many lists wait.
    void showWaitingLists();

    // The system's file chooser, several files at once; the chosen ones are
    // handed in as a drop.
    void openImages();

    void createMenus();
    // Opens the context menu at a screen point, aligned to it as TrackPopupMenu's flags say.
    void showContextMenu(POINT at, UINT alignment);
    // The menu asked for from the keyboard: centred on the client area.
    void showKeyboardContextMenu();
    // Sets every context-menu item's check mark from the settings.
    void updateMenuChecks();

    // The drop hint.
    void createDeviceIndependentResources();
    void createDeviceResources();
    void discardDeviceResources();
    void onRender();
    void drawHintText();
    // The window now draws at this DPI (from its screen).
    void applyDpi(UINT dpiX, UINT dpiY);
    // The least client area, in pixels at the window's DPI, that shows the
    // whole hint; none before the text format is made.
    ClientSize minimumClientSize();
    // A drag that would be accepted is over the window: the hint area is
    // framed in the system's highlight colour until it leaves or drops.
    void onDragHover(bool over);

    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HWND window = nullptr;
    float dpiScaleX = 1.0f;
    float dpiScaleY = 1.0f;
    // Where settings.ini and quorvel.ini are read and written.
    std::wstring settingsFolder = profile::kCurrentFolder;
    // The least page for the hint, in device-independent pixels; measured once.
    ClientSize hintLeast;
    std::unique_ptr<ConversionSettings> settings;
    ImagingFactory imagingFactory;
    DropTarget* dropTarget = nullptr;  // one counted reference
    IntakeQueue intake;
    ID2D1Factory1* d2dFactory = nullptr;
    ID2D1HwndRenderTarget* renderTarget = nullptr;
    ID2D1SolidColorBrush* textBrush = nullptr;
    ID2D1SolidColorBrush* frameBrush = nullptr;
    bool dragHovering = false;
    IDWriteFactory1* writeFactory = nullptr;
    IDWriteTextFormat* textFormat = nullptr;
    std::unique_ptr<MenuHandles> menus;
    // Whether the keyboard's menu opened since the menu key last went down.
    bool keyboardMenuShown = false;

private:
    void onCreate(HWND window);
    void onDestroy(HWND window);
    void onCommand(int id);
};

// The batch's progress dialog that the window owns, while one is up.
HWND ProgressDialogOf(HWND window);

// Gives the window the outer size whose client area is width x height (with
// or without its menu bar, as it is now) and centres it on the primary screen.
void SetWindowClientSize(HWND window, int width, int height);

}  // namespace qvl
