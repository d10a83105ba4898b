#pragma once
// What the batch worker may do with the progress dialog's controls. A shell
// carries the calls out in order on its user-interface thread: it may queue
// the status, log and progress calls and show them many at a time (one
// round trip a line held the batch to the window's pace), but the button's
// calls return only once everything before them is shown, so a press can
// close only a dialog the worker is done with. The command line and the
// tests act directly.

#include <cstdint>
#include <string>

namespace qvl {

class iProgressView {
public:
    virtual ~iProgressView() = default;
    // Replaces the whole status text (it may hold several lines).
    virtual void setStatusText(const std::wstring& text) = 0;
    // Appends a line to the log; the log's horizontal scroll range follows
    // its widest line so far and never shrinks.
    virtual void addLogLine(const std::wstring& text) = 0;
    // Brings the log's last line into view.
    virtual void showLastLogLine() = 0;
    virtual void setButtonText(const std::wstring& text) = 0;
    virtual void enableButton() = 0;
    virtual void disableButton() = 0;
    // How far the batch is: `reported` of `requested` files have their log
    // line. Told once the header is logged (0 of N) and after each file's
    // line. Beside the texts, for a bar and a count; a view may ignore it.
    virtual void setProgress(std::uint32_t /*reported*/, std::uint32_t /*requested*/) {}
};

// Takes the dialog's place when there is none, so a worker released without
// one ends without touching any window.
class IdleProgressView final : public iProgressView {
public:
    void setStatusText(const std::wstring&) override {}
    void addLogLine(const std::wstring&) override {}
    void showLastLogLine() override {}
    void setButtonText(const std::wstring&) override {}
    void enableButton() override {}
    void disableButton() override {}
};

}  // namespace qvl
