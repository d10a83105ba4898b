// quorvel: the window. Images dropped on it become icons beside them.

#include <clocale>

#include <QApplication>
#include <QObject>

#include "app/qt/application.h"
#include "app/qt/singleinstance.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The batch's messages convert narrow text with %S: the user's locale,
    // not "C".
    std::setlocale(LC_ALL, "");
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));

    // Paths on the command line are ignored: files come in by drag and drop.
    qvl::SingleInstance instance;
    if (!instance.claim()) return 0;

    try {
        qvl::Application application;
        QObject::connect(&instance, &qvl::SingleInstance::activationRequested, &app,
                         [&application] { application.activate(); });
        return application.run();
    } catch (...) {
        return -1;
    }
}
