// Process entry: one instance per user, COM, OLE and the common controls
// around one run of the application. Files named on the command line (as
// Explorer passes them for a drop onto the program or "Send To") are
// converted as one drop, by this window or by the one already running.

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/core/texts.h"
#include "app/win32/application.h"
#include "intake/handover.h"

namespace qvl {
namespace {

// A second start waits this long for the running window to take its list.
constexpr UINT kHandOverMs = 10000;

// The wide command line split as the shell quotes it, read explicitly so no
// runtime's narrow conversion touches a name; each name made absolute, since
// the running window has another current folder.
FileList CommandLineFiles() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return {};
    std::vector<std::wstring> arguments(argv + (count > 0 ? 1 : 0), argv + (count > 0 ? count : 0));
    LocalFree(argv);
    FileList files = FilesFromArguments(arguments);
    for (std::wstring& path : files) {
        const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        if (size == 0) continue;
        std::wstring full(size, L'\0');
        const DWORD written = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (written == 0 || written >= size) continue;
        full.resize(written);
        path = std::move(full);
    }
    return files;
}

void HandOver(HWND running, const FileList& files) {
    const std::wstring block = JoinFileList(files);
    COPYDATASTRUCT data{};
    data.dwData = kHandOverFiles;
    data.cbData = static_cast<DWORD>(block.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(block.data());
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kHandOverMs,
                        &answer);
}

int RunApplication(const FileList& files) {
    if (FAILED(CoInitialize(nullptr))) return -1;
    int result = -1;
    if (SUCCEEDED(OleInitialize(nullptr))) {
        InitCommonControls();
        Application application;
        try {
            result = application.run(files);
        } catch (...) {
            result = -1;
        }
        OleUninitialize();
    }
    CoUninitialize();
    return result;
}

}  // namespace
}  // namespace qvl

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const qvl::FileList files = qvl::CommandLineFiles();
    HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        HWND running = FindWindowW(qvl::texts::kWindowClass, qvl::texts::kTitle);
        if (running != nullptr) {
            if (!files.empty()) qvl::HandOver(running, files);
            // The foreground call alone leaves a minimised window minimised.
            if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
            SetForegroundWindow(running);
        }
        CloseHandle(mutex);
        return 0;
    }
    const int result = qvl::RunApplication(files);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return result;
}
