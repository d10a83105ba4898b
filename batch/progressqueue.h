#pragma once
// The worker's calls on a progress dialog that shows them at its own pace.
// Both shells record the status, the log lines, the last line's showing,
// the button's label and the progress here from the worker's thread, wake
// their user-interface thread once, and there take everything recorded
// since, many calls at a time, in the order the view shows them.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvl {

class ProgressQueue {
public:
    using Clock = std::chrono::steady_clock;

    // What was asked since the last take: every line in order, the last
    // status and label, whether the last line is to be shown, whether the
    // progress was told.
    struct Changes {
        std::vector<std::wstring> lines;
        std::optional<std::wstring> status;
        std::optional<std::wstring> buttonText;
        bool showLast = false;
        bool progressed = false;
    };

    // How far the batch is, as last told; kept from one take to the next.
    struct Progress {
        std::uint32_t reported = 0;
        std::uint32_t requested = 0;
        // Since the first progress told (the batch's header), for the estimate.
        double elapsed = 0.0;
    };

    // Each records one call. True when the caller is to wake the dialog's
    // thread to take it: nothing else is waiting to be taken. Once the queue
    // is closed nothing is recorded and the answer is false.
    bool setStatus(std::wstring text);
    bool addLine(std::wstring text);
    bool showLast();
    bool setButtonText(std::wstring text);
    bool setProgress(std::uint32_t reported, std::uint32_t requested, Clock::time_point now = Clock::now());

    // On the dialog's thread: everything recorded since the last take, and
    // the progress as it now is; the next call wakes the dialog again.
    Changes take(Progress* progress = nullptr);
    // The progress as last told (any thread).
    Progress progress();
    // The wake-up could not be delivered: the next call asks for another.
    void wakeFailed();
    // The dialog is going away: what is queued is dropped, and so is every
    // call from now on.
    void close();
    bool closed();

private:
    template <class Change>
    bool record(Change change);

    std::mutex mutex_;
    Changes changes_;
    Progress progress_;
    std::optional<Clock::time_point> start_;
    bool woken_ = false;  // a wake-up is on its way
    bool closed_ = false;
};

}  // namespace qvl
