// Explorer's "Make icon" verb and the Send To shortcut: what --register
// writes and --unregister takes away again, in this Wine prefix's registry
// and profile, and the verb carried out as Explorer carries it out.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/texts.h"
#include "app/win32/register.h"
#include "intake/filter.h"
#include "win32_test_util.h"

namespace {

namespace fs = std::filesystem;
using qvl::test::WindowOfProcess;

const std::wstring kAssociations = L"Software\\Classes\\SystemFileAssociations";

std::wstring AppPath() {
    std::wstring path = fs::path(QVL_APP).wstring();
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// A string value under HKEY_CURRENT_USER, or nothing when the key or the
// value is not there.
std::optional<std::wstring> ReadString(const std::wstring& key, const wchar_t* name = nullptr) {
    wchar_t data[2048] = {};
    DWORD bytes = sizeof(data);
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

bool KeyExists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

fs::path SendToShortcut() {
    PWSTR folder = nullptr;
    fs::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_SendTo, 0, nullptr, &folder)))
        path = fs::path(folder) / qvl::kSendToShortcut;
    CoTaskMemFree(folder);
    return path;
}

// Where a shortcut leads, or an empty text.
std::wstring ShortcutTarget(const fs::path& lnk) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return {};
    std::wstring target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(lnk.wstring().c_str(), STGM_READ)) &&
            SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0)))
            target = path;
        file->Release();
    }
    link->Release();
    return target;
}

struct Process {
    PROCESS_INFORMATION info{};
    bool started = false;
    ~Process() {
        if (!started) return;
        if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    bool ended() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }
    // The exit code, or -2 when it does not end in time.
    int wait(DWORD ms = 60000) {
        if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return -2;
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        return static_cast<int>(code);
    }
};

// Starts a whole command line, as the shell does with a verb's command.
bool StartCommand(Process& p, std::wstring line, const fs::path& folder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    p.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.wstring().c_str(),
                               &startup, &p.info) != FALSE;
    return p.started;
}

// A scratch folder with COM; the registration is taken away again after
// each test, unless it was there before (an installed quorvel's).
class ExplorerRegistration : public qvl::test::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        registeredBefore_ = KeyExists(qvl::VerbKey(L"png"));
    }
    void TearDown() override {
        if (!registeredBefore_) {
            try {
                qvl::UnregisterExplorer();
            } catch (...) {
            }
        }
        CoUninitialize();
        ScratchDir::TearDown();
    }
    bool registeredBefore_ = false;
};

// Every accepted extension gets the verb, with the texts Explorer shows and
// the command line it starts; the Send To shortcut leads to the program.
TEST_F(ExplorerRegistration, RegisterWritesTheVerbOnEveryImageTypeAndTheSendToShortcut) {
    if (registeredBefore_) GTEST_SKIP() << "quorvel is registered in this prefix already";
    const std::wstring exe = AppPath();
    ASSERT_NO_THROW(qvl::RegisterExplorer(exe));
    for (std::wstring_view ext : qvl::AcceptedExtensions()) {
        const std::wstring key = kAssociations + L"\\." + std::wstring(ext) + L"\\shell\\quorvel.makeicon";
        SCOPED_TRACE(key);
        EXPECT_EQ(ReadString(key), L"Make icon");
        EXPECT_EQ(ReadString(key, L"MUIVerb"), L"Make icon");
        EXPECT_EQ(ReadString(key, L"MultiSelectModel"), L"Player");
        EXPECT_EQ(ReadString(key + L"\\command"), L"\"" + exe + L"\" \"%1\"");
    }
    const fs::path lnk = SendToShortcut();
    ASSERT_TRUE(fs::exists(lnk)) << lnk;
    EXPECT_EQ(fs::path(ShortcutTarget(lnk)), fs::path(exe));
    // Registering again (a moved copy) rewrites the same keys.
    ASSERT_NO_THROW(qvl::RegisterExplorer(exe));
    EXPECT_EQ(ReadString(qvl::VerbKey(L"webp") + L"\\command"), L"\"" + exe + L"\" \"%1\"");
}

// Unregistering removes the verbs, the keys above them that only they used,
// and the shortcut; another program's verb on the same type, and a type key
// with a value of its own, stay as they were. Twice is no failure.
TEST_F(ExplorerRegistration, UnregisterRemovesOnlyWhatRegisterMade) {
    if (registeredBefore_) GTEST_SKIP() << "quorvel is registered in this prefix already";
    // Alone, it leaves the classes as they were.
    const bool associationsBefore = KeyExists(kAssociations);
    ASSERT_NO_THROW(qvl::RegisterExplorer(AppPath()));
    ASSERT_NO_THROW(qvl::UnregisterExplorer());
    EXPECT_EQ(KeyExists(kAssociations), associationsBefore);

    const std::wstring otherVerb = kAssociations + L"\\.png\\shell\\other.verb";
    const std::wstring bmp = kAssociations + L"\\.bmp";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, otherVerb.c_str(), nullptr, REG_SZ, L"Other", 12), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, bmp.c_str(), L"PerceivedType", REG_SZ, L"image", 12),
              ERROR_SUCCESS);
    ASSERT_NO_THROW(qvl::RegisterExplorer(AppPath()));
    ASSERT_NO_THROW(qvl::UnregisterExplorer());
    for (std::wstring_view ext : qvl::AcceptedExtensions()) {
        SCOPED_TRACE(std::wstring(ext));
        EXPECT_FALSE(KeyExists(qvl::VerbKey(std::wstring(ext))));
        if (ext != L"png" && ext != L"bmp") {
            EXPECT_FALSE(KeyExists(kAssociations + L"\\." + std::wstring(ext)));
        }
    }
    EXPECT_EQ(ReadString(otherVerb), L"Other");
    EXPECT_EQ(ReadString(bmp, L"PerceivedType"), L"image");
    EXPECT_FALSE(KeyExists(bmp + L"\\shell"));
    EXPECT_FALSE(fs::exists(SendToShortcut()));
    EXPECT_NO_THROW(qvl::UnregisterExplorer());

    RegDeleteTreeW(HKEY_CURRENT_USER, (kAssociations + L"\\.png").c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, bmp.c_str());
    if (!associationsBefore) RegDeleteKeyW(HKEY_CURRENT_USER, kAssociations.c_str());
}

// quorvel.exe itself: exactly "--register" or "--unregister" does that,
// opens no window and ends with 0.
TEST_F(ExplorerRegistration, TheProgramRegistersAndUnregistersOnItsCommandLine) {
    if (registeredBefore_) GTEST_SKIP() << "quorvel is registered in this prefix already";
    const std::wstring exe = AppPath();
    struct Case {
        const wchar_t* option;
        bool registered;
    };
    for (const Case& c : {Case{L"--register", true}, Case{L"--unregister", false}, Case{L"--register", true},
                          Case{L"--unregister", false}}) {
        SCOPED_TRACE(c.option);
        Process p;
        ASSERT_TRUE(StartCommand(p, L"\"" + exe + L"\" " + c.option, dir_));
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(FindWindowW(qvl::texts::kWindowClass, nullptr), nullptr);
        EXPECT_EQ(KeyExists(qvl::VerbKey(L"jpg") + L"\\command"), c.registered);
        EXPECT_EQ(fs::exists(SendToShortcut()), c.registered);
    }
}

// When it cannot do it (here a folder stands where the Send To shortcut
// goes), the program says so in the error box and ends with 1.
TEST_F(ExplorerRegistration, AFailureShowsTheErrorBoxAndEndsWithOne) {
    if (registeredBefore_) GTEST_SKIP() << "quorvel is registered in this prefix already";
    const fs::path lnk = SendToShortcut();
    ASSERT_FALSE(lnk.empty());
    ASSERT_TRUE(fs::create_directory(lnk)) << lnk;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{lnk};
    struct Case {
        const wchar_t* option;
        const wchar_t* says;
    };
    for (const Case& c : {Case{L"--register", L"could not be registered: HRESULT("},
                          Case{L"--unregister", L"could not be removed: HRESULT("}}) {
        SCOPED_TRACE(c.option);
        Process p;
        ASSERT_TRUE(StartCommand(p, L"\"" + AppPath() + L"\" " + c.option, dir_));
        HWND box = nullptr;
        qvl::test::WaitUntil([&] {
            return p.ended() || (box = WindowOfProcess(p.info.dwProcessId, L"#32770")) != nullptr;
        }, 60000);
        ASSERT_NE(box, nullptr) << "no error box";
        EXPECT_EQ(qvl::test::WindowText(box), qvl::texts::kErrorCaption);
        EXPECT_NE(qvl::test::ChildTexts(box).find(c.says), std::wstring::npos) << qvl::test::ChildTexts(box);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(p.wait(), 1);
    }
}

// "Make icon" on two selected files: Explorer starts the registered command
// once per file, in quick succession. The first start opens the window, the
// second hands its file over; both are converted, in one or two batches.
// In an installed prefix this runs the installed program's command.
TEST_F(ExplorerRegistration, MakeIconOnTwoFilesConvertsBothInOneWindow) {
    if (!registeredBefore_) {
        ASSERT_NO_THROW(qvl::RegisterExplorer(AppPath()));
    }
    ASSERT_EQ(FindWindowW(qvl::texts::kWindowClass, nullptr), nullptr) << "a window of an earlier run is still open";
    const std::vector<std::wstring> names = {L"first.png", L"second.jpg"};
    fs::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / names[0]);
    fs::copy_file(qvl::test::kData / "jpeg" / "baseline.jpg", dir_ / names[1]);
    std::vector<std::unique_ptr<Process>> starts;
    for (const std::wstring& name : names) {
        const fs::path file = dir_ / name;
        const std::wstring ext = file.extension().wstring().substr(1);
        const std::optional<std::wstring> command = ReadString(qvl::VerbKey(ext) + L"\\command");
        ASSERT_TRUE(command.has_value()) << "no verb for ." << ext;
        std::wstring line = *command;
        const auto placeholder = line.find(L"%1");
        ASSERT_NE(placeholder, std::wstring::npos) << line;
        line.replace(placeholder, 2, file.wstring());
        starts.push_back(std::make_unique<Process>());
        ASSERT_TRUE(StartCommand(*starts.back(), line, dir_)) << line;
    }
    const auto converted = [&] {
        for (const std::wstring& name : names)
            if (!fs::exists((dir_ / name).replace_extension(L".ico"))) return false;
        return true;
    };
    std::set<HWND> batches;
    std::wstring box;  // an error box means a start lost its file
    qvl::test::WaitUntil([&] {
        int dialogs = 0;
        for (const auto& p : starts) {
            if (p->ended()) continue;
            HWND dialog = WindowOfProcess(p->info.dwProcessId, L"#32770");
            if (dialog == nullptr) continue;
            ++dialogs;
            HWND button = GetDlgItem(dialog, 1002);
            if (button == nullptr) {
                if (box.empty() && !qvl::test::ChildTexts(dialog).empty())
                    box = qvl::test::WindowText(dialog) + L": " + qvl::test::ChildTexts(dialog);
            } else if (qvl::test::WindowText(button) == L"OK" && IsWindowEnabled(button)) {
                batches.insert(dialog);
                PostMessageW(button, BM_CLICK, 0, 0);
            }
        }
        return !box.empty() || (dialogs == 0 && converted());
    }, 90000);
    EXPECT_EQ(box, L"");
    EXPECT_TRUE(converted());
    EXPECT_GE(batches.size(), 1u);
    EXPECT_LE(batches.size(), names.size());
    int windows = 0;
    for (const auto& p : starts) {
        if (p->ended()) {
            EXPECT_EQ(p->wait(0), 0);
            continue;
        }
        ++windows;
        HWND window = WindowOfProcess(p->info.dwProcessId, qvl::texts::kWindowClass);
        ASSERT_NE(window, nullptr);
        qvl::test::WaitUntil([&] { return IsWindowEnabled(window) != FALSE; });
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(p->wait(20000), 0);
    }
    EXPECT_EQ(windows, 1);
    std::printf("Make icon on %zu files: %zu batch(es)\n", names.size(), batches.size());
}

}  // namespace
