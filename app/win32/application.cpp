#include "app/win32/application.h"

#include <d2d1helper.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/centring.h"
#include "app/core/menucommands.h"
#include "app/core/placement.h"
#include "app/core/settingsfolder.h"
#include "app/core/texts.h"
#include "app/win32/errorbox.h"
#include "batch/iconsavedialog.h"
#include "batch/progresstext.h"
#include "batch/win32/progressdialog.h"
#include "foundation/failure.h"
#include "foundation/formatstring.h"
#include "foundation/win32/status.h"
#include "intake/filter.h"
#include "intake/handover.h"
#include "intake/win32/droptarget.h"

namespace qvl {
namespace {

template <class T>
void ReleaseAndClear(T*& object) noexcept {
    if (object != nullptr) {
        T* held = object;
        object = nullptr;
        held->Release();
    }
}

// The window's DPI: its screen's where the system has per-monitor DPI
// (Windows 10 1607 on), else the system's.
UINT WindowDpi(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96u;
}

// Every screen's work area, the primary one first.
std::vector<WindowRect> WorkAreas() {
    std::vector<WindowRect> areas;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof(info);
            if (GetMonitorInfoW(monitor, &info)) {
                auto& list = *reinterpret_cast<std::vector<WindowRect>*>(data);
                const WindowRect area{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
                if ((info.dwFlags & MONITORINFOF_PRIMARY) != 0)
                    list.insert(list.begin(), area);
                else
                    list.push_back(area);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    return areas;
}

// %APPDATA%\quorvel: the variable first (every process has it, and a test
// can point it elsewhere), else the known folder.
std::wstring UserSettingsFolder() {
    std::wstring folder;
    if (const DWORD length = GetEnvironmentVariableW(L"APPDATA", nullptr, 0); length > 1) {
        folder.resize(length);
        folder.resize(GetEnvironmentVariableW(L"APPDATA", folder.data(), length));
    }
    if (folder.empty()) {
        PWSTR known = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known))) folder = known;
        CoTaskMemFree(known);
    }
    // With neither, the current folder, where the files always were.
    if (folder.empty()) return profile::kCurrentFolder;
    return folder + L"\\quorvel";
}

D2D1_COLOR_F SystemColour(int index) {
    const COLORREF c = GetSysColor(index);
    return D2D1::ColorF(GetRValue(c) / 255.0f, GetGValue(c) / 255.0f, GetBValue(c) / 255.0f, 1.0f);
}

void SetItemState(HMENU menu, UINT id, UINT state) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STATE;
    info.fState = state;
    SetMenuItemInfoW(menu, id, FALSE, &info);
}

}  // namespace

HWND ProgressDialogOf(HWND window) {
    HWND popup = GetLastActivePopup(window);
    return popup != nullptr && popup != window && ProgressViewOf(popup) != nullptr && IsWindowEnabled(popup)
               ? popup
               : nullptr;
}

namespace {

// The window's outer rectangle for a client area of width x height.
RECT OuterRect(HWND window, int width, int height, bool withMenu) {
    RECT rect{0, 0, width, height};
    const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    // The frame at the window's own DPI where the system has per-monitor DPI.
    using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = reinterpret_cast<AdjustForDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjustForDpi == nullptr || !adjustForDpi(&rect, style, withMenu, exStyle, WindowDpi(window)))
        AdjustWindowRectEx(&rect, style, withMenu, exStyle);
    return rect;
}

}  // namespace

void SetWindowClientSize(HWND window, int width, int height) {
    if (!IsWindow(window)) return;
    const RECT rect = OuterRect(window, width, height, GetMenu(window) != nullptr);
    const int outerWidth = rect.right - rect.left;
    const int outerHeight = rect.bottom - rect.top;
    const ScreenPoint at =
        CentredOn({0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, outerWidth, outerHeight);
    MoveWindow(window, at.x, at.y, outerWidth, outerHeight, TRUE);
}

Application::Application() : impl_(std::make_unique<Impl>()) {}
Application::~Application() = default;

Application::Impl::Impl()
    : settings(std::make_unique<ConversionSettings>()), menus(std::make_unique<MenuHandles>()) {}

Application::Impl::~Impl() {
    // A window that outlives its Impl must not lead messages here.
    if (window != nullptr && IsWindow(window) &&
        GetWindowLongPtrW(window, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this)) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    menus.reset();
    ReleaseAndClear(textFormat);
    ReleaseAndClear(writeFactory);
    ReleaseAndClear(frameBrush);
    ReleaseAndClear(textBrush);
    ReleaseAndClear(renderTarget);
    ReleaseAndClear(d2dFactory);
    ReleaseAndClear(dropTarget);
    imagingFactory.reset();
    settings.reset();
}

int Application::run(const FileList& files) {
    QVL_FUNCTION("qvl::Application::run");
    Impl& self = *impl_;
    int result = -1;
    try {
        self.setup();
        if (!files.empty()) self.onFilesDropped(files);
        // Asleep until a message comes: posted, sent (a second start's
        // hand-over, a drag from another program) or input.
        MSG msg{};
        BOOL got = 0;
        while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (got < 0) QVL_THROW(LastErrorStatus());
        result = static_cast<int>(msg.wParam);
    } catch (const std::exception& e) {
        // The wide API, so the caption reads right on every system code page.
        const std::wstring text = FormatString(L"%S", e.what());
        MessageBoxW(nullptr, text.c_str(), texts::kErrorCaption, MB_ICONERROR | MB_OK);
        result = -1;
        // No message may reach the Impl once it is gone; the destruction
        // handling still saves placement and settings.
        if (self.window != nullptr && IsWindow(self.window)) DestroyWindow(self.window);
    }
    self.releaseGraphics();
    self.imagingFactory.reset();
    return result;
}

void Application::Impl::releaseGraphics() {
    ReleaseAndClear(textFormat);
    ReleaseAndClear(writeFactory);
    ReleaseAndClear(frameBrush);
    ReleaseAndClear(textBrush);
    ReleaseAndClear(renderTarget);
    ReleaseAndClear(d2dFactory);
}

void Application::Impl::setup() {
    QVL_FUNCTION("qvl::Application::Impl::setup");
    instance = GetModuleHandleW(nullptr);
    QVL_CHECK(CreateImagingFactory(imagingFactory));
    icon = LoadIconW(instance, MAKEINTRESOURCEW(resource::kIcon));

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 4;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = texts::kWindowClass;
    windowClass.hIconSm = icon;
    if (RegisterClassExW(&windowClass) == 0) {
        // A class left by an earlier window of this process is the one we want.
        const DWORD error = GetLastError();
        if (error != ERROR_SUCCESS && error != ERROR_CLASS_ALREADY_EXISTS) QVL_THROW(LastErrorStatus());
    }

    // The hint's text format is measured for the minimum size from the
    // first WM_GETMINMAXINFO, which comes while the window is made.
    createDeviceIndependentResources();

    HWND created = CreateWindowExW(0, texts::kWindowClass, texts::kTitle, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                   nullptr, instance, this);
    if (created == nullptr) QVL_THROW(LastErrorStatus());

    try {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
        onRender();
    } catch (...) {
        DestroyWindow(created);
        throw;
    }
}

LRESULT CALLBACK Application::Impl::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // A pointer does not fit the 32-bit GWL_USERDATA slot of a 64-bit
        // window: the pointer-sized one holds it.
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) return self->handleMessage(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Application::Impl::handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        onCreate(hwnd);
        return 0;
    case WM_DESTROY:
        onDestroy(hwnd);
        return 0;
    case WM_SIZE:
        if (renderTarget != nullptr) {
            renderTarget->Resize(D2D1::SizeU(LOWORD(lParam), HIWORD(lParam)));
        }
        return 0;
    case WM_PAINT:
    case WM_DISPLAYCHANGE: {
        PAINTSTRUCT paint{};
        BeginPaint(hwnd, &paint);
        onRender();
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_GETMINMAXINFO: {
        // The least size that keeps the hint whole.
        const ClientSize least = minimumClientSize();
        if (least.width > 0 && least.height > 0) {
            const RECT outer = OuterRect(hwnd, least.width, least.height, GetMenu(hwnd) != nullptr);
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {outer.right - outer.left, outer.bottom - outer.top};
        }
        return 0;
    }
    case WM_DPICHANGED: {
        // Moved onto a screen of another DPI: drawn at that DPI, in the
        // rectangle the system suggests for it.
        applyDpi(LOWORD(wParam), HIWORD(wParam));
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        if (suggested != nullptr) {
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
        // The hint is drawn in the system's colours: new brushes with the
        // next paint.
        discardDeviceResources();
        InvalidateRect(hwnd, nullptr, FALSE);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_RBUTTONUP: {
        // Not passed on, so DefWindowProc sends no WM_CONTEXTMENU after it:
        // the release opens the menu once, its corner at the pointer.
        POINT point{};
        GetCursorPos(&point);
        showContextMenu(point, TPM_LEFTALIGN | TPM_TOPALIGN);
        return 0;
    }
    case WM_CONTEXTMENU:
        // Shift+F10 (and, where DefWindowProc translates it, the menu key)
        // asks with the point (-1, -1). Any other point is left to
        // DefWindowProc: the system menu on the caption.
        if (GET_X_LPARAM(lParam) == -1 && GET_Y_LPARAM(lParam) == -1) {
            showKeyboardContextMenu();
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_KEYDOWN:
    case WM_KEYUP: {
        if (message == WM_KEYDOWN && wParam == 'O' && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_SHIFT) >= 0 &&
            GetKeyState(VK_MENU) >= 0) {
            openImages();
            return 0;
        }
        if (wParam != VK_APPS) return DefWindowProcW(hwnd, message, wParam, lParam);
        // The menu key opens the menu on its release. Wine's DefWindowProc
        // does not turn it into WM_CONTEXTMENU; where DefWindowProc does, the
        // menu it opened is not opened again.
        if (message == WM_KEYDOWN) keyboardMenuShown = false;
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        if (message == WM_KEYUP && !keyboardMenuShown) showKeyboardContextMenu();
        return result;
    }
    case kDrainIntakeMessage:
        drainIntake();
        return 0;
    case kShowWaitingMessage:
        showWaitingLists();
        return 0;
    case WM_ACTIVATE:
        // Activated while a batch's dialog holds it disabled (a second start
        // bringing it forward): the dialog stays the active window, its
        // button keeps the focus, and this window does not come up over it.
        if (LOWORD(wParam) != WA_INACTIVE && !IsWindowEnabled(hwnd)) {
            if (HWND popup = ProgressDialogOf(hwnd); popup != nullptr) {
                SetForegroundWindow(popup);
                return 0;
            }
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_COPYDATA: {
        // Only queued here: the second start waits for this answer, a
        // HandOverAnswer for each of our lists, FALSE for anyone else's.
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (data == nullptr || data->dwData != kHandOverFiles) return FALSE;
        if (data->cbData > kMaxHandOverBytes) return static_cast<LRESULT>(HandOverAnswer::kTooLarge);
        if (data->cbData % sizeof(wchar_t) != 0) return static_cast<LRESULT>(HandOverAnswer::kMalformed);
        HandOverAnswer answer = HandOverAnswer::kNotQueued;
        try {
            FileList files;
            answer = ReadHandedOverBlock(
                std::wstring_view(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t)), files);
            if (answer == HandOverAnswer::kTaken && !takeFiles(files)) answer = HandOverAnswer::kNotQueued;
        } catch (...) {
            answer = HandOverAnswer::kNotQueued;
        }
        return static_cast<LRESULT>(answer);
    }
    case WM_COMMAND:
        onCommand(LOWORD(wParam));
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void Application::Impl::onCreate(HWND hwnd) {
    window = hwnd;
    const UINT dpi = WindowDpi(hwnd);
    applyDpi(dpi, dpi);
    settingsFolder = ChooseSettingsFolder(UserSettingsFolder());
    settings->load(settingsFolder);

    WindowPlacement placement;
    if (LoadWindowPlacement(placement, settingsFolder)) {
        // Onto a screen there is now, its caption band (the frame above the
        // client area) on it: the screen it was left on may be gone.
        const RECT frame = OuterRect(hwnd, 0, 0, false);
        const WindowRect r = PlaceOnScreens(placement.normal, WorkAreas(), -frame.top);
        MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    } else {
        const ClientSize size = DefaultClientSize(dpiScaleX, dpiScaleY);
        SetWindowClientSize(window, size.width, size.height);
    }

    createMenus();

    {
        const tDelegate<bool, const FileList&> accept(static_cast<const Impl*>(this), &Impl::canAcceptFiles);
        const tDelegate<void, const FileList&> dropped(this, &Impl::onFilesDropped);
        dropTarget = new DropTarget(accept, dropped);
        dropTarget->setHoverHandler(tDelegate<void, bool>(this, &Impl::onDragHover));
    }
    RegisterDragDrop(window, dropTarget);
}

void Application::Impl::onDestroy(HWND hwnd) {
    WINDOWPLACEMENT record{};
    record.length = sizeof(record);
    GetWindowPlacement(hwnd, &record);
    WindowPlacement placement;
    placement.length = record.length;
    placement.flags = record.flags;
    placement.showCmd = record.showCmd;
    placement.minX = record.ptMinPosition.x;
    placement.minY = record.ptMinPosition.y;
    placement.maxX = record.ptMaxPosition.x;
    placement.maxY = record.ptMaxPosition.y;
    placement.normal = {record.rcNormalPosition.left, record.rcNormalPosition.top, record.rcNormalPosition.right,
                        record.rcNormalPosition.bottom};
    // A folder of the user's own is made on the first save.
    std::error_code ignored;
    std::filesystem::create_directories(settingsFolder, ignored);
    SaveWindowPlacement(placement, settingsFolder);
    settings->save(settingsFolder);
    RevokeDragDrop(hwnd);
    PostQuitMessage(0);
}

void Application::Impl::createMenus() {
    menus->menuBar = LoadMenuW(instance, MAKEINTRESOURCEW(resource::kMenuBar));
    SetMenu(window, menus->menuBar);
    menus->contextMenu = LoadMenuW(instance, MAKEINTRESOURCEW(resource::kContextMenu));
    updateMenuChecks();
}

void Application::Impl::updateMenuChecks() {
    HMENU popup = menus->contextMenu != nullptr ? GetSubMenu(menus->contextMenu, 0) : nullptr;
    if (popup == nullptr) return;
    // Each mark is set from the settings, never toggled from the item's
    // state: once the pop-up has closed that state may also hold MFS_HILITE.
    for (const ContextMenuItem& item : ContextMenuItems()) {
        if (item.id == 0) continue;
        SetItemState(popup, static_cast<UINT>(item.id),
                     IsMenuItemChecked(item.id, *settings) ? static_cast<UINT>(MFS_CHECKED) : 0u);
    }
}

void Application::Impl::showContextMenu(POINT at, UINT alignment) {
    if (menus->contextMenu == nullptr) return;
    TrackPopupMenu(GetSubMenu(menus->contextMenu, 0), alignment, at.x, at.y, 0, window, nullptr);
}

void Application::Impl::showKeyboardContextMenu() {
    keyboardMenuShown = true;
    RECT client{};
    GetClientRect(window, &client);
    POINT centre{(client.right - client.left) / 2, (client.bottom - client.top) / 2};
    ClientToScreen(window, &centre);
    showContextMenu(centre, TPM_CENTERALIGN | TPM_VCENTERALIGN);
}

void Application::Impl::onCommand(int id) {
    if (id == resource::kOpenImages) {
        openImages();
        return;
    }
    if (id != menu::kAbout) {
        if (ApplyMenuCommand(id, *settings)) updateMenuChecks();
        return;
    }
    const std::wstring text = FormatString(texts::kAboutText);
    MSGBOXPARAMSW box{};
    box.cbSize = sizeof(box);
    box.hwndOwner = window;
    box.hInstance = instance;
    box.lpszText = text.c_str();
    box.lpszCaption = texts::kAboutCaption;
    box.dwStyle = MB_USERICON | MB_OK;
    box.lpszIcon = MAKEINTRESOURCEW(resource::kIcon);
    MessageBoxIndirectW(&box);
}

void Application::Impl::openImages() {
    IFileOpenDialog* chooser = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&chooser)))) {
        return;
    }
    FileList files;
    try {
        const std::wstring patterns = texts::ImagePatterns(L";");
        const COMDLG_FILTERSPEC types[] = {{texts::kImagesFilter, patterns.c_str()}, {texts::kAllFilesFilter, L"*.*"}};
        FILEOPENDIALOGOPTIONS options = 0;
        chooser->GetOptions(&options);
        chooser->SetOptions(options | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST |
                            FOS_FORCEFILESYSTEM);
        chooser->SetFileTypes(static_cast<UINT>(std::size(types)), types);
        chooser->SetFileTypeIndex(1);
        IShellItemArray* chosen = nullptr;
        if (SUCCEEDED(chooser->Show(window)) && SUCCEEDED(chooser->GetResults(&chosen))) {
            DWORD count = 0;
            chosen->GetCount(&count);
            for (DWORD i = 0; i < count; ++i) {
                IShellItem* item = nullptr;
                if (FAILED(chosen->GetItemAt(i, &item))) continue;
                PWSTR path = nullptr;
                if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                    files.push_back(path);
                    CoTaskMemFree(path);
                }
                item->Release();
            }
            chosen->Release();
        }
    } catch (...) {
        files.clear();
    }
    chooser->Release();
    // The same intake as a drop: the filter, the dialog and the settings of
    // the moment.
    if (!files.empty()) onFilesDropped(files);
}

bool Application::Impl::canAcceptFiles(const FileList& files) const { return CanAcceptFiles(files); }

void Application::Impl::onFilesDropped(const FileList& files) { (void)takeFiles(files); }

bool Application::Impl::takeFiles(const FileList& files) {
    try {
        // The drain runs from the loop after this call (a drop's Drop, a
        // second start's WM_COPYDATA) has answered.
        if (intake.push(files)) PostMessageW(window, kDrainIntakeMessage, 0, 0);
        showWaitingLists();
        return true;
    } catch (...) {
        return false;
    }
}

void Application::Impl::showWaitingLists() {
    if (!intake.busy()) return;
    if (HWND dialog = ProgressDialogOf(window); dialog != nullptr) {
        SetWindowTextW(dialog, ProgressCaption(texts::kTitle, intake.waiting()).c_str());
    }
}

void Application::Impl::drainIntake() {
    intake.drain([this](const FileList& files) {
        // The window takes no drops while a batch runs, whatever ends it.
        RevokeDragDrop(window);
        struct Rearm {
            Impl& self;
            ~Rearm() { RegisterDragDrop(self.window, self.dropTarget); }
        } rearm{*this};
        if (const FileList refused = RefusedFiles(files); !refused.empty()) {
            const std::wstring text = texts::RefusedFilesMessage(refused);
            ShowFilesErrorBox(window, text);
        } else {
            IconSaveDialog saver;
            IconSaveDialog::Impl& batch = saver.impl();
            batch.prepare(imagingFactory, files, *settings, window);
            // Handled by the dialog's loop once the dialog is up.
            PostMessageW(window, kShowWaitingMessage, 0, 0);
            batch.exec();
        }
    });
}

void Application::Impl::createDeviceIndependentResources() {
    QVL_FUNCTION("qvl::Application::Impl::createDeviceIndependentResources");
    QVL_CHECK(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory1), nullptr,
                                reinterpret_cast<void**>(&d2dFactory)));
    QVL_CHECK(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory1),
                                  reinterpret_cast<IUnknown**>(&writeFactory)));
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = L"en-us";
    if (LCIDToLocaleName(LOCALE_USER_DEFAULT, locale, LOCALE_NAME_MAX_LENGTH, 0) == 0) {
        // Its result goes unexamined; a failed call leaves a name we chose.
        lstrcpynW(locale, L"en-us", LOCALE_NAME_MAX_LENGTH);
    }
    QVL_CHECK(writeFactory->CreateTextFormat(texts::kHintFont, nullptr, DWRITE_FONT_WEIGHT_NORMAL,
                                             DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                             texts::kHintFontSize, locale, &textFormat));
    QVL_CHECK(textFormat->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER));
    QVL_CHECK(textFormat->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER));
}

void Application::Impl::applyDpi(UINT dpiX, UINT dpiY) {
    if (dpiX == 0 || dpiY == 0) return;
    dpiScaleX = static_cast<float>(dpiX) / 96.0f;
    dpiScaleY = static_cast<float>(dpiY) / 96.0f;
    // The text format is in device-independent pixels: the target's DPI
    // scales it.
    if (renderTarget != nullptr) renderTarget->SetDpi(static_cast<float>(dpiX), static_cast<float>(dpiY));
}

ClientSize Application::Impl::minimumClientSize() {
    if (hintLeast.width == 0 && writeFactory != nullptr && textFormat != nullptr) {
        const std::wstring text = FormatString(texts::kHint);
        // The hint's height laid out at a width, in whole device-independent pixels.
        const auto heightAt = [&](float width) -> int {
            IDWriteTextLayout* layout = nullptr;
            int result = 0;
            if (SUCCEEDED(writeFactory->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()), textFormat,
                                                         width, 100000.0f, &layout))) {
                DWRITE_TEXT_METRICS metrics{};
                if (SUCCEEDED(layout->GetMetrics(&metrics)))
                    result = static_cast<int>(std::ceil(metrics.height));
                layout->Release();
            }
            return result;
        };
        IDWriteTextLayout* whole = nullptr;
        DWRITE_TEXT_METRICS unwrapped{};
        if (SUCCEEDED(writeFactory->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()), textFormat,
                                                     100000.0f, 100000.0f, &whole))) {
            if (FAILED(whole->GetMetrics(&unwrapped))) unwrapped = {};
            whole->Release();
        }
        if (unwrapped.lineCount > 0) {
            hintLeast = LeastHintPage(static_cast<int>(std::ceil(unwrapped.width)),
                                      static_cast<int>(std::ceil(unwrapped.height)),
                                      static_cast<int>(std::ceil(unwrapped.height / static_cast<float>(unwrapped.lineCount))),
                                      [&](int width) { return heightAt(static_cast<float>(width)); });
        }
    }
    return {static_cast<int>(std::ceil(static_cast<float>(hintLeast.width) * dpiScaleX)),
            static_cast<int>(std::ceil(static_cast<float>(hintLeast.height) * dpiScaleY))};
}

void Application::Impl::createDeviceResources() {
    QVL_FUNCTION("qvl::Application::Impl::createDeviceResources");
    RECT client{};
    GetClientRect(window, &client);
    if (renderTarget != nullptr) return;
    const D2D1_SIZE_U size = D2D1::SizeU(static_cast<UINT32>(client.right - client.left),
                                         static_cast<UINT32>(client.bottom - client.top));
    // At the window's DPI, which may not be the system's.
    const D2D1_RENDER_TARGET_PROPERTIES properties = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(), 96.0f * dpiScaleX, 96.0f * dpiScaleY);
    QVL_CHECK(d2dFactory->CreateHwndRenderTarget(properties, D2D1::HwndRenderTargetProperties(window, size),
                                                 &renderTarget));
    // The system's colours, so a high-contrast or dark scheme applies.
    QVL_CHECK(renderTarget->CreateSolidColorBrush(SystemColour(COLOR_WINDOWTEXT), &textBrush));
    QVL_CHECK(renderTarget->CreateSolidColorBrush(SystemColour(COLOR_HIGHLIGHT), &frameBrush));
}

void Application::Impl::discardDeviceResources() {
    ReleaseAndClear(frameBrush);
    ReleaseAndClear(textBrush);
    ReleaseAndClear(renderTarget);
}

void Application::Impl::onRender() {
    try {
        createDeviceResources();
        if ((renderTarget->CheckWindowState() & D2D1_WINDOW_STATE_OCCLUDED) != 0) return;
        renderTarget->BeginDraw();
        renderTarget->SetTransform(D2D1::Matrix3x2F::Identity());
        renderTarget->Clear(SystemColour(COLOR_WINDOW));
        drawHintText();
        if (dragHovering && frameBrush != nullptr) {
            RECT client{};
            GetClientRect(window, &client);
            const float width = static_cast<float>(client.right - client.left) / dpiScaleX;
            const float height = static_cast<float>(client.bottom - client.top) / dpiScaleY;
            // A 3 px frame 4 px in from the edge, in device-independent pixels.
            renderTarget->DrawRectangle(D2D1::RectF(5.5f, 5.5f, width - 5.5f, height - 5.5f), frameBrush, 3.0f);
        }
        if (Failed(renderTarget->EndDraw(nullptr, nullptr))) discardDeviceResources();
    } catch (...) {
        discardDeviceResources();
    }
}

void Application::Impl::onDragHover(bool over) {
    if (over == dragHovering) return;
    dragHovering = over;
    InvalidateRect(window, nullptr, FALSE);
}

void Application::Impl::drawHintText() {
    RECT client{};
    GetClientRect(window, &client);
    const D2D1_RECT_F layout = D2D1::RectF(0.0f, 0.0f, static_cast<float>(client.right - client.left) / dpiScaleX,
                                           static_cast<float>(client.bottom - client.top) / dpiScaleY);
    const std::wstring text = FormatString(texts::kHint);
    renderTarget->DrawText(text.c_str(), static_cast<UINT32>(text.size()), textFormat, layout, textBrush,
                           D2D1_DRAW_TEXT_OPTIONS_NONE, DWRITE_MEASURING_MODE_NATURAL);
}

}  // namespace qvl
