#include "batch/pool.h"

#include <algorithm>
#include <string>
#include <utility>

#include "batch/filekeys.h"

namespace qvl {

std::uint32_t DefaultJobCount() noexcept { return std::max(1u, std::thread::hardware_concurrency()); }

std::vector<std::size_t> EarlierSameIcon(std::size_t count, const std::function<std::wstring(std::size_t)>& iconOf) {
    std::vector<std::pair<std::size_t, std::size_t>> hashed;  // (hash of the key, file)
    hashed.reserve(count);
    FileKeys keys;
    for (std::size_t i = 0; i < count; ++i) {
        std::wstring key = keys.of(iconOf(i));
        for (wchar_t& c : key) {
            if (c == L'\\') c = L'/';
            else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        hashed.emplace_back(std::hash<std::wstring>{}(key), i);
    }
    // Files of one key end up side by side, in their order.
    std::sort(hashed.begin(), hashed.end());
    std::vector<std::size_t> after(count, kNoEarlier);
    for (std::size_t k = 1; k < hashed.size(); ++k)
        if (hashed[k].first == hashed[k - 1].first) after[hashed[k].second] = hashed[k - 1].second;
    return after;
}

BatchPool::BatchPool(std::size_t count, std::uint32_t jobs, std::vector<std::size_t> after,
                     const std::atomic<bool>& cancel, std::function<void(std::size_t)> convert)
    : after_(std::move(after)),
      cancel_(cancel),
      convert_(std::move(convert)),
      lead_(64 * (static_cast<std::size_t>(std::max(jobs, 1u)) - 1)),
      state_(count, State::waiting),
      error_(count) {
    const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count);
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

bool BatchPool::mayStart() const {
    if (next_ >= state_.size() || next_ > reported_ + lead_) return false;
    const std::size_t earlier = after_[next_];
    return earlier == kNoEarlier || state_[earlier] == State::done;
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

void BatchPool::serve() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A thread that has just finished a file looks for the next itself;
        // one that waits is woken when the reporter opens the window or
        // another thread leaves a file that may start.
        startable_.wait(lock, [this] { return stopped_ || next_ >= state_.size() || cancel_ || mayStart(); });
        if (stopped_ || next_ >= state_.size()) return;
        if (cancel_) {
            stop();
            return;
        }
        const std::size_t i = next_++;
        state_[i] = State::running;
        moved(i);
        if (mayStart()) startable_.notify_one();
        lock.unlock();
        std::exception_ptr error;
        try {
            convert_(i);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        error_[i] = std::move(error);
        state_[i] = State::done;
        moved(i);
    }
}

bool BatchPool::started(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    moved_.wait(lock, [&] { return state_[i] != State::waiting || stopped_; });
    return state_[i] != State::waiting;
}

void BatchPool::finished(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    moved_.wait(lock, [&] { return state_[i] == State::done; });
    if (error_[i]) std::rethrow_exception(std::exchange(error_[i], nullptr));
}

void BatchPool::reported(std::size_t i) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reported_ = std::max(reported_, i + 1);
        wake = mayStart();
    }
    if (wake) startable_.notify_one();
}

}  // namespace qvl
