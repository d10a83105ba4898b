#pragma once
// The progress dialog of a batch in Qt Widgets: a status text, one button
// that first cancels and later closes, and the log. The worker drives it
// through iProgressView from its own thread.

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string>

#include "batch/iconsavedialog.h"
#include "batch/progressqueue.h"
#include "batch/progressview.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace qvl {

class ProgressDialog final : public QDialog, public iProgressView {
    Q_OBJECT

public:
    // A modal tool window owned by `owner` (may be null) that runs `impl`'s
    // batch; `impl` must outlive it.
    ProgressDialog(IconSaveDialog::Impl& impl, QWidget* owner);
    ~ProgressDialog() override;

    // iProgressView. On the dialog's thread each call acts at once. From
    // another thread the status, the log and the progress are queued and
    // shown together a few times a second (a batch of small files reports
    // thousands of lines a second: waiting for the window on each would
    // hold the batch to the window's pace), while the button's calls are
    // carried out on the dialog's thread, after everything queued before
    // them, and return once they have been: when the worker's last call
    // has returned, all it asked for is on the screen.
    void setStatusText(const std::wstring& text) override;
    void addLogLine(const std::wstring& text) override;
    void showLastLogLine() override;
    void setButtonText(const std::wstring& text) override;
    void enableButton() override;
    void disableButton() override;
    void setProgress(std::uint32_t reported, std::uint32_t requested) override;

    // The status as the worker gave it; the label may show a long path shortened.
    const QString& statusText() const noexcept { return statusText_; }
    QLabel* statusLabel() const noexcept { return status_; }
    QPushButton* button() const noexcept { return button_; }
    QListWidget* logList() const noexcept;
    QProgressBar* progressBar() const noexcept { return bar_; }
    // "12 of 500", and below it the time left once there is an estimate.
    QLabel* countLabel() const noexcept { return count_; }

public slots:
    // Escape and close requests must not end the dialog: only its button does.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void pressButton();
    void place();
    // From the worker: a change was recorded; `wake`: the first since the
    // last flush, which is to be scheduled.
    void scheduleFlush(bool wake);
    // On the dialog's thread: shows everything queued so far.
    void flush();
    void showStatus(const QString& text);
    void showProgress(std::uint32_t reported, std::uint32_t requested, double elapsed);
    bool onOwnThread() const;

    IconSaveDialog::Impl& impl_;
    QWidget* owner_;
    QLabel* status_ = nullptr;
    QString statusText_;
    QProgressBar* bar_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* button_ = nullptr;
    QTimer flushTimer_;
    ProgressQueue queue_;
    class LogList;
    LogList* log_ = nullptr;
    bool initialised_ = false;
    bool dragging_ = false;
    QPoint dragOffset_;
};

}  // namespace qvl
