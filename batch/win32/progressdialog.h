#pragma once
// Dialog template 132 as the batch worker's view. The worker calls these
// from its own thread, in order; the dialog's thread carries them out in the
// same order. Lines, status, button label and progress are handed over
// through a queue that the dialog empties at its own pace, many at a time,
// so the worker never waits on a repaint; enabling and disabling the button
// are synchronous and come only after everything handed over before them
// is shown, so a press never finds the button in a state the batch has left.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/progressqueue.h"
#include "batch/progressview.h"

struct ITaskbarList3;

namespace qvl {

namespace dialogitem {
constexpr int kStatus = 1000;
constexpr int kButton = 1002;
constexpr int kLog = 1004;
constexpr int kProgressBar = 1006;
constexpr int kCount = 1007;     // "12 of 500", beside the status
constexpr int kTimeLeft = 1008;  // "about 40 s left", after 2 s
}  // namespace dialogitem

constexpr int kProgressDialogResource = 132;

// Posted to the dialog: carry out what the worker handed over.
constexpr UINT kFlushViewMessage = WM_APP + 20;
// Sent to the dialog: everything handed over, then the button enabled
// (wParam TRUE) or disabled (FALSE).
constexpr UINT kEnableButtonMessage = WM_APP + 21;

// Appends lines to the log list box and widens its horizontal extent to the
// widest line measured with the list's own font when that is wider; the
// extent never shrinks. The list is redrawn once for all of them.
void AddLogLines(HWND list, const std::vector<std::wstring>& lines);
inline void AddLogLine(HWND list, const std::wstring& text) { AddLogLines(list, {text}); }

// Scrolls the list so its last line is wholly in view, above a horizontal
// scroll bar when the list has one.
void ShowLastLine(HWND list);

class ProgressDialogView final : public iProgressView {
public:
    explicit ProgressDialogView(HWND dialogWindow = nullptr) noexcept : window(dialogWindow) {}

    void setStatusText(const std::wstring& text) override;
    void addLogLine(const std::wstring& text) override;
    void showLastLogLine() override;
    void setButtonText(const std::wstring& text) override;
    void enableButton() override;
    void disableButton() override;
    void setProgress(std::uint32_t reported, std::uint32_t requested) override;

    // On the dialog's thread: carries out everything handed over so far;
    // the log list itself is redrawn at most every kListRefreshMs.
    void flush();
    // On the dialog's thread: redraws the log list with every line added,
    // widened to its widest line and, when asked (or `showEnd`: the batch
    // has ended, its final line is the one to see), scrolled to its end.
    void refreshList(bool showEnd = false);

    static constexpr UINT_PTR kListRefreshTimer = 1;
    static constexpr ULONGLONG kListRefreshMs = 100;
    // The dialog is going away: what the worker hands over from now on is
    // dropped.
    void detach();
    // The progress the worker has handed over so far (any thread).
    std::uint32_t reportedSoFar();
    bool isDetached();

    HWND window;
    // The window whose taskbar button shows the progress (the dialog's
    // owner); null: none.
    HWND taskbarWindow = nullptr;
    ITaskbarList3* taskbar = nullptr;

private:
    // On the worker's side of the queue: one flush posted when `wake`.
    void handOver(bool wake);
    bool onDialogThread() const;
    // On the dialog's thread: takes what was handed over and shows it, but
    // for the list's redraw; whether one is owed.
    bool showHandedOver();
    void dueRefreshLater();
    void findControls();
    void showProgress(std::uint32_t reported, std::uint32_t requested, double elapsed);

    ProgressQueue queue_;
    bool workerMet_ = false;  // the worker's side only
    // The dialog thread's own: its controls, looked up once (under Wine each
    // lookup asks its server, which the converting threads keep busy), and
    // the list's state between refreshes.
    HWND list_ = nullptr, status_ = nullptr, button_ = nullptr, bar_ = nullptr, count_ = nullptr,
         timeLeft_ = nullptr;
    bool listHeld_ = false;  // lines added since its last redraw
    bool listScrolls_ = false;  // it has held more lines than it shows: its vertical bar is there for good
    bool showLastPending_ = false;
    bool refreshTimerSet_ = false;
    ULONGLONG listShownAt_ = 0;
    LONG widest_ = 0;
    HDC measuringDc_ = nullptr;
    // What the progress controls show now.
    std::uint32_t shownRange_ = 0xFFFFFFFFu;
    std::wstring shownTimeLeft_;
    std::uint64_t shownStep_ = ~std::uint64_t{0};
};

// The view of a progress dialog that is up (a window property), for
// whoever watches it from outside; null for any other window.
ProgressDialogView* ProgressViewOf(HWND dialog);

}  // namespace qvl
