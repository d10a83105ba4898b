// Process entry: one instance per user, COM, OLE and the common controls
// around one run of the application. Files named on the command line (as
// Explorer passes them for a drop onto the program or "Send To") are
// converted as one drop, by this window or by the one already running.

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/texts.h"
#include "app/win32/application.h"
#include "app/win32/errorbox.h"
#include "app/win32/register.h"
#include "intake/handover.h"

namespace qvl {
namespace {

// A start that finds the mutex waits this long for the running instance's
// window to exist (it may have started a moment before), then this long for
// its answer.
constexpr ULONGLONG kWindowMs = 10000;
constexpr UINT kAnswerMs = 10000;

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

// The running window's answer to our list, or why there was none.
std::optional<std::wstring> HandOver(HWND running, const FileList& files) {
    const std::wstring block = JoinFileList(files);
    if (block.size() * sizeof(wchar_t) > kMaxHandOverBytes)
        return texts::RefusedBecause(HandOverRefusalText(HandOverAnswer::kTooLarge));
    COPYDATASTRUCT data{};
    data.dwData = kHandOverFiles;
    data.cbData = static_cast<DWORD>(block.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(block.data());
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kAnswerMs,
                            &answer) == 0)
        return std::wstring(texts::kNoAnswer);
    if (answer == static_cast<DWORD_PTR>(HandOverAnswer::kTaken)) return std::nullopt;
    return texts::RefusedBecause(HandOverRefusalText(static_cast<HandOverAnswer>(answer)));
}

// The window of the instance that holds `mutex`, once it has one. Nothing
// when none appears in time, or when that instance ends meanwhile: then this
// process owns the mutex and is to run the window itself (`owned`).
HWND WaitForRunningWindow(HANDLE mutex, bool& owned) {
    owned = false;
    const ULONGLONG deadline = GetTickCount64() + kWindowMs;
    for (;;) {
        if (HWND running = FindWindowW(texts::kWindowClass, texts::kTitle)) return running;
        // Also the pause between looks.
        const DWORD waited = WaitForSingleObject(mutex, 50);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
            owned = true;
            return nullptr;
        }
        if (GetTickCount64() >= deadline) return nullptr;
    }
}

// A second start has no console: what went wrong shows in the error box.
int HandOverFailed(const std::wstring& why, const FileList& files) {
    const std::wstring text = texts::HandOverFailedMessage(why, files);
    ShowFilesErrorBox(nullptr, text);
    return 1;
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
    // --register / --unregister (Explorer's verb, Send To) open no window.
    if (const std::optional<int> registered = qvl::RunRegistrationCommand()) return *registered;
    const qvl::FileList files = qvl::CommandLineFiles();
    HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        bool owned = false;
        HWND running = qvl::WaitForRunningWindow(mutex, owned);
        if (running == nullptr && !owned) {
            const int failed = qvl::HandOverFailed(qvl::texts::kNoWindowAppeared, files);
            CloseHandle(mutex);
            return failed;
        }
        if (running != nullptr) {
            const std::optional<std::wstring> failure =
                files.empty() ? std::nullopt : qvl::HandOver(running, files);
            if (failure) {
                const int failed = qvl::HandOverFailed(*failure, files);
                CloseHandle(mutex);
                return failed;
            }
            // The foreground call alone leaves a minimised window minimised.
            if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
            // While a batch runs its dialog comes forward, not the window it
            // holds disabled, and keeps the keyboard focus on its button.
            SetForegroundWindow(GetLastActivePopup(running));
            CloseHandle(mutex);
            return 0;
        }
        // The other instance ended while we waited: this one is the window.
    }
    const int result = qvl::RunApplication(files);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return result;
}
