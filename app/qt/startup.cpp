#include "app/qt/startup.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QString>
#include <QtGlobal>

namespace qvl {
namespace {

constexpr char kHelp[] =
    "usage: quorvel [--help | --version] [--] [FILE...]\n"
    "\n"
    "Opens the quorvel window. Drop image files (bmp, gif, png, dds, tiff, jpeg,\n"
    "webp) on it: each becomes a Windows icon file beside it, named like it with\n"
    "the extension replaced by .ico. Right-click the window, or press the Menu key or\n"
    "Shift+F10, to choose the icon sizes and how images are scaled. Files named\n"
    "on the command line are converted as one drop (\"--\" ends the options).\n"
    "One window runs per user: starting quorvel again brings it forward and hands\n"
    "it the files named, which it converts after the batch in hand.\n"
    "\n"
    "The window needs a display; quorvel-cli converts without one (quorvel-cli --help).\n"
    "\n"
    "Exit status: 0 once the window has closed or the running one has taken the\n"
    "files, 1 when it did not take them (stderr says why), 2 when there is no display.\n";

// "DISPLAY=:1": what the platform was given to find a display by.
std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return std::string(name) + "=" + value;
}

// The one line said instead of Qt's abort, with the settings it went by.
std::string NoDisplayLine() {
    const std::string x11 = Setting("DISPLAY"), wayland = Setting("WAYLAND_DISPLAY");
    std::string why = x11.empty() && wayland.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                      : wayland.empty()              ? x11 + " could not be opened"
                      : x11.empty()                  ? wayland + " could not be opened"
                                                     : "neither " + x11 + " nor " + wayland + " could be opened";
    if (const std::string platform = Setting("QT_QPA_PLATFORM"); !platform.empty()) why += ", with " + platform;
    return "quorvel: no display found (" + why + "); quorvel-cli converts without one (quorvel-cli --help)\n";
}

// Qt's messages while the application is made: told afterwards when it
// starts, dropped when it cannot. Qt's text does not outlive the call, so
// what the context points to is copied.
struct HeldMessage {
    QtMsgType type;
    std::optional<std::string> file, function, category;  // none for Qt's null
    int line;
    QString text;
};

std::optional<std::string> Copy(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}
const char* Pointer(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

std::mutex gHeldLock;
std::vector<HeldMessage> gHeld;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // While QApplication is made, the only fatal message is that no
        // platform could start; Qt would abort after it.
        const std::string line = NoDisplayLine();
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(2);
    }
    const std::lock_guard lock(gHeldLock);
    gHeld.push_back({type, Copy(context.file), Copy(context.function), Copy(context.category), context.line, text});
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            // In the form quorvel-cli gives it.
            std::puts("quorvel " QVL_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

std::unique_ptr<QApplication> StartApplication(int& argc, char* argv[]) {
    const QtMessageHandler previous = qInstallMessageHandler(HoldMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);

    std::vector<HeldMessage> held;
    {
        const std::lock_guard lock(gHeldLock);
        held.swap(gHeld);
    }
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(Pointer(m.file), m.line, Pointer(m.function), Pointer(m.category));
        previous(m.type, context, m.text);
    }
    return app;
}

}  // namespace qvl
