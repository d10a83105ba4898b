// quorvel-cli.exe run the way cmd.exe runs it, which passes "*.png" on as it
// is: the program expands the wildcards itself.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/support/big_bmp.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class CliWildcards : public qvl::test::ScratchDir {
protected:
    void Image(const std::string& name) { fs::copy_file(std::string(QVL_TEST_DATA) + "/icon/wide.png", dir_ / name); }

    // Runs `cmd /c quorvel-cli.exe ARGUMENTS` here, its output in files; the exit status.
    int RunInCmd(const std::wstring& arguments) {
        std::wstring cli = fs::path(QVL_CLI).wstring();
        for (auto& c : cli)
            if (c == L'/') c = L'\\';
        std::wstring line = L"cmd /c \"\"" + cli + L"\" " + arguments + L" >out.txt 2>err.txt\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return -1;
        DWORD code = 0;
        if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
        else code = static_cast<DWORD>(-2);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        // Line ends as the runtime's text mode writes them are not the point here.
        out_ = ReadFile("out.txt");
        err_ = ReadFile("err.txt");
        std::erase(out_, '\r');
        std::erase(err_, '\r');
        return static_cast<int>(code);
    }
    std::string out_, err_;
};

// What the log lists between its header and its end, one "succeeded" each.
std::string Converted(const std::vector<std::string>& names) {
    std::string log;
    for (const auto& name : names) log += "succeeded " + name + "\n";
    return "bicubic\n" + log + "completed.\n";
}

TEST_F(CliWildcards, CmdPassesPatternsThatTheProgramExpands) {
    for (const char* name : {"b.png", "A.png", "c.PNG", "hidden.png", "x.jpeg", "a b.png"}) Image(name);
    fs::create_directory(dir_ / "sub");
    fs::create_directory(dir_ / "folder.png");
    Image("sub/d1.png");
    Image("sub/d22.png");
    SetFileAttributesW((dir_ / "hidden.png").wstring().c_str(), FILE_ATTRIBUTE_HIDDEN);
    struct Case {
        std::wstring arguments;
        int exit;
        std::string stdoutHas;
        std::string stderrIs;
    };
    for (const Case& c : {
             // Sorted by name, case folded; hidden files and folders left out.
             Case{L"*.png", 0, Converted({"a b.png", "A.png", "b.png", "c.PNG"}), ""},
             Case{L"\"a*.png\"", 0, Converted({"a b.png", "A.png"}), ""},
             // In the last component only, keeping the folder as written.
             Case{L"sub\\d?.png sub/*2.png", 0, Converted({"sub\\d1.png", "sub/d22.png"}), ""},
             // Only the long name counts: "x.jpeg" is "X~1.JPE" too.
             Case{L"*.jpe", 2, "", "quorvel-cli: no file matches *.jpe\nquorvel-cli: nothing converted\n"},
             Case{L"A.png *.gif -- ?.tif", 2, "",
                  "quorvel-cli: no file matches *.gif\nquorvel-cli: no file matches ?.tif\nquorvel-cli: nothing converted\n"},
             // After "--" a pattern is still one: no Windows name holds * or ?.
             Case{L"-- ?.png", 0, Converted({"A.png", "b.png", "c.PNG"}), ""},
             Case{L"x.jpeg", 0, Converted({"x.jpeg"}), ""},
         }) {
        SCOPED_TRACE(std::string(c.arguments.begin(), c.arguments.end()));
        EXPECT_EQ(RunInCmd(c.arguments), c.exit);
        EXPECT_NE(out_.find(c.stdoutHas), std::string::npos) << out_;
        EXPECT_EQ(err_, c.stderrIs);
    }
}

// Two spellings of one icon's name as Windows users type them: the later
// source's icon stands, whatever the job count. The earlier is a large BMP
// named cat.png (decoders go by content), so were the two to run together it
// would finish last.
class CliNames : public CliWildcards {};

TEST_F(CliNames, TheLaterOfTwoSpellingsOfOneIconStands) {
    fs::create_directory(dir_ / "sub");
    qvl::test::WriteGreyBmp("cat.png", 2000);
    Image("cat.bmp");
    Image("ref.png");
    ASSERT_EQ(RunInCmd(L"ref.png"), 0) << err_;
    const std::wstring here = dir_.wstring();
    for (const std::wstring& later : {std::wstring(L".\\cat.bmp"), std::wstring(L"./cat.bmp"), std::wstring(L".\\\\cat.bmp"),
                                      std::wstring(L"CAT.BMP"), std::wstring(L"sub\\..\\cat.bmp"), here + L"\\cat.bmp",
                                      here + L"/Cat.Bmp"}) {
        for (const wchar_t* jobs : {L"2", L"8"}) {
            SCOPED_TRACE(fs::path(later).string() + " --jobs " + fs::path(jobs).string());
            EXPECT_EQ(RunInCmd(std::wstring(L"--jobs ") + jobs + L" cat.png \"" + later + L"\""), 0) << err_;
            EXPECT_EQ(ReadFile("cat.ico"), ReadFile("ref.ico"));
            fs::remove(dir_ / "cat.ico");
        }
    }
}

}  // namespace
