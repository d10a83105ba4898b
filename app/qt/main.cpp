// quorvel: the window. Images dropped on it become icons beside them.

#include <clocale>
#include <memory>
#include <optional>

#include <QApplication>
#include <QObject>

#include "app/qt/application.h"
#include "app/qt/singleinstance.h"
#include "app/qt/startup.h"

int main(int argc, char* argv[]) {
    if (const std::optional<int> answered = qvl::AnswerCommandLine(argc, argv)) return *answered;
    const std::unique_ptr<QApplication> app = qvl::StartApplication(argc, argv);
    // The batch's messages convert narrow text with %S: the user's locale,
    // not "C".
    std::setlocale(LC_ALL, "");
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));

    // Paths on the command line are ignored: files come in by drag and drop.
    qvl::SingleInstance instance;
    if (!instance.claim()) return 0;

    try {
        qvl::Application application;
        QObject::connect(&instance, &qvl::SingleInstance::activationRequested, app.get(),
                         [&application] { application.activate(); });
        return application.run();
    } catch (...) {
        return -1;
    }
}
