// A new icon's name reaches the disk before the writer reports success: the
// file is flushed, renamed, and then its folder is flushed, so a power cut
// after "succeeded" cannot take the icon back. The calls are watched by
// defining them here, ahead of the C library's.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/helper.h"
#include "tests/support/failure_check.h"
#include "tests/support/icon_reader.h"
#include "tests/support/scratch_dir.h"

namespace {

std::mutex gMutex;
std::vector<std::string> gCalls;  // "rename NAME", "fsync folder INODE", "fsync file"

void Note(const std::string& call) {
    const std::lock_guard lock(gMutex);
    gCalls.push_back(call);
}

template <class Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) Note(S_ISDIR(st.st_mode) ? "fsync folder " + std::to_string(st.st_ino) : "fsync file");
    return Real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
    Note("fdatasync");
    return Real<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
    Note("rename " + std::filesystem::path(to).filename().string());
    return Real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    Note("rename " + std::filesystem::path(to).filename().string());
    return Real<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from, toFolder, to);
}

}  // extern "C"

namespace {

namespace fs = std::filesystem;

class Durability : public qvl::test::ScratchDir {};

TEST_F(Durability, TheFolderIsFlushedAfterTheIconsRename) {
    fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / "cat.png");
    fs::create_directory(dir_ / "out");
    for (const bool replaces : {false, true}) {
        SCOPED_TRACE(replaces ? "over an older icon" : "a new icon");
        qvl::ImagingFactory factory;
        ASSERT_TRUE(qvl::Succeeded(qvl::CreateImagingFactory(factory)));
        {
            const std::lock_guard lock(gMutex);
            gCalls.clear();
        }
        qvl::SaveImageAsIcon(factory, qvl::test::W(dir_ / "cat.png"), qvl::test::W(dir_ / "out" / "cat.ico"),
                             qvl::IconRequest{});
        ASSERT_TRUE(qvl::test::ParseIcon(ReadFile("out/cat.ico")).ok);
        struct stat folder {};
        ASSERT_EQ(::stat((dir_ / "out").c_str(), &folder), 0);
        const std::lock_guard lock(gMutex);
        EXPECT_EQ(gCalls, (std::vector<std::string>{"fsync file", "rename cat.ico",
                                                    "fsync folder " + std::to_string(folder.st_ino)}));
    }
}

}  // namespace
