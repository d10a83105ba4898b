// The Win32 shell's side of a batch: dialog 132 shown modally while the
// worker thread converts.

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>

#include "foundation/centring.h"
#include "batch/iconsavedialog.h"
#include "batch/progresstext.h"
#include "batch/win32/progressdialog.h"
#include "foundation/failure.h"
#include "foundation/win32/status.h"

namespace qvl {
namespace {

// The Impl whose dialog is running, and its view; only the user-interface
// thread reads or writes them.
IconSaveDialog::Impl* current = nullptr;
ProgressDialogView* currentView = nullptr;
// The dialog's property that holds its view.
constexpr wchar_t kViewProperty[] = L"qvl.progressview";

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

// The button freed or held, on the dialog's thread. Freed means the batch
// has ended: the estimate goes, and a window that is not active asks for
// attention.
void SetButtonEnabled(HWND dialog, bool enable, HWND owner) {
    HWND button = GetDlgItem(dialog, dialogitem::kButton);
    EnableWindow(button, enable ? TRUE : FALSE);
    if (!enable) return;
    // A press of Cancel disabled the button while it had the focus, which
    // leaves the focus nowhere and the keys dead; the enabled button takes
    // it back, so Return and Space press it. Through the dialog manager.
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
    SetDlgItemTextW(dialog, dialogitem::kTimeLeft, L"");
    HWND active = GetForegroundWindow();
    if (owner != nullptr && (active == nullptr || GetWindowThreadProcessId(active, nullptr) != GetCurrentThreadId())) {
        FLASHWINFO flash{};
        flash.cbSize = sizeof(flash);
        flash.hwnd = owner;
        flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
        FlashWindowEx(&flash);
    }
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
            SetPropW(window, kViewProperty, currentView);
            impl->attachView(*currentView);
        }
        return TRUE;
    case kFlushViewMessage:
        if (currentView != nullptr) currentView->flush();
        return TRUE;
    case WM_TIMER:
        if (wParam == ProgressDialogView::kListRefreshTimer && currentView != nullptr) currentView->refreshList();
        return TRUE;
    case kEnableButtonMessage:
        if (currentView != nullptr) {
            currentView->flush();
            currentView->refreshList(wParam != FALSE);
            SetButtonEnabled(window, wParam != FALSE, currentView->taskbarWindow);
        }
        return TRUE;
    case WM_DESTROY:
        RemovePropW(window, kViewProperty);
        if (currentView != nullptr) currentView->detach();
        return FALSE;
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
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        auto* owner = static_cast<HWND>(impl_.owner);
        view_.taskbarWindow = IsWindow(owner) ? owner : nullptr;
        // The taskbar button's progress where the system has it; without it
        // the dialog's own bar is all.
        ITaskbarList3* taskbar = nullptr;
        if (view_.taskbarWindow != nullptr &&
            SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                       reinterpret_cast<void**>(&taskbar)))) {
            if (SUCCEEDED(taskbar->HrInit())) {
                view_.taskbar = taskbar;
            } else {
                taskbar->Release();
                taskbar = nullptr;
            }
        }
        currentView = &view_;
        const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgressDialogResource),
                                               owner, dialogProc, reinterpret_cast<LPARAM>(&impl_));
        view_.detach();
        currentView = nullptr;
        current = nullptr;
        if (taskbar != nullptr) {
            taskbar->SetProgressState(view_.taskbarWindow, TBPF_NOPROGRESS);
            view_.taskbar = nullptr;
            taskbar->Release();
        }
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

// A memory DC holding the list's own font, for measuring its lines.
HDC MeasuringDc(HWND list) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return nullptr;
    if (auto font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)); font != nullptr) {
        SelectObject(dc, font);
    }
    return dc;
}

// The room a line takes in the list: its text, and a character's room more,
// since the list draws its text a little in from its edge.
LONG LineWidth(HDC dc, const std::wstring& text) {
    SIZE size{};
    TEXTMETRICW metrics{};
    if (dc == nullptr || !GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size) ||
        !GetTextMetricsW(dc, &metrics)) {
        return 0;
    }
    return size.cx + metrics.tmAveCharWidth;
}

// Whether the extent grew.
bool WidenExtent(HWND list, LONG width) {
    if (width <= static_cast<LONG>(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0))) return false;
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(width), 0);
    return true;
}

void AddLogLines(HWND list, const std::vector<std::wstring>& lines) {
    if (lines.empty()) return;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    HDC dc = MeasuringDc(list);
    LONG widest = 0;
    for (const std::wstring& text : lines) {
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        widest = std::max(widest, LineWidth(dc, text));
    }
    if (dc != nullptr) DeleteDC(dc);
    WidenExtent(list, widest);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

void ShowLastLine(HWND list) {
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count <= 0) return;
    // The rows that fit wholly in the client area, which a horizontal
    // scroll bar shortens: a caret brought into view would stop with the
    // last line half under that bar.
    RECT client{};
    GetClientRect(list, &client);
    const auto rowHeight = static_cast<LONG>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    const LONG rows = rowHeight > 0 ? std::max<LONG>(1, (client.bottom - client.top) / rowHeight) : 1;
    SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(std::max<LRESULT>(0, count - rows)), 0);
}

bool ProgressDialogView::onDialogThread() const {
    return window != nullptr && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

void ProgressDialogView::handOver(bool wake) {
    if (!wake) return;
    HWND target = window;
    if (GetWindowThreadProcessId(target, nullptr) == GetCurrentThreadId()) {
        // The dialog's own calls (the button's label as it comes up) take
        // effect at once, after what came before them.
        flush();
    } else if (!workerMet_) {
        // The worker's first call waits until the dialog has taken it: by
        // then the dialog has handled what came before (a press of Cancel
        // as it came up), so no file starts unless the batch is still on.
        workerMet_ = true;
        SendMessageW(target, kFlushViewMessage, 0, 0);
    } else if (!PostMessageW(target, kFlushViewMessage, 0, 0)) {
        // A full queue: the next hand-over or the final enable flushes it.
        queue_.wakeFailed();
    }
}

void ProgressDialogView::setStatusText(const std::wstring& text) { handOver(queue_.setStatus(text)); }

void ProgressDialogView::addLogLine(const std::wstring& text) { handOver(queue_.addLine(text)); }

void ProgressDialogView::showLastLogLine() { handOver(queue_.showLast()); }

void ProgressDialogView::setButtonText(const std::wstring& text) { handOver(queue_.setButtonText(text)); }

void ProgressDialogView::setProgress(std::uint32_t reported, std::uint32_t requested) {
    handOver(queue_.setProgress(reported, requested));
}

std::uint32_t ProgressDialogView::reportedSoFar() { return queue_.progress().reported; }

void ProgressDialogView::detach() {
    queue_.close();
    if (measuringDc_ != nullptr) DeleteDC(measuringDc_);
    measuringDc_ = nullptr;
}

void ProgressDialogView::findControls() {
    if (list_ != nullptr) return;
    list_ = GetDlgItem(window, dialogitem::kLog);
    status_ = GetDlgItem(window, dialogitem::kStatus);
    button_ = GetDlgItem(window, dialogitem::kButton);
    bar_ = GetDlgItem(window, dialogitem::kProgressBar);
    count_ = GetDlgItem(window, dialogitem::kCount);
    timeLeft_ = GetDlgItem(window, dialogitem::kTimeLeft);
}

bool ProgressDialogView::showHandedOver() {
    findControls();
    ProgressQueue::Progress progress;
    const ProgressQueue::Changes work = queue_.take(&progress);
    if (!work.lines.empty()) {
        // Added at once but not drawn: under Wine every redraw of the list
        // and its scroll bars costs milliseconds, so the list is redrawn
        // (widened, scrolled to its end) at most every kListRefreshMs and
        // always once the batch ends; the count and bar follow every file.
        if (!listHeld_) {
            SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
            listHeld_ = true;
        }
        if (measuringDc_ == nullptr) measuringDc_ = MeasuringDc(list_);
        for (const std::wstring& text : work.lines) {
            SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            widest_ = std::max(widest_, LineWidth(measuringDc_, text));
        }
    }
    showLastPending_ = showLastPending_ || work.showLast;
    if (work.status) SetWindowTextW(status_, work.status->c_str());
    if (work.buttonText) SetWindowTextW(button_, work.buttonText->c_str());
    if (work.progressed) showProgress(progress.reported, progress.requested, progress.elapsed);
    return listHeld_ || showLastPending_;
}

void ProgressDialogView::dueRefreshLater() {
    if (!refreshTimerSet_) refreshTimerSet_ = SetTimer(window, kListRefreshTimer, kListRefreshMs, nullptr) != 0;
}

void ProgressDialogView::flush() {
    // The count comes before the list's redraw, and what the worker handed
    // over during that redraw (milliseconds under Wine) is counted right
    // after it, its lines kept for the next: the count stays with the
    // worker while the list is redrawn.
    if (!showHandedOver()) return;
    if (GetTickCount64() - listShownAt_ < kListRefreshMs) return dueRefreshLater();
    refreshList();
    if (showHandedOver()) dueRefreshLater();
}

void ProgressDialogView::refreshList(bool showEnd) {
    findControls();
    showLastPending_ = showLastPending_ || showEnd;
    if (refreshTimerSet_) {
        KillTimer(window, kListRefreshTimer);
        refreshTimerSet_ = false;
    }
    listShownAt_ = GetTickCount64();
    // A wider line, or the list's first screenful, may bring a scroll bar,
    // which changes the rows that fit: then the list is redrawn first, so
    // its bars surely stand before it scrolls to its end. Otherwise it
    // scrolls before it is redrawn: under Wine scrolling a list that is
    // drawn took about 6 ms, one that is not 0.3 ms.
    const bool barsMayChange = WidenExtent(list_, widest_) || !listScrolls_;
    const auto redraw = [this] {
        if (!listHeld_) return;
        SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
        listHeld_ = false;
    };
    if (barsMayChange) redraw();
    if (showLastPending_) ShowLastLine(list_);
    showLastPending_ = false;
    redraw();
    // Only lines are added: once one has gone out of view the vertical bar stays.
    listScrolls_ = listScrolls_ || SendMessageW(list_, LB_GETTOPINDEX, 0, 0) > 0;
    InvalidateRect(list_, nullptr, TRUE);
}

void ProgressDialogView::showProgress(std::uint32_t reported, std::uint32_t requested, double elapsed) {
    // Each control is told only what changed: under Wine every change
    // repaints at once.
    findControls();
    if (requested != shownRange_) {
        shownRange_ = requested;
        SendMessageW(bar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(std::max<std::uint32_t>(requested, 1)));
        // Room for as many entries as the log will hold: the header, a line
        // a file, the last line.
        SendMessageW(list_, LB_INITSTORAGE, requested + 16u, requested * 96u);
    }
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(reported), 0);
    SetWindowTextW(count_, ProgressCountText(reported, requested).c_str());
    if (std::wstring left = TimeLeftText(elapsed, reported, requested); left != shownTimeLeft_) {
        shownTimeLeft_ = std::move(left);
        SetWindowTextW(timeLeft_, shownTimeLeft_.c_str());
    }
    // The taskbar button in 200 steps, and its end.
    const std::uint64_t step = requested == 0 ? 200 : std::uint64_t{reported} * 200 / requested;
    if (taskbar != nullptr && taskbarWindow != nullptr && step != shownStep_) {
        shownStep_ = step;
        taskbar->SetProgressValue(taskbarWindow, reported, std::max<std::uint32_t>(requested, 1));
    }
}

void ProgressDialogView::enableButton() {
    if (onDialogThread()) {
        flush();
        refreshList(true);
        SetButtonEnabled(window, true, taskbarWindow);
    } else if (!isDetached()) {
        SendMessageW(window, kEnableButtonMessage, TRUE, 0);
    }
}

void ProgressDialogView::disableButton() {
    if (onDialogThread()) {
        flush();
        refreshList();
        SetButtonEnabled(window, false, taskbarWindow);
    } else if (!isDetached()) {
        SendMessageW(window, kEnableButtonMessage, FALSE, 0);
    }
}

bool ProgressDialogView::isDetached() { return queue_.closed(); }

ProgressDialogView* ProgressViewOf(HWND dialog) {
    return static_cast<ProgressDialogView*>(GetPropW(dialog, kViewProperty));
}

int IconSaveDialog::Impl::exec() {
    Win32DialogShell shell(*this);
    return runBehindDialog(shell);
}

}  // namespace qvl
