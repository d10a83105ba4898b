// The Qt shell's side of a batch: the worker thread behind the modal
// progress dialog.

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>

#include "batch/qt/dialogshell.h"
#include "batch/qt/progressdialog.h"

namespace qvl {

QtDialogShell::~QtDialogShell() {
    // The worker has ended by now (the protocol waits for it), so its dialog can go.
    delete view_.data();
}

bool QtDialogShell::startWorker() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    worker_ = std::thread([this] {
        impl_.work();
        workerDone_ = true;
        // Wakes the user-interface thread in case it is waiting for the end.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    return true;
}

int QtDialogShell::runModalLoop() {
    view_ = new ProgressDialog(impl_, static_cast<QWidget*>(impl_.owner));
    return view_->exec();
}

void QtDialogShell::pumpUntilWorkerEnds() noexcept {
    while (!workerDone_) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
    worker_.join();
}

int IconSaveDialog::Impl::exec() {
    QtDialogShell shell(*this);
    return runBehindDialog(shell);
}

}  // namespace qvl
