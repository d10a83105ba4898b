#include "batch/qt/progressdialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include "batch/progresstext.h"
#include "batch/qt/fittedlines.h"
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

    void appendLines(const QStringList& lines) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.features |= QStyleOptionViewItem::HasDisplay;
        for (const QString& text : lines) {
            // What the item delegate would measure, without an item to ask it of.
            option.text = text;
            const QSize natural = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
            extent_ = std::max(extent_, natural.width());
            auto* item = new QListWidgetItem(text);
            item->setSizeHint(QSize(extent_, natural.height()));
            addItem(item);
        }
    }

    void showLastLine() {
        const int count = this->count();
        if (count == 0) return;
        following_ = true;
        const QModelIndex last = model()->index(count - 1, 0);
        // Moves the caret only, as a list box's caret index does: no selection.
        selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
        scrollTo(last, QAbstractItemView::EnsureVisible);
    }

    // Once its last line has been shown, the log keeps to its end as lines
    // come (the batch's closing line comes after the last call to show it)
    // and as its scroll bars come and go, until someone scrolls away.
    bool keepsToItsEnd() const {
        const QScrollBar* bar = verticalScrollBar();
        return following_ && bar->value() >= bar->maximum();
    }

protected:
    void updateGeometries() override {
        const bool atEnd = keepsToItsEnd();
        QListWidget::updateGeometries();
        if (atEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }

private:
    int extent_ = 0;
    bool following_ = false;
};

namespace {

// Reference layout, in dialog units.
constexpr QRect kDialog{0, 0, 311, 178};
constexpr QRect kStatus{14, 14, 281, 40};
constexpr QRect kButton{242, 64, 50, 14};
constexpr QRect kLog{14, 82, 283, 81};
// Beside the button: the bar, and the count with the time left below it.
constexpr QRect kBar{14, 66, 150, 10};
constexpr QRect kCount{170, 62, 68, 18};

// How often the worker's queued changes are shown.
constexpr int kFlushMilliseconds = 30;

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
    // Lines too wide are shortened or broken by FittedLines.
    status_->setWordWrap(false);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setGeometry(toPixels(kBar));
    bar_->setRange(0, 1);
    bar_->setValue(0);
    bar_->setTextVisible(false);  // the count beside it says it

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    count_->setGeometry(toPixels(kCount));
    count_->setTextFormat(Qt::PlainText);
    count_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushMilliseconds);
    connect(&flushTimer_, &QTimer::timeout, this, [this] { flush(); });

    log_ = new LogList(this);
    log_->setObjectName(QStringLiteral("log"));
    log_->setGeometry(toPixels(kLog));
}

ProgressDialog::~ProgressDialog() = default;

QListWidget* ProgressDialog::logList() const noexcept { return log_; }

bool ProgressDialog::onOwnThread() const { return QThread::currentThread() == thread(); }

void ProgressDialog::scheduleFlush(bool wake) {
    // One posted call starts the timer; what comes meanwhile joins that flush.
    if (wake)
        QMetaObject::invokeMethod(
            this, [this] { if (!flushTimer_.isActive()) flushTimer_.start(); }, Qt::QueuedConnection);
}

void ProgressDialog::flush() {
    ProgressQueue::Progress progress;
    ProgressQueue::Changes p = queue_.take(&progress);
    flushTimer_.stop();
    const bool keepToEnd = log_->keepsToItsEnd();
    if (!p.lines.empty()) {
        QStringList lines;
        lines.reserve(static_cast<qsizetype>(p.lines.size()));
        for (const std::wstring& line : p.lines) lines << ToQString(line);
        log_->appendLines(lines);
    }
    if (p.status) showStatus(ToQString(*p.status));
    if (p.progressed) showProgress(progress.reported, progress.requested, progress.elapsed);
    if (p.showLast || (keepToEnd && !p.lines.empty())) log_->showLastLine();
}

void ProgressDialog::showStatus(const QString& text) {
    statusText_ = text;
    const QString shown = FittedLines(text, status_->fontMetrics(), status_->contentsRect().width());
    status_->setText(shown);
    // Whoever hovers over a shortened path can read it whole.
    status_->setToolTip(shown == text ? QString() : text);
}

void ProgressDialog::showProgress(std::uint32_t reported, std::uint32_t requested, double elapsed) {
    constexpr auto kMost = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    bar_->setRange(0, static_cast<int>(std::clamp(requested, 1u, kMost)));
    bar_->setValue(static_cast<int>(std::min(reported, kMost)));
    QString text = ToQString(ProgressCountText(reported, requested));
    const std::wstring left = TimeLeftText(elapsed, reported, requested);
    if (!left.empty()) text += QLatin1Char('\n') + ToQString(left);
    count_->setText(text);
}

void ProgressDialog::setStatusText(const std::wstring& text) {
    if (!onOwnThread()) return scheduleFlush(queue_.setStatus(text));
    flush();
    showStatus(ToQString(text));
}

void ProgressDialog::addLogLine(const std::wstring& text) {
    if (!onOwnThread()) return scheduleFlush(queue_.addLine(text));
    flush();
    const bool keepToEnd = log_->keepsToItsEnd();
    log_->appendLines({ToQString(text)});
    if (keepToEnd) log_->showLastLine();
}

void ProgressDialog::showLastLogLine() {
    if (!onOwnThread()) return scheduleFlush(queue_.showLast());
    flush();
    log_->showLastLine();
}

void ProgressDialog::setProgress(std::uint32_t reported, std::uint32_t requested) {
    const bool wake = queue_.setProgress(reported, requested);
    // On the dialog's own thread the flush shows it at once.
    if (!onOwnThread()) return scheduleFlush(wake);
    flush();
}

void ProgressDialog::setButtonText(const std::wstring& text) {
    RunOnOwnThread(this, [&] {
        flush();
        button_->setText(ToQString(text));
    });
}

void ProgressDialog::enableButton() {
    RunOnOwnThread(this, [&] {
        flush();
        button_->setEnabled(true);
        // The batch is over: someone at another window, here or in another
        // program, is told.
        if (impl_.buttonMode == ButtonMode::Close && !isActiveWindow())
            QApplication::alert(owner_ != nullptr ? owner_->window() : this);
    });
}

void ProgressDialog::disableButton() {
    RunOnOwnThread(this, [&] {
        flush();
        button_->setEnabled(false);
    });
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
