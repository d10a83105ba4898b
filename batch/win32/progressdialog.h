#pragma once
// Dialog template 132 as the batch worker's view: the worker calls these
// from its own thread and each call is carried out, synchronously, by the
// dialog's thread.

#include <windows.h>

#include <string>

#include "batch/progressview.h"

namespace qvl {

namespace dialogitem {
constexpr int kStatus = 1000;
constexpr int kButton = 1002;
constexpr int kLog = 1004;
}  // namespace dialogitem

constexpr int kProgressDialogResource = 132;

// Appends a line to the log list box and widens its horizontal extent to the
// line's measured width when that is wider; the extent never shrinks.
void AddLogLine(HWND list, const std::wstring& text);

class ProgressDialogView final : public iProgressView {
public:
    explicit ProgressDialogView(HWND dialogWindow = nullptr) noexcept : window(dialogWindow) {}

    void setStatusText(const std::wstring& text) override;
    void addLogLine(const std::wstring& text) override;
    void showLastLogLine() override;
    void setButtonText(const std::wstring& text) override;
    void enableButton() override;
    void disableButton() override;

    HWND window;
};

}  // namespace qvl
