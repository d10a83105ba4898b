// One batch through the real Qt window, as a drop makes it: the names of
// LIST (one a line) are handed to the window, and the time from then until
// the progress dialog's OK is enabled is printed, with the wall clock of
// that moment (so the caller can set it against the last icon's time).
// OK is pressed as soon as it is enabled, and the program ends.
//
//     qvl-bench-window-qt LIST
//
// Prints: "batch SECONDS ok-at EPOCH-SECONDS lines N".

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "app/qt/application.h"
#include "batch/qt/progressdialog.h"
#include "intake/filelist.h"

namespace {

double EpochSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Notes the moment the dialog's button turns into an enabled OK, then presses it.
class OkWatch final : public QObject {
public:
    OkWatch(qvl::ProgressDialog& dialog, std::chrono::steady_clock::time_point start)
        : dialog_(dialog), start_(start) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        QPushButton* button = dialog_.button();
        if (!done_ && watched == button && event->type() == QEvent::EnabledChange && button->isEnabled() &&
            button->text() == QLatin1String("OK")) {
            done_ = true;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            QListWidget* log = dialog_.logList();
            std::printf("batch %.4f ok-at %.4f lines %d\n", seconds, EpochSeconds(), static_cast<int>(log->count()));
            // A file that failed has no icon to time: say which and why.
            for (int i = 0; i < log->count(); ++i)
                if (log->item(i)->text().startsWith(QLatin1String("failed ")))
                    std::fprintf(stderr, "%s\n", qPrintable(log->item(i)->text()));
            std::fflush(stdout);
            QTimer::singleShot(0, button, &QPushButton::click);
        }
        return false;
    }

private:
    qvl::ProgressDialog& dialog_;
    std::chrono::steady_clock::time_point start_;
    bool done_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: qvl-bench-window-qt LIST\n", stderr);
        return 2;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly)) return 2;
    qvl::FileList files;
    for (const QByteArray& line : list.readAll().split('\n'))
        if (!line.isEmpty()) files.push_back(QString::fromUtf8(line).toStdWString());

    qvl::Application window;
    window.setup();
    std::chrono::steady_clock::time_point start;
    OkWatch* watch = nullptr;
    // The dialog is found as soon as it exists; the watch then sees the button change.
    QTimer finder;
    QObject::connect(&finder, &QTimer::timeout, [&] {
        if (watch != nullptr) return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<qvl::ProgressDialog*>(top)) {
                watch = new OkWatch(*dialog, start);
                watch->setParent(dialog);
                // Gone once the batch is over and its dialog closed.
                QObject::connect(dialog, &QObject::destroyed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
                dialog->button()->installEventFilter(watch);
                finder.stop();
                return;
            }
        }
    });
    QTimer::singleShot(200, [&] {
        start = std::chrono::steady_clock::now();
        finder.start(1);
        window.handOver(files);
    });
    return QApplication::exec();
}
