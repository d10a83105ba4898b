// The command line's console on Linux: UTF-8 text, termios terminals, SIGINT.

#include <signal.h>
#include <unistd.h>

#include <clocale>

#include "app/cli/console.h"
#include "foundation/textcodec.h"

namespace qvl::cli {
namespace {

std::atomic<bool>* gCancel = nullptr;
volatile sig_atomic_t gInterrupts = 0;

extern "C" void OnInterrupt(int) {
    if (gInterrupts != 0) _exit(130);
    gInterrupts = 1;
    if (gCancel != nullptr) gCancel->store(true);
    static constexpr char kNote[] = "\ncanceling after the file in hand (Ctrl-C again to stop now)\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
}

}  // namespace

void Print(std::FILE* to, const std::wstring& text) {
    const std::string bytes = ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), to);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ClearStatusLine() { std::fputs("\r\033[K", stderr); }

void InstallInterruptHandler(std::atomic<bool>* cancel) {
    gCancel = cancel;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace qvl::cli

// Arguments are bytes here; a name that is not UTF-8 keeps its bytes as
// lone surrogates, so it can be named in a message and is refused as a path.
int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(qvl::FromUtf8Escaped(argv[i]));
    return qvl::cli::Run(args);
}
