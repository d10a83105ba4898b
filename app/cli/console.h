#pragma once
// What the command line needs of the platform's console: its arguments,
// text output, whether stderr is a terminal, Ctrl-C and the signals that end it.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvl::cli {

// The program's body, given its arguments (without the program name) as
// wide strings; returns the exit status. Defined in main.cpp, called by the
// platform's entry point.
int Run(const std::vector<std::wstring>& args);

// Writes the text to stdout or stderr as the console shows it, at once.
// False, with errno set, when it could not be written: a full disk, a closed
// stream, a reader that went away.
bool Print(std::FILE* to, const std::wstring& text);

// Whether stderr is an interactive console, where a live status line may go.
bool StderrIsTerminal();

// Clears the current line of stderr (a terminal only).
void ClearStatusLine();

// Ctrl-C is the dialog's Cancel button: the first sets `cancel` and says so
// on stderr; a second ends the process at once with status 130. Where the
// platform has them, SIGTERM and SIGHUP end it at once too, with 128 + the
// signal's number, after the summary of the batch of `requests` files so far
// on stdout. Every way out removes the temporary file in hand first.
void InstallInterruptHandler(std::atomic<bool>* cancel, std::uint32_t requests);

// For that summary: each log line is written between these two, and the
// files converted so far are noted with its end; so a signal's summary
// agrees with the lines printed (its handler waits out a line being written,
// and no line starts once it has begun: BeginLogLine is false then, and the
// line is not written). Then, that the batch is printing its own summary.
bool BeginLogLine() noexcept;
void EndLogLine(std::uint32_t succeeded) noexcept;
void NoteSummaryPrinted() noexcept;

}  // namespace qvl::cli
