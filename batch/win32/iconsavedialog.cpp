// The Win32 shell's side of a batch: dialog 132 shown modally while the
// worker thread converts.

#include <windows.h>

#include "foundation/centring.h"
#include "batch/iconsavedialog.h"
#include "batch/win32/progressdialog.h"
#include "foundation/failure.h"
#include "foundation/win32/status.h"

namespace qvl {
namespace {

// The Impl whose dialog is running, and its view; only the user-interface
// thread reads or writes them.
IconSaveDialog::Impl* current = nullptr;
ProgressDialogView* currentView = nullptr;

DWORD WINAPI threadProc(LPVOID parameter) {
    return static_cast<DWORD>(static_cast<IconSaveDialog::Impl*>(parameter)->work());
}

// Centres the dialog on the owner's restored rectangle when the owner is in
// its normal state; otherwise the template's centring stands.
void PlaceDialog(HWND dialog, HWND owner) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (!GetWindowPlacement(owner, &placement) || placement.showCmd != SW_SHOWNORMAL) return;
    const RECT& normal = placement.rcNormalPosition;
    RECT rect{};
    GetWindowRect(dialog, &rect);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    const ScreenPoint at =
        CentredOn({normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top}, w, h);
    MoveWindow(dialog, at.x, at.y, w, h, TRUE);
}

INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) current = reinterpret_cast<IconSaveDialog::Impl*>(lParam);
    IconSaveDialog::Impl* impl = current;
    if (impl == nullptr) return FALSE;

    switch (message) {
    case WM_NCHITTEST:
        // The whole surface outside the controls acts as the caption.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, HTCAPTION);
        return TRUE;
    case WM_INITDIALOG:
        PlaceDialog(window, static_cast<HWND>(impl->owner));
        if (currentView != nullptr) {
            currentView->window = window;
            impl->attachView(*currentView);
        }
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == dialogitem::kButton && impl->pressButton() == ButtonPress::Close) {
            EndDialog(window, 0);
        }
        // Escape and close requests (IDCANCEL) end nothing.
        return TRUE;
    default:
        return FALSE;
    }
}

// Dialog template 132 shown modally by this thread; the worker is a thread
// of the platform's own.
class Win32DialogShell final : public iDialogShell {
public:
    explicit Win32DialogShell(IconSaveDialog::Impl& impl) noexcept : impl_(impl) {}
    ~Win32DialogShell() override {
        if (thread_ != nullptr) CloseHandle(thread_);
    }
    Win32DialogShell(const Win32DialogShell&) = delete;
    Win32DialogShell& operator=(const Win32DialogShell&) = delete;

    bool startWorker() override {
        QVL_FUNCTION("qvl::IconSaveDialog::Impl::exec");
        DWORD threadId = 0;
        thread_ = CreateThread(nullptr, 0, threadProc, &impl_, 0, &threadId);
        if (thread_ == nullptr) QVL_THROW(LastErrorStatus());
        return true;
    }

    int runModalLoop() override {
        currentView = &view_;
        const INT_PTR result =
            DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgressDialogResource),
                            static_cast<HWND>(impl_.owner), dialogProc, reinterpret_cast<LPARAM>(&impl_));
        currentView = nullptr;
        current = nullptr;
        return static_cast<int>(result);
    }

    // Waits for the worker while answering the messages it sends this
    // thread; once the dialog is gone its calls fail at once.
    void pumpUntilWorkerEnds() noexcept override {
        while (MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    }

private:
    IconSaveDialog::Impl& impl_;
    HANDLE thread_ = nullptr;
    ProgressDialogView view_;
};

}  // namespace

void AddLogLine(HWND list, const std::wstring& text) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    HDC dc = GetDC(list);
    const auto extent = static_cast<LONG>(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0));
    SIZE size{};
    if (dc != nullptr && GetTextExtentPointW(dc, text.c_str(), static_cast<int>(text.size()), &size) &&
        size.cx > extent) {
        SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(size.cx), 0);
    }
    if (dc != nullptr) ReleaseDC(list, dc);
}

void ProgressDialogView::setStatusText(const std::wstring& text) {
    SetDlgItemTextW(window, dialogitem::kStatus, text.c_str());
}

void ProgressDialogView::addLogLine(const std::wstring& text) {
    AddLogLine(GetDlgItem(window, dialogitem::kLog), text);
}

void ProgressDialogView::showLastLogLine() {
    HWND list = GetDlgItem(window, dialogitem::kLog);
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    SendMessageW(list, LB_SETCARETINDEX, static_cast<WPARAM>(count - 1), 0);
}

void ProgressDialogView::setButtonText(const std::wstring& text) {
    SetDlgItemTextW(window, dialogitem::kButton, text.c_str());
}

void ProgressDialogView::enableButton() {
    HWND button = GetDlgItem(window, dialogitem::kButton);
    EnableWindow(button, TRUE);
    // A press of Cancel disabled the button while it had the focus, which
    // leaves the focus nowhere and the keys dead; the enabled button takes
    // it back, so Return and Space press it. Through the dialog manager, on
    // the dialog's own thread.
    SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
}

void ProgressDialogView::disableButton() { EnableWindow(GetDlgItem(window, dialogitem::kButton), FALSE); }

int IconSaveDialog::Impl::exec() {
    Win32DialogShell shell(*this);
    return runBehindDialog(shell);
}

}  // namespace qvl
