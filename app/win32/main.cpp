// Process entry: one instance per user, COM, OLE and the common controls
// around one run of the application.

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include "app/core/texts.h"
#include "app/win32/application.h"

namespace qvl {

int RunApplication() {
    if (FAILED(CoInitialize(nullptr))) return -1;
    int result = -1;
    if (SUCCEEDED(OleInitialize(nullptr))) {
        InitCommonControls();
        Application application;
        try {
            result = application.run();
        } catch (...) {
            result = -1;
        }
        OleUninitialize();
    }
    CoUninitialize();
    return result;
}

}  // namespace qvl

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, qvl::texts::kSingleInstanceName);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        HWND running = FindWindowW(qvl::texts::kWindowClass, qvl::texts::kTitle);
        if (running != nullptr) {
            // The foreground call alone leaves a minimised window minimised.
            if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
            SetForegroundWindow(running);
        }
        CloseHandle(mutex);
        return 0;
    }
    const int result = qvl::RunApplication();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return result;
}
