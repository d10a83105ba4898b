#pragma once
// What the window program does before it has a window: it answers --help
// and --version without a display, and makes the QApplication, saying in
// one line that there is no display (and exiting 2) where Qt would abort.

#include <memory>
#include <optional>

class QApplication;

namespace qvl {

// 0 once --help or --version (whichever comes first, before "--") has been
// written to stdout; nothing when the window is to open. Other arguments
// are left to Qt and then to the window, which takes them as files.
std::optional<int> AnswerCommandLine(int argc, char* argv[]);

// The QApplication for `argc` and `argv`. When Qt cannot start its
// platform (no display, or one that does not answer) the process ends here
// with exit status 2, one line on stderr naming quorvel-cli, and none of
// Qt's own messages. Messages Qt gives while starting that are not fatal
// appear once the application exists, as they would have.
std::unique_ptr<QApplication> StartApplication(int& argc, char* argv[]);

}  // namespace qvl
