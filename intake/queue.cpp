#include "intake/queue.h"

#include <iterator>
#include <utility>

#include "intake/filter.h"

namespace qvl {

bool IntakeQueue::push(FileList files) {
    lists_.push_back(std::move(files));
    if (busy_ || scheduled_) return false;
    scheduled_ = true;
    return true;
}

std::optional<FileList> IntakeQueue::take() {
    scheduled_ = false;
    if (busy_ || lists_.empty()) return std::nullopt;
    FileList next = std::move(lists_.front());
    lists_.pop_front();
    if (CanAcceptFiles(next)) {
        while (!lists_.empty() && CanAcceptFiles(lists_.front())) {
            next.insert(next.end(), std::make_move_iterator(lists_.front().begin()),
                        std::make_move_iterator(lists_.front().end()));
            lists_.pop_front();
        }
    }
    busy_ = true;
    return next;
}

void IntakeQueue::drain(const std::function<void(const FileList&)>& batch) {
    for (;;) {
        std::optional<FileList> files;
        try {
            files = take();
        } catch (...) {
        }
        if (!files) return;
        try {
            batch(*files);
        } catch (...) {
        }
        finish();
    }
}

}  // namespace qvl
