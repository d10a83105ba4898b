#pragma once
// The temporary files a new icon is written to before it takes the icon's
// place: their names, the record of those in hand that a signal handler
// removes, and how often a folder is swept of leftovers. Both imaging
// backends' streams use them; the file calls themselves are the backends'.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace qvl {

// ".qvl-" and 12 lowercase hex digits and ".tmp": short and of one length,
// so an icon name of any legal length has room for it beside the icon, and
// a name of ours is told from every other.
inline constexpr std::string_view kTemporaryPrefix = ".qvl-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline constexpr std::size_t kTemporaryDigits = 12;
inline constexpr std::size_t kTemporaryNameLength =
    kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size();

// The name made of the low 48 bits of `random`.
std::wstring TemporaryName(std::uint64_t random);

// Whether `name` (a bare file name, in either character type) is of our naming.
template <class Char>
bool IsTemporaryName(std::basic_string_view<Char> name) {
    if (name.size() != kTemporaryNameLength) return false;
    for (std::size_t i = 0; i < kTemporaryNameLength; ++i) {
        const auto c = static_cast<std::uint32_t>(name[i]);
        if (i < kTemporaryPrefix.size()) {
            if (c != static_cast<unsigned char>(kTemporaryPrefix[i])) return false;
        } else if (i < kTemporaryPrefix.size() + kTemporaryDigits) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        } else if (c != static_cast<unsigned char>(kTemporarySuffix[i - kTemporaryPrefix.size() - kTemporaryDigits])) {
            return false;
        }
    }
    return true;
}

// A temporary file untouched for this long is a leftover: a live one is
// made only once its source has been decoded and is written within moments.
inline constexpr std::int64_t kStaleSeconds = 60 * 60;

// Whether this process should sweep `folder` of stale temporary files now:
// the first time it writes an icon there, then at most once an hour, so a
// batch of many files in one folder reads the folder once. Thread-safe.
bool SweepDue(const std::wstring& folder);

// The paths of the temporary files being written right now, in storage fixed
// at start, for a handler that ends the process to remove them. Holding and
// releasing may happen on any thread; removeAll is async-signal-safe and may
// run on any thread while the others go on. Each file is made while its slot
// is being filled, so no file exists that removeAll cannot see, and once
// removeAll has begun no new file is made. Each path may carry a tag (a
// handle of its folder, say) that removeAll hands back with it.
template <class Char, std::size_t Slots, std::size_t Capacity>
class InHandFiles {
public:
    static constexpr int kClosed = -2;

    // Reserves a slot for `path`, calls make() (true when the file now
    // exists), and returns the slot now holding the file; -1 when make()
    // failed, kClosed when removeAll has begun (then make() is not called).
    // With every slot taken it waits for one. Only a path too long to record
    // is made unrecorded (-1 whatever make() says): the sweep finds it later.
    template <class Make>
    int hold(std::basic_string_view<Char> path, Make make, std::intptr_t tag = -1) noexcept {
        if (path.size() >= Capacity) {
            make();
            return -1;
        }
        for (;;) {
            for (std::size_t i = 0; i < Slots; ++i) {
                Slot& slot = slots_[i];
                int expected = kFree;
                if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
                // Seen by removeAll from here on, or closed_ seen here.
                if (closed_.load()) {
                    slot.state.store(kFree);
                    return kClosed;
                }
                for (std::size_t k = 0; k < path.size(); ++k) slot.path[k] = path[k];
                slot.path[path.size()] = Char{};
                slot.tag = tag;
                if (!make()) {
                    slot.state.store(kFree);
                    return -1;
                }
                slot.state.store(kHeld);
                return static_cast<int>(i);
            }
            if (closed_.load()) return kClosed;
            std::this_thread::yield();
        }
    }

    // The file of `slot` is gone or has become the icon.
    void release(int slot) noexcept {
        if (slot < 0) return;
        // A removal in progress reads the path: wait for it rather than
        // let the slot be filled with another under it.
        std::atomic<int>& state = slots_[slot].state;
        for (int expected = kHeld; !state.compare_exchange_weak(expected, kFree); expected = kHeld) {
            if (expected != kHeld && expected != kRemoving) return;  // not held
            std::this_thread::yield();
        }
    }

    // Calls remove(path) (or remove(path, tag)) for every path held, waiting
    // out files being made, and lets no new file be made.
    template <class Remove>
    void removeAll(Remove remove) noexcept {
        closed_.store(true);
        for (Slot& slot : slots_) {
            int expected = kHeld;
            // A maker on another thread is within moments of done; on this
            // thread none can be (its signals are held while it makes one).
            while (!slot.state.compare_exchange_strong(expected, kRemoving)) {
                if (expected != kFilling) break;  // free, or another removal's
                expected = kHeld;
            }
            if (expected != kHeld) continue;
            if constexpr (std::is_invocable_v<Remove&, const Char*, std::intptr_t>)
                remove(static_cast<const Char*>(slot.path), slot.tag);
            else
                remove(static_cast<const Char*>(slot.path));
            slot.state.store(kHeld);
        }
    }

private:
    enum : int { kFree, kFilling, kHeld, kRemoving };
    struct Slot {
        std::atomic<int> state{kFree};
        std::intptr_t tag = -1;
        Char path[Capacity];
    };
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only use lock-free atomics");
    // Sequentially consistent with the slots' states: a maker that fills a
    // slot after removeAll read it sees closed_.
    std::atomic<bool> closed_{false};
    Slot slots_[Slots];
};

}  // namespace qvl
