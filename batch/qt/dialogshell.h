#pragma once
// The Qt shell's part of a batch: the worker on a std::thread, the
// progress dialog's modal loop, and Qt's events answered until the worker
// has ended.

#include <QPointer>
#include <atomic>
#include <thread>

#include "batch/iconsavedialog.h"

namespace qvl {

class ProgressDialog;

class QtDialogShell : public iDialogShell {
public:
    explicit QtDialogShell(IconSaveDialog::Impl& impl) noexcept : impl_(impl) {}
    ~QtDialogShell() override;
    QtDialogShell(const QtDialogShell&) = delete;
    QtDialogShell& operator=(const QtDialogShell&) = delete;

    // False without a QApplication: widgets need one, so there is no dialog.
    bool startWorker() override;
    int runModalLoop() override;
    void pumpUntilWorkerEnds() noexcept override;

protected:
    IconSaveDialog::Impl& impl_;

private:
    std::thread worker_;
    std::atomic<bool> workerDone_{false};
    QPointer<ProgressDialog> view_;
};

}  // namespace qvl
