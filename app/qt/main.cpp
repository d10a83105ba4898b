// quorvel: the window. Images dropped on it become icons beside them; so do
// the files named on its command line ("Open with", a desktop entry's %F).

#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QObject>
#include <QStringList>

#include "app/qt/application.h"
#include "app/qt/singleinstance.h"
#include "app/qt/startup.h"
#include "intake/handover.h"

namespace {

// The names left once Qt has taken its own options, made absolute: the
// running window another start hands them to has another current folder.
qvl::FileList CommandLineFiles() {
    const QStringList arguments = QCoreApplication::arguments();
    std::vector<std::wstring> given;
    for (qsizetype i = 1; i < arguments.size(); ++i) given.push_back(arguments[i].toStdWString());
    qvl::FileList files = qvl::FilesFromArguments(given);
    for (std::wstring& path : files) path = QFileInfo(QString::fromStdWString(path)).absoluteFilePath().toStdWString();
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

    const qvl::FileList files = CommandLineFiles();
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
