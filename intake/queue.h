#pragma once
// Every way files reach a window (a drop, its command line, a list handed
// over by a second start) ends in this one queue. The shell drains it from
// its own message loop, one batch at a time, so no caller that hands a list
// in is held while a batch runs.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "intake/filelist.h"

namespace qvl {

class IntakeQueue {
public:
    // Appends a list. True when the shell must now schedule one drain (a
    // posted message): nothing runs and none is scheduled yet. A list added
    // while a batch runs waits for the drain that runs that batch.
    bool push(FileList files);

    // Called by the drain: the oldest list, with the queue marked busy until
    // `finish`; nothing when the queue is empty or a batch already runs (a
    // drain reached from inside that batch's modal loop). Lists that wait
    // behind it go with it as one batch while every name in them is one the
    // filter takes ("Make icon" on twenty files starts the program twenty
    // times: one dialog, not twenty); a list with a refused name goes alone,
    // so its error box names only its own files and costs no other list.
    std::optional<FileList> take();
    // The batch `take` gave has ended.
    void finish() noexcept { busy_ = false; }

    // The shell's drain: hands each waiting list to `batch`, oldest first,
    // one at a time, until none is left or a batch already runs. What a
    // batch throws ends only that list.
    void drain(const std::function<void(const FileList&)>& batch);

    bool busy() const noexcept { return busy_; }
    std::size_t waiting() const noexcept { return lists_.size(); }

private:
    std::deque<FileList> lists_;
    bool busy_ = false;
    bool scheduled_ = false;
};

}  // namespace qvl
