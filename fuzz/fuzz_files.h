#pragma once
// A private folder for targets that go through files (the INI layer, the
// placement record, the command line), on tmpfs when there is one, so the
// writer's fsync costs nothing; and whole-file reads and writes.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_util.h"

namespace qvl::fuzz {

struct Folder {
    std::string path;
    explicit Folder(const char* name) {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/qvl-fuzz-" + name + "-XXXXXX";
        Require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // The folder as the INI layer takes it (ASCII, so widening is exact).
    std::wstring wide() const { return std::wstring(path.begin(), path.end()); }
    std::string file(const char* name) const { return path + "/" + name; }
};

inline void WriteFile(const std::string& name, const void* data, std::size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    Require(static_cast<bool>(out), "could not write the input");
}

inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qvl::fuzz
