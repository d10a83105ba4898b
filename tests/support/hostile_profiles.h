#pragma once
// Profile files that are not what a settings file should be: a FIFO, a link
// to an endless device, a folder, files around the size limit. Each row
// makes its file at a path and says what a load finds there. The regular
// ones end with the keys of kProfileKeys, so a test can tell whether they
// were read.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/profile.h"

namespace qvl::test {

// Sizes 24 only, nearest neighbor; the placement of a window closed
// maximised whose normal rectangle is 100, 50, 420, 290.
inline constexpr char kProfileKeys[] =
    "[IconSizeFlags]\r\n0=0\r\n1=1\r\n2=0\r\n[Interpolation]\r\nMode=0\r\n[Window]\r\nPlacement="
    "2C000000" "00000000" "03000000" "00000000" "00000000" "FFFFFFFF" "FFFFFFFF"
    "64000000" "32000000" "A4010000" "22010000" "85\r\n";

struct HostileProfile {
    const char* name;
    std::function<void(const std::string& path)> make;
    profile::FileState state;
};

inline void PrintTo(const HostileProfile& p, std::ostream* os) { *os << p.name; }

// Comment lines, then kProfileKeys: `size` bytes in all (at least 3 more
// than the keys).
inline void WritePaddedProfile(const std::string& path, std::size_t size) {
    const std::string keys = kProfileKeys;
    const std::size_t padding = size - keys.size();
    std::string text;
    text.reserve(size);
    while (padding - text.size() >= 128) text += "; " + std::string(60, 'x') + "\r\n";
    text += ";" + std::string(padding - text.size() - 3, 'x') + "\r\n";
    text += keys;
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<HostileProfile> HostileProfiles() {
    using profile::FileState;
    constexpr std::size_t limit = profile::kMaxFileBytes;
    const auto padded = [](std::size_t size) {
        return [size](const std::string& path) { WritePaddedProfile(path, size); };
    };
    return {
#ifndef _WIN32
        // An open for reading waits for a writer; a read of /dev/zero never ends.
        {"fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, FileState::notRegular},
        {"link_to_dev_zero", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         FileState::notRegular},
#endif
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }, FileState::notRegular},
        {"two_MiB", padded(2 * limit), FileState::tooLarge},
        {"one_byte_over_the_limit", padded(limit + 1), FileState::tooLarge},
        {"at_the_limit", padded(limit), FileState::read},
        {"just_under_the_limit", padded(limit - 100), FileState::read},
    };
}

// Runs `work` on a thread of its own and returns what it returns. Should it
// block (an open of a FIFO waits for a writer), the FIFO at `path` gets a
// writer after a generous while, so a hang fails the test (`hung`) instead
// of stalling the suite.
template <typename Work>
auto WithoutHanging(const std::string& path, Work&& work, bool& hung) {
    auto done = std::async(std::launch::async, std::forward<Work>(work));
    hung = done.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
#ifndef _WIN32
    if (hung) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
#else
    (void)path;
#endif
    return done.get();
}

}  // namespace qvl::test
