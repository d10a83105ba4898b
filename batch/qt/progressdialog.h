#pragma once
// The progress dialog of a batch in Qt Widgets: a status text, one button
// that first cancels and later closes, and the log. The worker drives it
// through iProgressView from its own thread.

#include <QDialog>
#include <QPoint>
#include <string>

#include "batch/iconsavedialog.h"
#include "batch/progressview.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace qvl {

class ProgressDialog final : public QDialog, public iProgressView {
    Q_OBJECT

public:
    // A modal tool window owned by `owner` (may be null) that runs `impl`'s
    // batch; `impl` must outlive it.
    ProgressDialog(IconSaveDialog::Impl& impl, QWidget* owner);
    ~ProgressDialog() override;

    // iProgressView. From another thread each call is carried out on the
    // dialog's thread and returns once it has been; on that thread it acts
    // at once.
    void setStatusText(const std::wstring& text) override;
    void addLogLine(const std::wstring& text) override;
    void showLastLogLine() override;
    void setButtonText(const std::wstring& text) override;
    void enableButton() override;
    void disableButton() override;

    QLabel* statusLabel() const noexcept { return status_; }
    QPushButton* button() const noexcept { return button_; }
    QListWidget* logList() const noexcept;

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

    IconSaveDialog::Impl& impl_;
    QWidget* owner_;
    QLabel* status_ = nullptr;
    QPushButton* button_ = nullptr;
    class LogList;
    LogList* log_ = nullptr;
    bool initialised_ = false;
    bool dragging_ = false;
    QPoint dragOffset_;
};

}  // namespace qvl
