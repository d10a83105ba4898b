#pragma once
// The files of a batch converted on several threads at once, handed back to
// the one thread that reports them in the order they were given. Portable:
// it knows nothing of dialogs or consoles.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvl {

// How many files a batch converts at once unless told otherwise: one per
// hardware thread of the machine.
std::uint32_t DefaultJobCount() noexcept;

// For each of `count` files of a batch, given the icon each one writes, the
// nearest earlier file that writes the same icon, or kNoEarlier. Icons are
// compared by what their names point to (FileKeys), and then with A-Z
// folded and "\" read as "/", so a name that might be the same file on
// either platform counts as one. Keys are compared by a 64-bit hash: a long
// list costs a few bytes a file, and the rare two files that share one
// merely do not run together.
inline constexpr std::size_t kNoEarlier = static_cast<std::size_t>(-1);
std::vector<std::size_t> EarlierSameIcon(std::size_t count, const std::function<std::wstring(std::size_t)>& iconOf);

class BatchPool {
public:
    // Starts min(jobs, count) threads that call convert(i) for i in order.
    // File i starts only when
    //  - no Cancel has been seen (`cancel` is read at every start, so no
    //    file starts after it is set),
    //  - file after[i] (kNoEarlier: none) has finished, so two files that
    //    write one icon never run together and the later one's result stands,
    //  - at most 64 x (jobs - 1) files before it are not yet reported: far
    //    enough that one slow file does not idle the other threads, while
    //    one job runs in step with its reporter, one file after another.
    BatchPool(std::size_t count, std::uint32_t jobs, std::vector<std::size_t> after,
              const std::atomic<bool>& cancel, std::function<void(std::size_t)> convert);
    // Stops starting files and waits for those in hand.
    ~BatchPool();
    BatchPool(const BatchPool&) = delete;
    BatchPool& operator=(const BatchPool&) = delete;

    // Waits until file i, the next to report, has started or never will;
    // false when it never will (the batch was cancelled).
    bool started(std::size_t i);
    // Waits until file i has finished; rethrows what its conversion threw.
    void finished(std::size_t i);
    // File i has been reported: the files behind it may move up.
    void reported(std::size_t i);

private:
    enum class State : std::uint8_t { waiting, running, done };
    void serve() noexcept;
    // Under mutex_: whether file next_ may start now; the state of file i
    // has changed; no file starts any more.
    bool mayStart() const;
    void moved(std::size_t i);
    void stop();

    std::mutex mutex_;
    // Each side is woken only for what it waits for. One condition told of
    // every change woke every thread for every start and end, and with
    // files that fail at once that storm cost more than the files did.
    std::condition_variable startable_;  // the threads: file next_ may start
    std::condition_variable moved_;      // the reporter: its file has started or finished
    const std::vector<std::size_t> after_;
    const std::atomic<bool>& cancel_;
    const std::function<void(std::size_t)> convert_;
    const std::size_t lead_;
    std::vector<State> state_;
    std::vector<std::exception_ptr> error_;
    std::size_t next_ = 0;      // the next file to start
    std::size_t reported_ = 0;  // files reported so far
    bool stopped_ = false;      // no file starts any more
    std::vector<std::thread> threads_;
};

}  // namespace qvl
