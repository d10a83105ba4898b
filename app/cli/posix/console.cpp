// The command line's console on Linux: UTF-8 text, termios terminals, SIGINT,
// and no SIGPIPE.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

// A standard descriptor that came closed is taken by /dev/null, opened for
// reading only: no file the batch opens can land there and receive the log,
// and writing to it still fails as writing to a closed one does.
void TakeClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDONLY);
    }
}

}  // namespace

bool Print(std::FILE* to, const std::wstring& text) {
    const std::string bytes = ToUtf8(text);
    return std::fwrite(bytes.data(), 1, bytes.size(), to) == bytes.size() && std::fflush(to) == 0;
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
    qvl::cli::TakeClosedStandardDescriptors();
    std::setlocale(LC_ALL, "");
    // A reader that goes away makes a write fail (EPIPE) instead of ending
    // the process, so the batch stops after the file in hand and says so.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(qvl::FromUtf8Escaped(argv[i]));
    return qvl::cli::Run(args);
}
