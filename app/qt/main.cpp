// quorvel: the window. Images dropped on it become icons beside them; so do
// the files named on its command line ("Open with", a desktop entry's %F).

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QObject>

#include "app/qt/application.h"
#include "app/qt/singleinstance.h"
#include "app/qt/startup.h"
#include "foundation/textcodec.h"
#include "intake/handover.h"

namespace {

// `path` made absolute: the running window another start hands it to has
// another current folder. A name that is not UTF-8 is joined to the current
// folder's bytes as they are, since Qt would replace what it cannot decode.
std::wstring Absolute(const std::wstring& path) {
    if (qvl::IsUtf8(qvl::ToUtf8Escaped(path)))
        return QFileInfo(QString::fromStdWString(path)).absoluteFilePath().toStdWString();
    if (!path.empty() && path.front() == L'/') return path;
    std::vector<char> folder(4096);
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) return path;
        folder.resize(folder.size() * 2);
    }
    std::wstring absolute = qvl::FromUtf8Escaped(folder.data());
    if (absolute.empty() || absolute.back() != L'/') absolute += L'/';
    return absolute + path;
}

// The names left once Qt has taken its own options (QApplication removes
// them from argv), taken as bytes, as the command line takes them: a name
// that is not UTF-8 keeps its bytes as lone surrogates, so it fails its own
// file (80070459) instead of naming another file.
qvl::FileList CommandLineFiles(int argc, char* argv[]) {
    std::vector<std::wstring> given;
    for (int i = 1; i < argc; ++i) given.push_back(qvl::FromUtf8Escaped(argv[i]));
    qvl::FileList files = qvl::FilesFromArguments(given);
    for (std::wstring& path : files) path = Absolute(path);
    return files;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> answered = qvl::AnswerCommandLine(argc, argv)) return *answered;
    const std::unique_ptr<QApplication> app = qvl::StartApplication(argc, argv);
    // The batch's messages convert narrow text with %S: the user's locale,
    // not "C".
    std::setlocale(LC_ALL, "");
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));

    const qvl::FileList files = CommandLineFiles(argc, argv);
    qvl::SingleInstance instance;
    switch (instance.claim(files)) {
    case qvl::SingleInstance::Claim::kRunWindow:
        break;
    case qvl::SingleInstance::Claim::kHandedOver:
        return 0;
    case qvl::SingleInstance::Claim::kFailed:
        std::fputs(instance.failure().toLocal8Bit().constData(), stderr);
        return 1;
    }

    try {
        qvl::Application application;
        application.answerLaterStarts(instance);
        return application.run(files);
    } catch (...) {
        return -1;
    }
}
