#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/progressqueue.h"

namespace {

using qvl::ProgressQueue;

// A worker records as fast as it can while a dialog takes whenever it is
// woken, as the shells do: no line is lost, doubled or reordered, and
// nothing is left recorded without a wake-up on its way (the dialog would
// never show it).
TEST(ProgressQueue, EveryLineArrivesOnceInOrderAndNoWakeUpIsLost) {
    ProgressQueue queue;
    std::mutex mutex;
    std::condition_variable woken;
    int wakeUps = 0;
    bool workerDone = false;
    constexpr int kLines = 20000;
    std::thread worker([&] {
        const auto wake = [&](bool asked) {
            if (!asked) return;
            const std::lock_guard lock(mutex);
            ++wakeUps;
            woken.notify_one();
        };
        for (int i = 0; i < kLines; ++i) {
            wake(queue.addLine(std::to_wstring(i)));
            wake(queue.showLast());
            // Now and then a wake-up cannot be delivered: the next call asks again.
            const bool asked = queue.setProgress(static_cast<std::uint32_t>(i + 1), kLines);
            if (asked && i % 5 != 0) {
                queue.wakeFailed();
            } else {
                wake(asked);
            }
        }
        wake(queue.setStatus(L"convert finished."));
        const std::lock_guard lock(mutex);
        workerDone = true;
        woken.notify_one();
    });
    std::vector<std::wstring> shown;
    std::optional<std::wstring> status;
    for (;;) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(30), [&] { return wakeUps > 0 || workerDone; }));
        if (wakeUps == 0) break;  // the worker is done and every wake-up answered
        --wakeUps;
        lock.unlock();
        ProgressQueue::Changes changes = queue.take();
        shown.insert(shown.end(), changes.lines.begin(), changes.lines.end());
        if (changes.status) status = changes.status;
    }
    worker.join();
    const ProgressQueue::Changes left = queue.take();
    EXPECT_TRUE(left.lines.empty() && !left.status && !left.showLast) << "recorded with no wake-up on its way";
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(shown[i], std::to_wstring(i));
    EXPECT_EQ(status, L"convert finished.");
    EXPECT_EQ(queue.progress().reported, static_cast<std::uint32_t>(kLines));
}

// The progress and its clock outlive each take; the clock starts at the
// first progress told; a closed queue records nothing and wakes no one.
TEST(ProgressQueue, ProgressKeepsItsClockAndAClosedQueueDropsEverything) {
    ProgressQueue queue;
    const auto start = ProgressQueue::Clock::now();
    EXPECT_TRUE(queue.setProgress(0, 10, start));
    EXPECT_FALSE(queue.setProgress(3, 10, start + std::chrono::seconds(4)));
    ProgressQueue::Progress progress;
    const ProgressQueue::Changes first = queue.take(&progress);
    EXPECT_TRUE(first.progressed);
    EXPECT_EQ(progress.reported, 3u);
    EXPECT_EQ(progress.requested, 10u);
    EXPECT_DOUBLE_EQ(progress.elapsed, 4.0);

    EXPECT_FALSE(queue.take().progressed);
    EXPECT_EQ(queue.progress().reported, 3u);
    EXPECT_TRUE(queue.setButtonText(L"OK"));
    EXPECT_DOUBLE_EQ((queue.setProgress(5, 10, start + std::chrono::seconds(6)), queue.progress().elapsed), 6.0);

    queue.close();
    EXPECT_TRUE(queue.closed());
    EXPECT_FALSE(queue.take().buttonText);
    EXPECT_FALSE(queue.addLine(L"late"));
    EXPECT_FALSE(queue.setProgress(9, 10));
    EXPECT_TRUE(queue.take().lines.empty());
    EXPECT_EQ(queue.progress().reported, 5u);
}

}  // namespace
