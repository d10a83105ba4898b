// The Qt shell's side of a batch: the worker thread behind the modal
// progress dialog.

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <thread>

#include "batch/iconsavedialog.h"
#include "batch/qt/progressdialog.h"

namespace qvl {

int IconSaveDialog::Impl::exec() {
    // Widgets need the application object; without one there is no dialog.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return -1;

    dialog = nullptr;
    std::atomic<bool> workerDone{false};
    std::thread worker;
    try {
        worker = std::thread([this, &workerDone] {
            try {
                run();
            } catch (...) {
                // run frees the button on every path it knows; should anything
                // else escape, free it here so the dialog can still close.
                try {
                    setButtonMode(1);
                    dialog->enableButton();
                } catch (...) {
                }
            }
            workerDone = true;
            // Wakes the user-interface thread in case it is waiting below.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        });
    } catch (...) {
        return -1;
    }

    int result = -1;
    QPointer<ProgressDialog> view;
    try {
        view = new ProgressDialog(*this, static_cast<QWidget*>(owner));
        result = view->exec();
    } catch (...) {
        result = -1;
    }

    IdleProgressView idle;
    if (dialog == nullptr) {
        // The dialog never showed: release the waiting worker with nothing to
        // talk to.
        dialog = &idle;
        readyEvent.set();
    } else if (view.isNull() || !view->workerReleasedDialog()) {
        // The dialog ended before the worker was done with it (it was hidden,
        // or the application is quitting). Stop the batch at its next file and
        // keep answering its calls until it ends; no input reaches the window
        // meanwhile.
        cancelRequested = true;
        while (!workerDone) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
        }
    }
    // The worker has made its last call on the dialog (the button could only
    // close it after that call), so this returns at once.
    worker.join();
    dialog = nullptr;
    delete view.data();
    return result;
}

}  // namespace qvl
