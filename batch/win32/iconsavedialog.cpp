// The Win32 shell's side of a batch: dialog 132 shown modally while the
// worker thread converts.

#include <windows.h>

#include <exception>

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
    auto* impl = static_cast<IconSaveDialog::Impl*>(parameter);
    try {
        return static_cast<DWORD>(impl->run());
    } catch (...) {
        return static_cast<DWORD>(-1);
    }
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
    MoveWindow(dialog, normal.left + (normal.right - normal.left - w) / 2,
               normal.top + (normal.bottom - normal.top - h) / 2, w, h, TRUE);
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
        if (currentView != nullptr) {
            currentView->window = window;
            impl->dialog = currentView;
        }
        impl->setButtonMode(0);
        PlaceDialog(window, static_cast<HWND>(impl->owner));
        impl->readyEvent.set();
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == dialogitem::kButton) {
            if (impl->buttonMode == 0) {
                impl->cancelRequested = true;
                EnableWindow(reinterpret_cast<HWND>(lParam), FALSE);
            } else if (impl->buttonMode == 1) {
                EndDialog(window, 0);
            }
        }
        // Escape and close requests (IDCANCEL) end nothing.
        return TRUE;
    default:
        return FALSE;
    }
}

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

void ProgressDialogView::enableButton() { EnableWindow(GetDlgItem(window, dialogitem::kButton), TRUE); }

int IconSaveDialog::Impl::exec() {
    QVL_FUNCTION("qvl::IconSaveDialog::Impl::exec");
    HANDLE thread = nullptr;
    ProgressDialogView view;
    IdleProgressView idle;
    int result = -1;
    try {
        dialog = nullptr;
        DWORD threadId = 0;
        thread = CreateThread(nullptr, 0, threadProc, this, 0, &threadId);
        if (thread == nullptr) QVL_THROW(LastErrorStatus());

        currentView = &view;
        result = static_cast<int>(DialogBoxParamW(GetModuleHandleW(nullptr),
                                                  MAKEINTRESOURCEW(kProgressDialogResource),
                                                  static_cast<HWND>(owner), dialogProc,
                                                  reinterpret_cast<LPARAM>(this)));
    } catch (...) {
        result = -1;
    }
    currentView = nullptr;
    current = nullptr;

    if (thread != nullptr) {
        if (dialog == nullptr) {
            // The dialog never came up: release the waiting worker with nothing
            // to talk to and no file to convert.
            cancelRequested = true;
            dialog = &idle;
            readyEvent.set();
        } else if (buttonMode != 1) {
            // The dialog ended before the worker was done with it: stop at its
            // next file. Its calls now go to a window that is gone and fail.
            cancelRequested = true;
        }
        // The worker made its last use of the dialog before the button could
        // close it, so this wait is short; it keeps the worker from outliving
        // this Impl. Messages sent to this thread are still answered.
        while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        CloseHandle(thread);
    }
    dialog = nullptr;
    return result;
}

}  // namespace qvl
