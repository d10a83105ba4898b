// The command line's console on Windows: wide arguments, wide console
// output (UTF-8 when redirected), Ctrl-C and the console's closing through
// its handler.

#include <windows.h>

#include <io.h>

#include <cerrno>
#include <clocale>
#include <cstdio>

#include "app/cli/console.h"
#include "engine/imaging/imaging.h"
#include "foundation/textcodec.h"

namespace qvl::cli {
namespace {

std::atomic<bool>* gCancel = nullptr;
std::atomic<int> gInterrupts{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        // The console closes, or the user logs off: the system ends the
        // process after this, so the file in hand goes now.
        qvl::RemoveTemporaryFilesInHand();
        return FALSE;
    }
    if (gInterrupts.fetch_add(1) != 0) {
        qvl::RemoveTemporaryFilesInHand();
        ::ExitProcess(130);
    }
    if (gCancel != nullptr) gCancel->store(true);
    static constexpr char kNote[] = "\ncanceling after the file in hand (Ctrl-C again to stop now)\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kNote, sizeof kNote - 1, &written, nullptr);
    return TRUE;  // handled: the batch ends itself
}

HANDLE HandleOf(std::FILE* stream) { return ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) != FALSE;
}

}  // namespace

bool Print(std::FILE* to, const std::wstring& text) {
    const HANDLE handle = HandleOf(to);
    if (IsConsole(handle)) {
        // The console shows every character whatever its code page.
        if (std::fflush(to) != 0) return false;
        DWORD written = 0;
        if (::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size())
            return true;
        errno = EIO;
        return false;
    }
    const std::string bytes = ToUtf8(text);
    if (std::fwrite(bytes.data(), 1, bytes.size(), to) == bytes.size() && std::fflush(to) == 0) return true;
    // The runtime reports a pipe whose reader went away as EINVAL.
    const DWORD error = ::GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) errno = EPIPE;
    return false;
}

bool StderrIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

void ClearStatusLine() {
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle, &info)) return;
    COORD start{0, info.dwCursorPosition.Y};
    DWORD written = 0;
    ::FillConsoleOutputCharacterW(handle, L' ', static_cast<DWORD>(info.dwSize.X), start, &written);
    ::SetConsoleCursorPosition(handle, start);
}

void InstallInterruptHandler(std::atomic<bool>* cancel, std::uint32_t) {
    gCancel = cancel;
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// No signal here ends the process with a summary.
bool BeginLogLine() noexcept { return true; }
void EndLogLine(std::uint32_t) noexcept {}
void NoteSummaryPrinted() noexcept {}

}  // namespace qvl::cli

int wmain(int argc, wchar_t** argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return qvl::cli::Run(args);
}
