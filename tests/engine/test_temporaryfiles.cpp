// The record of temporary files in hand, as a handler that ends the process
// uses it while other threads go on making files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/imaging/temporaryfiles.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class InHand : public qvl::test::ScratchDir {};

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// Fewer slots than makers, so some wait for one. Once removeAll returns, no
// file may be left that it did not remove, and none may appear after it.
TEST_F(InHand, RemoveAllLeavesNoFileWhileOthersGoOnMakingThem) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path dir = dir_ / std::to_string(round);
        fs::create_directory(dir);
        qvl::InHandFiles<char, 4, 1024> files;
        std::atomic<bool> closedSeen{false};
        std::vector<std::thread> makers;
        for (int t = 0; t < 8; ++t) {
            makers.emplace_back([&, t] {
                for (int n = 0;; ++n) {
                    const std::string path = (dir / ("t" + std::to_string(t) + "_" + std::to_string(n))).string();
                    const int slot = files.hold(path, [&] { return std::ofstream(path).good(); });
                    if (slot == files.kClosed) {
                        closedSeen = true;
                        return;
                    }
                    EXPECT_GE(slot, 0);
                    std::error_code ignored;  // a removal by removeAll may be under way
                    fs::remove(path, ignored);  // the file became an icon
                    files.release(slot);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::vector<std::string> removed;
        files.removeAll([&](const char* path) {
            removed.push_back(fs::path(path).filename().string());
            std::error_code ignored;
            fs::remove(path, ignored);
        });
        // Windows lists a removed file until its last handle closes, and a
        // maker's own removal may hold one: a file still listed here must at
        // least be one that removeAll removed.
        for (const std::string& name : Entries(dir))
            EXPECT_NE(std::find(removed.begin(), removed.end(), name), removed.end()) << name << " was not removed";
        for (std::thread& maker : makers) maker.join();
        EXPECT_TRUE(closedSeen);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{});
    }
}

TEST_F(InHand, AFailedMakeHoldsNothing) {
    qvl::InHandFiles<char, 1, 64> files;
    EXPECT_EQ(files.hold(std::string_view("a"), [] { return false; }), -1);
    // The one slot is free again.
    const int slot = files.hold(std::string_view("b"), [] { return true; });
    EXPECT_EQ(slot, 0);
    std::vector<std::string> removed;
    files.removeAll([&](const char* path) { removed.emplace_back(path); });
    EXPECT_EQ(removed, std::vector<std::string>{"b"});
    bool made = false;
    EXPECT_EQ(files.hold(std::string_view("c"), [&] { return made = true; }), files.kClosed);
    EXPECT_FALSE(made);
}

}  // namespace
