// A --files-from list longer than the program keeps in memory: its names go
// to a scratch file in %TEMP% and come back in order, and the scratch file
// is gone when the program ends.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/icon_reader.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class CliLists : public qvl::test::ScratchDir {};

std::size_t ScratchFilesIn(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("qvl")) ++count;
    return count;
}

TEST_F(CliLists, ALongListComesBackInOrderAndLeavesNoScratchFile) {
    fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / "first.png");
    fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / "last.png");
    constexpr int kMissing = 30000;  // about 1.3 MB of names
    std::string list = "first.png\n";
    std::string expected;
    for (int k = 0; k < kMissing; ++k) {
        const std::string name = "folder-that-is-not-here\\photo-" + std::to_string(100000 + k) + ".png";
        list += name + "\r\n";
        expected += "quorvel-cli: " + name + ": no such folder on its path (80070003)\n";
    }
    list += "last.png\n";
    std::ofstream("list.txt", std::ios::binary) << list;

    const fs::path temp = dir_ / "temp";
    fs::create_directory(temp);
    SetEnvironmentVariableW(L"TEMP", temp.wstring().c_str());
    SetEnvironmentVariableW(L"TMP", temp.wstring().c_str());
    std::wstring cli = fs::path(QVL_CLI).wstring();
    for (auto& c : cli)
        if (c == L'/') c = L'\\';
    std::wstring line = L"cmd /c \"\"" + cli + L"\" --quiet --files-from list.txt 2>err.txt\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    DWORD code = 99;
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 240000), WAIT_OBJECT_0);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    SetEnvironmentVariableW(L"TEMP", nullptr);
    SetEnvironmentVariableW(L"TMP", nullptr);

    EXPECT_EQ(code, 1u);
    std::string err = ReadFile("err.txt");
    std::erase(err, '\r');
    EXPECT_TRUE(err == expected) << err.substr(0, 300);
    EXPECT_TRUE(qvl::test::ParseIcon(ReadFile("first.ico")).ok);
    EXPECT_TRUE(qvl::test::ParseIcon(ReadFile("last.ico")).ok);
    EXPECT_EQ(ScratchFilesIn(temp), 0u);
}

}  // namespace
