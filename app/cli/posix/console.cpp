// The command line's console on Linux: UTF-8 text, termios terminals, SIGINT,
// SIGTERM and SIGHUP, and no SIGPIPE.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>

#include "app/cli/console.h"
#include "engine/imaging/imaging.h"
#include "foundation/textcodec.h"

namespace qvl::cli {
namespace {

std::atomic<bool>* gCancel = nullptr;
volatile sig_atomic_t gInterrupts = 0;

// What a terminating signal prints, kept where its handler may read it.
volatile sig_atomic_t gLive = 0;  // stderr shows a status line
std::atomic<std::uint32_t> gRequests{0}, gSucceeded{0};
std::atomic<bool> gSummaryPrinted{false};
// A terminating signal has begun ending the process / a log line is being
// written (sequentially consistent, so one of the two sees the other).
std::atomic<bool> gEnding{false}, gLineInHand{false};
// The writer's own signals are held while it writes a line: its thread must
// not run a handler that waits for that very line.
thread_local sigset_t tMaskBeforeLine;
volatile sig_atomic_t gEndStatus = 0;

void WriteAll(int fd, const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0) return;  // that stream no longer works: nothing more to say on it
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

template <std::size_t N>
void WriteText(int fd, const char (&text)[N]) noexcept {
    WriteAll(fd, text, N - 1);
}

// The label, the number and a line break, without the allocating formatters.
template <std::size_t N>
void WriteCount(const char (&label)[N], std::uint32_t value) noexcept {
    char line[N + 11];
    std::size_t n = 0;
    for (; n + 1 < N; ++n) line[n] = label[n];
    char digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) line[n++] = digits[--count];
    line[n++] = '\n';
    WriteAll(STDOUT_FILENO, line, n);
}

// A stdout that no longer moves (a paused terminal, a reader that stopped
// reading) must not keep a terminated process alive.
extern "C" void OnStuckOutput(int) { _exit(128 + gEndStatus); }

// SIGTERM and SIGHUP: the batch ends here, without finishing the file in hand.
extern "C" void OnTerminate(int signal) {
    gEndStatus = signal;
    gEnding.store(true);
    qvl::RemoveTemporaryFilesInHand();
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGALRM, OnStuckOutput);
    ::alarm(2);
    // A line being written on another thread goes out whole, with its count.
    while (gLineInHand.load()) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    if (gLive) WriteText(STDERR_FILENO, "\r\033[K");
    if (!gSummaryPrinted.load()) {
        // The batch's own summary texts, as a cancelled batch ends.
        const std::uint32_t requests = gRequests.load(), succeeded = gSucceeded.load();
        WriteText(STDOUT_FILENO, "canceled.\nconvert finished.\n");
        WriteCount("requests  : ", requests);
        WriteCount("succeeded : ", succeeded);
        WriteCount("failed    : ", requests - succeeded);
    }
    if (signal == SIGHUP) {
        WriteText(STDERR_FILENO, "quorvel-cli: stopped by SIGHUP\n");
    } else {
        WriteText(STDERR_FILENO, "quorvel-cli: stopped by SIGTERM\n");
    }
    _exit(128 + signal);
}

extern "C" void OnInterrupt(int) {
    if (gInterrupts != 0) {
        qvl::RemoveTemporaryFilesInHand();
        _exit(130);
    }
    gInterrupts = 1;
    if (gCancel != nullptr) gCancel->store(true);
    WriteText(STDERR_FILENO, "\ncanceling after the file in hand (Ctrl-C again to stop now)\n");
}

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // One handler at a time: a Ctrl-C during a SIGTERM's summary waits.
    sigemptyset(&action.sa_mask);
    for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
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

void InstallInterruptHandler(std::atomic<bool>* cancel, std::uint32_t requests) {
    gCancel = cancel;
    gLive = StderrIsTerminal();
    gRequests = requests;
    Handle(SIGINT, OnInterrupt);
    Handle(SIGTERM, OnTerminate);
    Handle(SIGHUP, OnTerminate);
}

bool BeginLogLine() noexcept {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &tMaskBeforeLine);
    gLineInHand.store(true);
    if (!gEnding.load()) return true;
    gLineInHand.store(false);
    pthread_sigmask(SIG_SETMASK, &tMaskBeforeLine, nullptr);
    return false;
}

void EndLogLine(std::uint32_t succeeded) noexcept {
    gSucceeded = succeeded;
    gLineInHand.store(false);
    pthread_sigmask(SIG_SETMASK, &tMaskBeforeLine, nullptr);
}

void NoteSummaryPrinted() noexcept { gSummaryPrinted = true; }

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
