#include "app/win32/application.h"

#include <d2d1helper.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/centring.h"
#include "app/core/menucommands.h"
#include "app/core/placement.h"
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

void SetWindowClientSize(HWND window, int width, int height) {
    if (!IsWindow(window)) return;
    RECT rect{0, 0, width, height};
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), GetMenu(window) != nullptr,
                       static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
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
    Impl& self = *impl_;
    int result = -1;
    try {
        self.setup();
        if (!files.empty()) self.onFilesDropped(files);
        MSG msg{};
        for (;;) {
            if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            } else {
                Sleep(16);
            }
            if (msg.message == WM_QUIT) break;
        }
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

    HDC screen = GetDC(nullptr);
    dpiScaleX = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSX)) / 96.0f;
    dpiScaleY = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSY)) / 96.0f;
    ReleaseDC(nullptr, screen);

    HWND created = CreateWindowExW(0, texts::kWindowClass, texts::kTitle, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                   nullptr, instance, this);
    if (created == nullptr) QVL_THROW(LastErrorStatus());

    try {
        createDeviceIndependentResources();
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
    settings->load();

    WindowPlacement placement;
    if (LoadWindowPlacement(placement)) {
        const WindowRect& r = placement.normal;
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
    SaveWindowPlacement(placement);
    settings->save();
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

void Application::Impl::createDeviceResources() {
    QVL_FUNCTION("qvl::Application::Impl::createDeviceResources");
    RECT client{};
    GetClientRect(window, &client);
    if (renderTarget != nullptr) return;
    const D2D1_SIZE_U size = D2D1::SizeU(static_cast<UINT32>(client.right - client.left),
                                         static_cast<UINT32>(client.bottom - client.top));
    QVL_CHECK(d2dFactory->CreateHwndRenderTarget(D2D1::RenderTargetProperties(),
                                                 D2D1::HwndRenderTargetProperties(window, size), &renderTarget));
    QVL_CHECK(renderTarget->CreateSolidColorBrush(D2D1::ColorF(0.0f, 0.0f, 0.0f, 1.0f), &textBrush));
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    QVL_CHECK(renderTarget->CreateSolidColorBrush(
        D2D1::ColorF(GetRValue(highlight) / 255.0f, GetGValue(highlight) / 255.0f, GetBValue(highlight) / 255.0f, 1.0f),
        &frameBrush));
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
        renderTarget->Clear(D2D1::ColorF(1.0f, 1.0f, 1.0f, 1.0f));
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
