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
#include <unordered_map>
#include <vector>

#include "batch/filekeys.h"

namespace qvl {

// How many files a batch converts at once unless told otherwise: one per
// hardware thread of the machine.
std::uint32_t DefaultJobCount() noexcept;

// The names of a batch, read once, in order: a list in memory, or one read
// as the batch goes, so that a list of millions costs no more than its files
// in hand.
class iFileSequence {
public:
    virtual ~iFileSequence() = default;
    // How many names there are; known before the batch starts.
    virtual std::size_t size() const = 0;
    // The next name; called size() times, one call at a time. Throws when
    // the name cannot be read.
    virtual std::wstring next() = 0;
};

// A list in memory as a sequence; the list must outlive it.
class FileListSequence final : public iFileSequence {
public:
    explicit FileListSequence(const std::vector<std::wstring>& files) : files_(files) {}
    std::size_t size() const override { return files_.size(); }
    std::wstring next() override { return files_[at_++]; }

private:
    const std::vector<std::wstring>& files_;
    std::size_t at_ = 0;
};

// What tells two icons apart: icons are compared by what their names point
// to (FileKeys), and then with A-Z folded and "\" read as "/", so a name
// that might be the same file on either platform counts as one. A key is a
// 64-bit hash: the rare two files that share one merely do not run together.
class SameIconKeys {
public:
    std::size_t of(const std::wstring& icon);

private:
    FileKeys keys_;
};

// No earlier file of a batch (writes this file's icon).
inline constexpr std::size_t kNoEarlier = static_cast<std::size_t>(-1);

class BatchPool {
public:
    // Starts threads that take the files of `files` in order and call
    // convert(source, icon) for each, the icon being iconOf(source); at most
    // `jobs` of them convert at once. A file whose icon only waits for the
    // disk (SetDiskWaitNotice) no longer counts, so with more than one job
    // there are twice as many threads as jobs (never more than files) and
    // the cores stay busy while icons are flushed. File i starts only when
    //  - no Cancel has been seen (`cancel` is read at every start, so no
    //    file starts after it is set),
    //  - the nearest earlier file that writes its icon, if any, has finished,
    //    so two files that write one icon never run together and the later
    //    one's result stands,
    //  - fewer than `jobs` files are converting,
    //  - at most 64 x (jobs - 1) files before it are not yet reported: far
    //    enough that one slow file does not idle the other threads, while
    //    one job runs in step with its reporter, one file after another.
    // Names are read from `files` only as they come within that reach, so
    // the pool holds no more than that many whatever the batch's length.
    BatchPool(iFileSequence& files, std::uint32_t jobs, std::function<std::wstring(const std::wstring&)> iconOf,
              const std::atomic<bool>& cancel,
              std::function<void(const std::wstring& source, const std::wstring& icon)> convert);
    // Stops starting files and waits for those in hand.
    ~BatchPool();
    BatchPool(const BatchPool&) = delete;
    BatchPool& operator=(const BatchPool&) = delete;

    // Waits until file i, the next to report, has started or never will;
    // false when it never will (the batch was cancelled). Rethrows what
    // reading its name threw.
    bool started(std::size_t i);
    // File i's name, from started(i) until reported(i).
    const std::wstring& source(std::size_t i) const { return slot(i).source; }
    // Waits until file i has finished; rethrows what its conversion threw.
    void finished(std::size_t i);
    // File i has been reported: the files behind it may move up.
    void reported(std::size_t i);

private:
    enum class State : std::uint8_t { waiting, running, done };
    // A file within reach, from the reading of its name until its report.
    struct Slot {
        std::wstring source, icon;
        std::size_t key = 0;
        std::size_t after = kNoEarlier;
        State state = State::waiting;
        std::exception_ptr error;
    };
    void serve() noexcept;
    // The file on this thread waits for the disk only: another may start.
    static void diskWait(void* pool) noexcept;
    void leaveCore() noexcept;
    Slot& slot(std::size_t i) { return slots_[i % slots_.size()]; }
    const Slot& slot(std::size_t i) const { return slots_[i % slots_.size()]; }
    // Under mutex_: reads the name of file next_ once it is within reach;
    // whether file next_ may start now; the state of file i has changed; no
    // file starts any more.
    void readNext();
    bool mayStart() const;
    void moved(std::size_t i);
    void stop();

    std::mutex mutex_;
    // Each side is woken only for what it waits for. One condition told of
    // every change woke every thread for every start and end, and with
    // files that fail at once that storm cost more than the files did.
    std::condition_variable startable_;  // the threads: file next_ may start
    std::condition_variable moved_;      // the reporter: its file has started or finished
    iFileSequence& files_;
    const std::size_t count_;
    const std::function<std::wstring(const std::wstring&)> iconOf_;
    const std::atomic<bool>& cancel_;
    const std::function<void(const std::wstring&, const std::wstring&)> convert_;
    const std::size_t lead_;
    const std::size_t jobs_;
    std::size_t converting_ = 0;  // files started whose icons do not yet only wait for the disk
    std::vector<Slot> slots_;  // file i in slot i % size: every file within reach has one
    SameIconKeys keys_;
    std::unordered_map<std::size_t, std::size_t> lastOfKey_;  // the latest unreported file of each key
    std::size_t read_ = 0;      // names read so far
    std::exception_ptr readFailure_;  // what reading name read_ threw
    std::size_t next_ = 0;      // the next file to start
    std::size_t reported_ = 0;  // files reported so far
    bool stopped_ = false;      // no file starts any more
    std::vector<std::thread> threads_;
};

}  // namespace qvl
