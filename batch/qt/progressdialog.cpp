#include "batch/qt/progressdialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyleOptionViewItem>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <functional>

#include "foundation/centring.h"

namespace qvl {

// The log. Its lines are all one height, so it lays them out as uniform items
// (otherwise every append re-measures every line and a long batch slows to a
// crawl); the size they share is the last line's, so each new line carries
// the widest width so far, which is then the horizontal scroll range and
// never shrinks.
class ProgressDialog::LogList final : public QListWidget {
public:
    explicit LogList(QWidget* parent) : QListWidget(parent) {
        setUniformItemSizes(true);
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }

    void appendLine(const QString& text) {
        auto* item = new QListWidgetItem(text, this);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QSize natural = itemDelegate()->sizeHint(option, indexFromItem(item));
        extent_ = std::max(extent_, natural.width());
        item->setSizeHint(QSize(extent_, natural.height()));
    }

    void showLastLine() {
        const int count = this->count();
        if (count == 0) return;
        const QModelIndex last = model()->index(count - 1, 0);
        // Moves the caret only, as a list box's caret index does: no selection.
        selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
        scrollTo(last, QAbstractItemView::EnsureVisible);
    }

private:
    int extent_ = 0;
};

namespace {

// Reference layout, in dialog units.
constexpr QRect kDialog{0, 0, 311, 178};
constexpr QRect kStatus{14, 14, 281, 40};
constexpr QRect kButton{242, 64, 50, 14};
constexpr QRect kLog{14, 82, 283, 81};

// Carries `action` out on `context`'s thread and returns when it is done. The
// worker waits for each call, so its texts stay alive; a failure inside is
// dropped, as the batch does not look at what its dialog calls did.
void RunOnOwnThread(QObject* context, const std::function<void()>& action) {
    const auto guarded = [&action]() noexcept {
        try {
            action();
        } catch (...) {
        }
    };
    if (QThread::currentThread() == context->thread()) {
        guarded();
    } else {
        QMetaObject::invokeMethod(context, guarded, Qt::BlockingQueuedConnection);
    }
}

QString ToQString(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

ProgressDialog::ProgressDialog(IconSaveDialog::Impl& impl, QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), impl_(impl), owner_(owner) {
    setWindowTitle(QString());
    setModal(true);

    // Dialog units follow the dialog's font: a quarter of the average
    // character width across, an eighth of the line height down.
    const QFontMetrics metrics(font());
    const int unitX = std::max(1, metrics.averageCharWidth());
    const int unitY = std::max(1, metrics.height());
    const auto toPixels = [unitX, unitY](const QRect& units) {
        const auto across = [unitX](int v) { return (v * unitX + 2) / 4; };
        const auto down = [unitY](int v) { return (v * unitY + 4) / 8; };
        return QRect(across(units.x()), down(units.y()), across(units.width()), down(units.height()));
    };
    setFixedSize(toPixels(kDialog).size());

    // Tab order is creation order: the button first, as it takes the focus.
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("button"));
    button_->setGeometry(toPixels(kButton));
    button_->setDefault(true);
    connect(button_, &QPushButton::clicked, this, [this] { pressButton(); });

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setGeometry(toPixels(kStatus));
    status_->setTextFormat(Qt::PlainText);  // a path may hold '<'
    status_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    status_->setWordWrap(true);

    log_ = new LogList(this);
    log_->setObjectName(QStringLiteral("log"));
    log_->setGeometry(toPixels(kLog));
}

ProgressDialog::~ProgressDialog() = default;

QListWidget* ProgressDialog::logList() const noexcept { return log_; }

void ProgressDialog::setStatusText(const std::wstring& text) {
    RunOnOwnThread(this, [&] { status_->setText(ToQString(text)); });
}

void ProgressDialog::addLogLine(const std::wstring& text) {
    RunOnOwnThread(this, [&] { log_->appendLine(ToQString(text)); });
}

void ProgressDialog::showLastLogLine() {
    RunOnOwnThread(this, [&] { log_->showLastLine(); });
}

void ProgressDialog::setButtonText(const std::wstring& text) {
    RunOnOwnThread(this, [&] { button_->setText(ToQString(text)); });
}

void ProgressDialog::enableButton() {
    RunOnOwnThread(this, [&] { button_->setEnabled(true); });
}

void ProgressDialog::disableButton() {
    RunOnOwnThread(this, [&] { button_->setEnabled(false); });
}

void ProgressDialog::pressButton() {
    if (impl_.pressButton() == ButtonPress::Close) done(0);
}

// A close request reaches reject() too, and is refused with it.
void ProgressDialog::reject() {}

void ProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (initialised_ || event->spontaneous()) return;
    initialised_ = true;
    try {
        place();
        button_->setFocus(Qt::OtherFocusReason);
    } catch (...) {
        // Placing failed; the batch runs all the same.
    }
    impl_.attachView(*this);
}

void ProgressDialog::place() {
    const Qt::WindowStates notNormal = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    const QSize size = frameGeometry().size();
    QRect area;
    if (owner_ != nullptr && owner_->isVisible() && (owner_->windowState() & notNormal) == 0) {
        area = owner_->frameGeometry();
    } else {
        QScreen* screen = owner_ != nullptr ? owner_->screen() : this->screen();
        if (screen == nullptr) return;
        area = screen->availableGeometry();
    }
    const ScreenPoint at = CentredOn({area.left(), area.top(), area.width(), area.height()}, size.width(), size.height());
    move(at.x, at.y);
}

// Any point of the dialog outside its controls drags it. The window system
// moves it where it can (Wayland allows nothing else); elsewhere we follow
// the mouse ourselves.
void ProgressDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    event->accept();
    QWindow* window = windowHandle();
    if (window != nullptr && window->startSystemMove()) return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void ProgressDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    event->accept();
    move(event->globalPosition().toPoint() - dragOffset_);
}

void ProgressDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

}  // namespace qvl
