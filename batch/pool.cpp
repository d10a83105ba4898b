#include "batch/pool.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/helper.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qvl {

std::uint32_t DefaultJobCount() noexcept { return std::max(1u, std::thread::hardware_concurrency()); }

std::size_t SameIconKeys::of(const std::wstring& icon) {
    std::wstring key = keys_.of(icon);
    for (wchar_t& c : key) {
        if (c == L'\\') c = L'/';
        else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return std::hash<std::wstring>{}(key);
}

BatchPool::BatchPool(iFileSequence& files, std::uint32_t jobs, std::function<std::wstring(const std::wstring&)> iconOf,
                     const std::atomic<bool>& cancel,
                     std::function<void(const std::wstring&, const std::wstring&)> convert)
    : files_(files),
      count_(files.size()),
      iconOf_(std::move(iconOf)),
      cancel_(cancel),
      convert_(std::move(convert)),
      lead_(64 * (static_cast<std::size_t>(std::max(jobs, 1u)) - 1)),
      jobs_(std::max(jobs, 1u)),
      // Files next_ .. reported_ + lead_ may be in hand besides the one
      // being reported: lead_ + 1 at most, and never more than the batch.
      slots_(std::max<std::size_t>(1, std::min(count_, lead_ + 1))) {
#ifdef __GLIBC__
    // glibc gives each converting thread an arena of its own, which keeps
    // the frames it freed: about 13 MiB a job. One arena for all cost no
    // time on the bench's 300 files at 15 jobs and took the peak from
    // 215-232 MiB to 172-183 MiB.
    static const bool oneArena = (mallopt(M_ARENA_MAX, 1), true);
    (void)oneArena;
#endif
    // One job converts one file after another: a second thread would only
    // wait. Beyond, a thread a job more (see the header), measured on ext4:
    // 300 icons of 512 px art at 15 jobs went from 0.22 s to 0.14 s.
    const std::size_t threads = std::min<std::size_t>(jobs_ == 1 ? 1 : 2 * jobs_, count_);
    try {
        for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { serve(); });
    } catch (...) {
        // Fewer threads convert the batch all the same; none cannot.
        if (threads_.empty()) throw;
    }
}

BatchPool::~BatchPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop();
    }
    for (std::thread& thread : threads_) thread.join();
}

void BatchPool::readNext() {
    if (read_ != next_ || next_ >= count_ || next_ > reported_ + lead_ || stopped_ || cancel_) return;
    Slot& s = slot(next_);
    try {
        s = Slot{};
        s.source = files_.next();
        s.icon = iconOf_(s.source);
        s.key = keys_.of(s.icon);
    } catch (...) {
        readFailure_ = std::current_exception();
        stop();
        return;
    }
    // An earlier file of this icon that has been reported is done.
    const auto [at, first] = lastOfKey_.try_emplace(s.key, next_);
    if (!first) s.after = std::exchange(at->second, next_);
    ++read_;
}

bool BatchPool::mayStart() const {
    if (read_ == next_ || converting_ >= jobs_) return false;
    const std::size_t earlier = slot(next_).after;
    return earlier == kNoEarlier || earlier < reported_ || slot(earlier).state == State::done;
}

void BatchPool::moved(std::size_t i) {
    // The reporter waits only for the file it reports next.
    if (i == reported_) moved_.notify_one();
}

void BatchPool::stop() {
    stopped_ = true;
    startable_.notify_all();
    moved_.notify_all();
}

namespace {
// Whether the file on this thread still counts as converting.
thread_local bool tOnCore = false;
}  // namespace

void BatchPool::diskWait(void* pool) noexcept { static_cast<BatchPool*>(pool)->leaveCore(); }

void BatchPool::leaveCore() noexcept {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!tOnCore) return;
        tOnCore = false;
        --converting_;
        wake = mayStart();
    }
    if (wake) startable_.notify_one();
}

void BatchPool::serve() noexcept {
    SetDiskWaitNotice(&BatchPool::diskWait, this);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A thread that has just finished a file looks for the next itself;
        // one that waits is woken when the reporter opens the window or
        // another thread leaves a file that may start.
        startable_.wait(lock, [this] {
            readNext();
            return stopped_ || next_ >= count_ || cancel_ || mayStart();
        });
        if (stopped_ || next_ >= count_) break;
        if (cancel_) {
            stop();
            break;
        }
        const std::size_t i = next_++;
        Slot& s = slot(i);
        s.state = State::running;
        ++converting_;
        tOnCore = true;
        moved(i);
        readNext();
        if (mayStart()) startable_.notify_one();
        lock.unlock();
        std::exception_ptr error;
        try {
            convert_(s.source, s.icon);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (tOnCore) {
            tOnCore = false;
            --converting_;
        }
        s.error = std::move(error);
        s.state = State::done;
        moved(i);
    }
    lock.unlock();
    SetDiskWaitNotice(nullptr, nullptr);
}

bool BatchPool::started(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto inHand = [&] { return i < next_ && slot(i).state != State::waiting; };
    moved_.wait(lock, [&] { return inHand() || stopped_; });
    if (inHand()) return true;
    if (readFailure_ && i >= read_) std::rethrow_exception(readFailure_);
    return false;
}

void BatchPool::finished(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slot(i);
    moved_.wait(lock, [&] { return s.state == State::done; });
    if (s.error) std::rethrow_exception(std::exchange(s.error, nullptr));
}

void BatchPool::reported(std::size_t i) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Its icon's later files need not wait for it any more.
        const auto at = lastOfKey_.find(slot(i).key);
        if (at != lastOfKey_.end() && at->second == i) lastOfKey_.erase(at);
        reported_ = std::max(reported_, i + 1);
        readNext();
        // After a Cancel no name is read, but a waiting thread must still
        // see it and stop, or the reporter would wait for ever.
        wake = mayStart() || cancel_;
    }
    if (wake) startable_.notify_one();
}

}  // namespace qvl
