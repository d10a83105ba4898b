// Several quorvel-cli.exe processes writing the same icons at once, as when a
// user starts a conversion again before the first has finished: each icon's
// final replace may meet another process's, and is tried again for a moment
// rather than failed. A failure that stays names the icon.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/icon_reader.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class CliWriters : public qvl::test::ScratchDir {
protected:
    void Image(const std::string& name) { fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / name); }

    // Starts `cmd /c quorvel-cli.exe ARGUMENTS` here, its output in
    // out<N>.txt and err<N>.txt.
    HANDLE Start(const std::wstring& arguments, int n) {
        std::wstring cli = fs::path(QVL_CLI).wstring();
        for (auto& c : cli)
            if (c == L'/') c = L'\\';
        const std::wstring tag = std::to_wstring(n);
        std::wstring line = L"cmd /c \"\"" + cli + L"\" " + arguments + L" >out" + tag + L".txt 2>err" + tag + L".txt\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return nullptr;
        CloseHandle(info.hThread);
        return info.hProcess;
    }
    // Its exit status, -2 when it did not end within two minutes.
    static int Wait(HANDLE process) {
        if (process == nullptr) return -1;
        DWORD code = static_cast<DWORD>(-2);
        if (WaitForSingleObject(process, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return static_cast<int>(code);
    }
    static std::string Output(const std::string& name) {
        std::string text = ReadFile(name);
        std::erase(text, '\r');
        return text;
    }
};

TEST_F(CliWriters, ThreeProcessesWritingTheSameIconsAllSucceed) {
    std::ofstream list("list.txt");
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("f" + std::to_string(i));
        Image(names.back() + ".png");
        list << names.back() << ".png\n";
    }
    list.close();
    HANDLE writers[3];
    for (int n = 0; n < 3; ++n) writers[n] = Start(L"--quiet --files-from list.txt", n);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(Wait(writers[n]), 0) << "writer " << n;
        EXPECT_EQ(Output("err" + std::to_string(n) + ".txt"), "") << "writer " << n;
    }
    for (const std::string& name : names) EXPECT_TRUE(qvl::test::ParseIcon(ReadFile(name + ".ico")).ok) << name;
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".qvl-")) << entry.path().filename().string();
}

// What other writers' retries must not hide: an icon made read-only, or a
// folder in its place, fails (80070005) and stderr names the icon.
TEST_F(CliWriters, AReadOnlyIconOrAFolderInItsPlaceStillFailsNamingTheIcon) {
    Image("a.png");
    Image("b.png");
    std::ofstream("a.ico") << "old icon";
    SetFileAttributesW(L"a.ico", FILE_ATTRIBUTE_READONLY);
    fs::create_directory("b.ico");
    std::ofstream("b.ico/kept") << "kept";
    EXPECT_EQ(Wait(Start(L"a.png b.png", 0)), 1);
    const std::string out = Output("out0.txt");
    EXPECT_NE(out.find("failed HRESULT(80070005) qvl::SaveImageAsIcon helper("), std::string::npos) << out;
    EXPECT_EQ(Output("err0.txt"),
              "quorvel-cli: a.ico: the icon is read-only (80070005)\n"
              "quorvel-cli: b.ico: a folder is in the icon's place (80070005)\n");
    SetFileAttributesW(L"a.ico", FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFile("a.ico"), "old icon");
}

}  // namespace
