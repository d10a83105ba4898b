#include "batch/progressqueue.h"

#include <utility>

namespace qvl {

template <class Change>
bool ProgressQueue::record(Change change) {
    const std::lock_guard lock(mutex_);
    if (closed_) return false;
    change();
    return !std::exchange(woken_, true);
}

bool ProgressQueue::setStatus(std::wstring text) {
    return record([&] { changes_.status = std::move(text); });
}

bool ProgressQueue::addLine(std::wstring text) {
    return record([&] { changes_.lines.push_back(std::move(text)); });
}

bool ProgressQueue::showLast() {
    return record([&] { changes_.showLast = true; });
}

bool ProgressQueue::setButtonText(std::wstring text) {
    return record([&] { changes_.buttonText = std::move(text); });
}

bool ProgressQueue::setProgress(std::uint32_t reported, std::uint32_t requested, Clock::time_point now) {
    return record([&] {
        if (!start_) start_ = now;
        progress_ = {reported, requested, std::chrono::duration<double>(now - *start_).count()};
        changes_.progressed = true;
    });
}

ProgressQueue::Changes ProgressQueue::take(Progress* progress) {
    const std::lock_guard lock(mutex_);
    woken_ = false;
    if (progress != nullptr) *progress = progress_;
    return std::exchange(changes_, Changes{});
}

ProgressQueue::Progress ProgressQueue::progress() {
    const std::lock_guard lock(mutex_);
    return progress_;
}

void ProgressQueue::wakeFailed() {
    const std::lock_guard lock(mutex_);
    woken_ = false;
}

void ProgressQueue::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changes_ = {};
}

bool ProgressQueue::closed() {
    const std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace qvl
