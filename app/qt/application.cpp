#include "app/qt/application.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QMargins>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QWindow>

#include "foundation/centring.h"
#include "app/core/menucommands.h"
#include "app/core/placement.h"
#include "app/core/settingsfolder.h"
#include "app/core/texts.h"
#include "app/qt/singleinstance.h"
#include "batch/iconsavedialog.h"
#include "batch/progresstext.h"
#include "batch/qt/fittedlines.h"
#include "batch/qt/progressdialog.h"
#include "engine/conversionsettings.h"
#include "engine/imaging/imaging.h"
#include "foundation/failure.h"
#include "intake/filter.h"
#include "intake/handover.h"
#include "intake/queue.h"
#include "intake/qt/droptarget.h"

namespace qvl {
namespace {

QString Text(const wchar_t* text) { return QString::fromWCharArray(text); }

constexpr char kIconResource[] = ":/quorvel/quorvel.png";

// The platform's show states, as the placement record stores them.
constexpr std::uint32_t kShowNormal = 1;
constexpr std::uint32_t kShowMinimized = 2;
constexpr std::uint32_t kShowMaximized = 3;

// The stored normal rectangle as x, y, width, height; false when it has no
// area or does not fit Qt's int geometry.
bool StoredGeometry(const WindowRect& r, QRect& geometry) {
    const std::int64_t width = std::int64_t{r.right} - r.left;
    const std::int64_t height = std::int64_t{r.bottom} - r.top;
    if (width <= 0 || height <= 0) return false;
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) return false;
    geometry = QRect(r.left, r.top, static_cast<int>(width), static_cast<int>(height));
    return true;
}

// The record's rectangle is the window as Qt places it, its frame left out
// (what QWidget::geometry says, and what onClose saves); the frame's margins
// round it (`sign` 1) make the rectangle the screens are checked against,
// and are taken off again (-1). 64-bit, then clamped: a record may hold any
// 32-bit values.
WindowRect WithFrame(const WindowRect& r, const QMargins& m, int sign) {
    const auto at = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    };
    return {at(std::int64_t{r.left} - sign * m.left()), at(std::int64_t{r.top} - sign * m.top()),
            at(std::int64_t{r.right} + sign * m.right()), at(std::int64_t{r.bottom} + sign * m.bottom())};
}

// The screens' work areas (their space less panels and docks), the primary one first.
std::vector<WindowRect> WorkAreas() {
    std::vector<WindowRect> areas;
    const auto add = [&areas](const QScreen* screen) {
        const QRect a = screen->availableGeometry();
        areas.push_back({a.left(), a.top(), a.left() + a.width(), a.top() + a.height()});
    };
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) add(primary);
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != primary) add(screen);
    return areas;
}

// Where the stored rectangle goes on the screens there are now, with the
// frame `margins` round it and its title bar their top; false as for
// StoredGeometry.
bool RestoredGeometry(const WindowRect& stored, const QMargins& margins, QRect& geometry) {
    QRect unused;
    if (!StoredGeometry(stored, unused)) return false;
    const WindowRect placed = PlaceOnScreens(WithFrame(stored, margins, 1), WorkAreas(), margins.top());
    return StoredGeometry(WithFrame(placed, margins, -1), geometry);
}

// How the hint is laid out on the page, when painted and when measured.
constexpr int kHintFlags = Qt::AlignCenter | Qt::TextWordWrap;

// The smallest page that shows the hint whole in `metrics`' font.
QSize HintMinimum(const QFontMetrics& metrics, const QString& hint) {
    const QSize whole = metrics.size(0, hint);
    const ClientSize least = LeastHintPage(whole.width(), whole.height(), metrics.height(), [&](int width) {
        return metrics.boundingRect(0, 0, width, 0, kHintFlags, hint).height();
    });
    return {least.width, least.height};
}

// The desktop's configuration folder, unless the current folder holds the
// files already.
std::wstring SettingsFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return ChooseSettingsFolder((config + QStringLiteral("/quorvel")).toStdWString());
}

// The folder and any of its parents that are missing, private to the user
// as the desktop's rules ask of folders made for configuration files.
void MakeFolder(const QString& path) {
    if (path.isEmpty() || QFileInfo(path).isDir()) return;
    MakeFolder(QFileInfo(path).path());
    QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

class MainWindow;

class Application::Impl {
public:
    Impl() = default;
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void setup();
    void createWindow();
    void createMenus();
    void placeWindow();
    // Once the window is on the screen with its frame, which the window
    // manager adds only then: the stored place checked again with that frame.
    void onFrameKnown();

    // The drop target's predicate and handler.
    bool canAcceptFiles(const FileList& files) const;
    void onFilesDropped(const FileList& files);
    // A drop, the command line or another start hands a list in: it joins
    // the intake queue and the call returns at once; false when it could
    // not be queued.
    bool handOver(const FileList& files);
    // From the event loop: runs each waiting list as one batch with the
    // settings of that moment, the window taking no drop meanwhile; a list
    // with a refused name shows the error box naming it instead.
    void drainIntake();
    void runBatch(const FileList& files, const ConversionSettings& snapshot);
    // The batch's dialog, if one is up, says how many lists wait behind it.
    void showQueue();
    // The program's name, and how many lists wait, as the dialog's caption.
    void nameDialog(QWidget& dialog);
    // The file chooser; what is chosen goes in as a drop.
    void openImages();
    // The error box naming the refused files of a list.
    void showRefused(const FileList& refused);
    // Whether a drag the window would take hovers over it.
    void setDragHover(bool hovering);

    // Paints the hint into the client area; lets nothing escape.
    void onRender(QWidget& view);
    void showContextMenu(const QPoint& globalPosition);
    // The menu asked for from the keyboard: centred on the client area.
    void showKeyboardMenu();
    void onCommand(int id);
    void updateMenuChecks();
    void showAbout();
    // Whether the window may close now; when it may, placement and settings
    // have been written.
    bool onClose();

    QIcon icon;
    float dpiScaleX = 1.0f;
    float dpiScaleY = 1.0f;
    ConversionSettings settings;
    // Where settings.ini and quorvel.ini are read and written.
    std::wstring settingsFolder = profile::kCurrentFolder;
    ImagingFactory imagingFactory;
    std::unique_ptr<DropTarget> dropTarget;
    QString hintText;
    // The rectangle of quorvel.ini restored, and the frame it was placed with.
    std::optional<WindowRect> restored;
    QMargins restoredFrame;
    QMenu* contextMenu = nullptr;  // owned by the window
    // The folder the chooser opened last; empty: the current one.
    QString openFolder;
    bool dragHover = false;
    IntakeQueue intake;
    // What later starts ask; cut when the Application goes.
    QMetaObject::Connection activationAnswer;
    QPointer<SingleInstance> instance;  // whose receiver this is
    std::unique_ptr<MainWindow> window;
};

// The client area: the hint, and the context menu on the right button's
// release. Its context-menu events go on to the main window.
class HintView final : public QWidget {
public:
    explicit HintView(Application::Impl& impl) : impl_(impl) {
        setObjectName(QStringLiteral("hintView"));
        // onRender covers every pixel, so nothing is erased first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Painted and measured in this font.
        QFont hint(Text(texts::kHintFont));
        hint.setPixelSize(static_cast<int>(texts::kHintFontSize));
        setFont(hint);
    }

protected:
    void paintEvent(QPaintEvent*) override { impl_.onRender(*this); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton) {
            impl_.showContextMenu(event->globalPosition().toPoint());
            event->accept();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    Application::Impl& impl_;
};

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(Application::Impl& impl) : impl_(impl) { setObjectName(QStringLiteral("mainWindow")); }

protected:
    // The menu key arrives as a keyboard context-menu event (the platform
    // makes it). One from the mouse is left alone: the button's release has
    // opened, or will open, the menu at the pointer.
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (event->reason() != QContextMenuEvent::Keyboard) {
            event->ignore();
            return;
        }
        impl_.showKeyboardMenu();
        event->accept();
    }
    // Shift+F10, which no platform here turns into a context-menu event.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
            impl_.showKeyboardMenu();
            event->accept();
            return;
        }
        QMainWindow::keyPressEvent(event);
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (impl_.dropTarget) impl_.dropTarget->dragEnter(event);
        impl_.setDragHover(event->isAccepted());
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (impl_.dropTarget) impl_.dropTarget->dragMove(event);
        impl_.setDragHover(event->isAccepted());
    }
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        impl_.setDragHover(false);
        QMainWindow::dragLeaveEvent(event);
    }
    void dropEvent(QDropEvent* event) override {
        impl_.setDragHover(false);
        if (impl_.dropTarget) impl_.dropTarget->drop(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (impl_.onClose())
            event->accept();
        else
            event->ignore();
    }
    // A batch's dialog is named when it is polished, just before it is
    // first shown: the window manager never sees it without a caption.
    void childEvent(QChildEvent* event) override {
        QMainWindow::childEvent(event);
        if (!event->polished()) return;
        if (auto* dialog = qobject_cast<ProgressDialog*>(event->child())) impl_.nameDialog(*dialog);
    }
    // Watches the platform window until its first exposure.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched == windowHandle()) {
            watched->removeEventFilter(this);
            impl_.onFrameKnown();
        }
        return QMainWindow::eventFilter(watched, event);
    }

private:
    Application::Impl& impl_;
};

Application::Impl::~Impl() {
    // The window calls back into this object: it goes first.
    window.reset();
}

void Application::Impl::setup() {
    QVL_FUNCTION("qvl::Application::Impl::setup");
    QVL_CHECK(CreateImagingFactory(imagingFactory));
    if (!imagingFactory) QVL_THROW(status::pointer);

    icon = QIcon(QString::fromLatin1(kIconResource));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dpiScaleX = static_cast<float>(screen->logicalDotsPerInchX() / 96.0);
        dpiScaleY = static_cast<float>(screen->logicalDotsPerInchY() / 96.0);
    }

    hintText = Text(texts::kHint);

    createWindow();
    if (restored) window->windowHandle()->installEventFilter(window.get());
    // Always the normal state, whatever state the window was closed in.
    window->showNormal();
}

void Application::Impl::createWindow() {
    window = std::make_unique<MainWindow>(*this);
    window->setWindowTitle(Text(texts::kTitle));
    window->setWindowIcon(icon);
    auto* view = new HintView(*this);
    window->setCentralWidget(view);
    // The layout passes this on as the window's own minimum, menu bar included.
    view->setMinimumSize(HintMinimum(QFontMetrics(view->font(), view), hintText));

    settingsFolder = SettingsFolder();
    settings.load(settingsFolder);
    createMenus();
    placeWindow();

    dropTarget = std::make_unique<DropTarget>(
        tDelegate<bool, const FileList&>(static_cast<const Impl*>(this), &Impl::canAcceptFiles),
        tDelegate<void, const FileList&>(this, &Impl::onFilesDropped));
    window->setAcceptDrops(true);
}

void Application::Impl::placeWindow() {
    // With its platform window made, the window knows its frame where the
    // platform can tell before showing, and places as asked.
    window->winId();

    // Onto a screen there is now (the one it was on may be gone, or
    // smaller); the file keeps it as stored until the window closes.
    WindowPlacement placement;
    QRect stored;
    const QMargins frame = window->windowHandle()->frameMargins();
    if (LoadWindowPlacement(placement, settingsFolder) && RestoredGeometry(placement.normal, frame, stored)) {
        restored = placement.normal;
        restoredFrame = frame;
        window->setGeometry(stored);
        return;
    }

    // The client area below the menu bar gets the default size; the window
    // is centred on the primary screen by its whole size.
    const ClientSize client = DefaultClientSize(dpiScaleX, dpiScaleY);
    QMenuBar* bar = window->menuBar();
    int barHeight = bar->heightForWidth(client.width);
    if (barHeight < 0) barHeight = bar->sizeHint().height();
    window->resize(client.width, client.height + barHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        QSize outer = window->size();
        if (const QWindow* handle = window->windowHandle()) outer = outer.grownBy(handle->frameMargins());
        const ScreenPoint at =
            CentredOn({area.x(), area.y(), area.width(), area.height()}, outer.width(), outer.height());
        window->move(at.x, at.y);
    }
}

void Application::Impl::onFrameKnown() {
    const QMargins frame = window->windowHandle()->frameMargins();
    QRect placed;
    if (!restored || frame == restoredFrame || !RestoredGeometry(*restored, frame, placed)) return;
    restoredFrame = frame;
    if (placed != window->geometry()) window->setGeometry(placed);
}

void Application::Impl::createMenus() {
    MainWindow* owner = window.get();

    QMenu* help = window->menuBar()->addMenu(Text(texts::kHelpMenu));
    QAction* about = help->addAction(Text(texts::kAboutItem));
    about->setData(menu::kAbout);
    QObject::connect(about, &QAction::triggered, owner, [this] { showAbout(); });

    contextMenu = new QMenu(owner);
    contextMenu->setObjectName(QStringLiteral("contextMenu"));
    // Each radio group is drawn as radio items; none is checked for a value
    // outside the group.
    QActionGroup* radios = nullptr;
    for (const ContextMenuItem& item : ContextMenuItems()) {
        if (item.id == 0) {
            contextMenu->addSeparator();
            radios = nullptr;
            continue;
        }
        QAction* action = contextMenu->addAction(QString::fromStdWString(item.text));
        if (item.id == menu::kOpenImages) {
            action->setShortcut(QKeySequence::Open);
            // Its shortcut works in the window, with the menu closed.
            owner->addAction(action);
            QObject::connect(action, &QAction::triggered, owner, [this] { openImages(); });
            continue;
        }
        action->setCheckable(true);
        action->setData(item.id);
        if (item.radio) {
            if (radios == nullptr) {
                radios = new QActionGroup(contextMenu);
                radios->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
            }
            radios->addAction(action);
        }
        QObject::connect(action, &QAction::triggered, owner, [this, id = item.id] { onCommand(id); });
    }
    QObject::connect(contextMenu, &QMenu::aboutToShow, owner, [this] { updateMenuChecks(); });
    updateMenuChecks();
}

void Application::Impl::updateMenuChecks() {
    if (contextMenu == nullptr) return;
    for (QAction* action : contextMenu->actions()) {
        if (action->isSeparator() || !action->isCheckable()) continue;
        action->setChecked(IsMenuItemChecked(action->data().toInt(), settings));
    }
}

void Application::Impl::onCommand(int id) {
    ApplyMenuCommand(id, settings);
    // Qt has already flipped the triggered item on its own; the settings
    // decide every mark, so an item chosen twice stays as they say.
    updateMenuChecks();
}

void Application::Impl::showContextMenu(const QPoint& globalPosition) {
    if (contextMenu == nullptr) return;
    contextMenu->popup(globalPosition);
}

void Application::Impl::showKeyboardMenu() {
    if (contextMenu == nullptr) return;
    const QWidget* view = window->centralWidget();
    const QSize size = contextMenu->sizeHint();
    contextMenu->popup(view->mapToGlobal(view->rect().center()) - QPoint(size.width() / 2, size.height() / 2));
}

void Application::Impl::showAbout() {
    QMessageBox box(QMessageBox::NoIcon, Text(texts::kAboutCaption), Text(texts::kAboutText),
                    QMessageBox::Ok, window.get());
    const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    box.setIconPixmap(icon.pixmap(size, size));
    box.exec();
}

void Application::Impl::onRender(QWidget& view) {
    try {
        QPainter painter(&view);
        const QRect page = view.rect();
        // The palette's colours for text on a page: white and black by
        // default, a dark or high-contrast theme's own otherwise.
        painter.fillRect(page, view.palette().color(QPalette::Base));
        painter.setPen(view.palette().color(QPalette::Text));
        painter.setFont(view.font());
        // Centred both ways as one block, each line centred; a line too wide
        // for the window breaks at a word boundary.
        painter.drawText(page, kHintFlags, hintText);
        if (dragHover) {
            // A drop here would be taken: the page is framed in the
            // selection colour until the drag leaves or drops.
            const int width = std::max(2, view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) * 2);
            painter.setPen(QPen(view.palette().color(QPalette::Highlight), width));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(page.adjusted(width / 2, width / 2, -(width + 1) / 2, -(width + 1) / 2));
        }
    } catch (...) {
        // A failed paint shows nothing new; the next paint request tries again.
    }
}

bool Application::Impl::canAcceptFiles(const FileList& files) const { return CanAcceptFiles(files); }

void Application::Impl::onFilesDropped(const FileList& files) {
    // No second drop until this one's batch is over.
    window->setAcceptDrops(false);
    handOver(files);
}

bool Application::Impl::handOver(const FileList& files) {
    bool taken = false, queued = true;
    try {
        // The batch runs after the drop event (or the socket's read) has
        // returned, so whoever handed the files in is not held meanwhile.
        const bool schedule = intake.push(files);
        taken = true;
        showQueue();
        if (schedule) queued = QMetaObject::invokeMethod(window.get(), [this] { drainIntake(); }, Qt::QueuedConnection);
    } catch (...) {
        queued = false;
    }
    if (!queued && !intake.busy()) window->setAcceptDrops(true);
    return taken;
}

void Application::Impl::drainIntake() {
    intake.drain([this](const FileList& files) {
        window->setAcceptDrops(false);
        if (const FileList refused = RefusedFiles(files); !refused.empty())
            showRefused(refused);
        else
            runBatch(files, settings);
    });
    // A drain reached from inside a batch's loop leaves drops to that batch's end.
    if (!intake.busy()) window->setAcceptDrops(true);
}

void Application::Impl::runBatch(const FileList& files, const ConversionSettings& snapshot) {
    try {
        IconSaveDialog dialog;
        IconSaveDialog::Impl& batch = dialog.impl();
        // The dialog, owned by the window, is named as it is polished (MainWindow::childEvent).
        batch.prepare(imagingFactory, files, snapshot, static_cast<QWidget*>(window.get()));
        batch.exec();
    } catch (...) {
        // A batch that could not start reports nothing; the window goes on.
    }
}

void Application::Impl::showQueue() {
    if (auto* dialog = window->findChild<ProgressDialog*>()) nameDialog(*dialog);
}

void Application::Impl::nameDialog(QWidget& dialog) {
    dialog.setWindowTitle(QString::fromStdWString(ProgressCaption(texts::kTitle, intake.waiting())));
}

void Application::Impl::openImages() {
    try {
        const QString filters = Text(texts::kImagesFilter) + QStringLiteral(" (") +
                                QString::fromStdWString(texts::ImagePatterns(L" ")) + QStringLiteral(");;") +
                                Text(texts::kAllFilesFilter) + QStringLiteral(" (*)");
        QString caption = Text(texts::kOpenImagesItem);
        caption.remove(QChar(0x2026));
        const QStringList chosen = QFileDialog::getOpenFileNames(window.get(), caption, openFolder, filters);
        if (chosen.isEmpty()) return;
        openFolder = QFileInfo(chosen.front()).absolutePath();
        FileList files;
        files.reserve(static_cast<std::size_t>(chosen.size()));
        for (const QString& name : chosen) files.push_back(name.toStdWString());
        onFilesDropped(files);
    } catch (...) {
        // Nothing was handed in; the window goes on.
    }
}

void Application::Impl::showRefused(const FileList& refused) {
    QMessageBox box(QMessageBox::Critical, Text(texts::kErrorCaption),
                    QString::fromStdWString(texts::RefusedFilesMessage(refused)), QMessageBox::Ok, window.get());
    box.setTextFormat(Qt::PlainText);  // a name may hold '<'
    // A name longer than the screen is wide keeps its file name and loses
    // the middle of its folders, so the box and its button stay on the screen.
    if (const QScreen* screen = window->screen()) {
        const int most = screen->availableGeometry().width() * 3 / 4;
        box.setText(FittedLines(box.text(), box.fontMetrics(), most));
    }
    box.exec();
}

void Application::Impl::setDragHover(bool hovering) {
    if (dragHover == hovering) return;
    dragHover = hovering;
    if (QWidget* view = window->centralWidget()) view->update();
}

bool Application::Impl::onClose() {
    // The progress dialog is modal; a close that still gets here (from the
    // program) waits until the batch is over.
    if (intake.busy()) return false;

    WindowPlacement placement;
    placement.showCmd = window->isMinimized()   ? kShowMinimized
                        : window->isMaximized() ? kShowMaximized
                                                : kShowNormal;
    QRect normal = window->normalGeometry();
    if (!normal.isValid()) normal = window->geometry();
    placement.normal = {normal.left(), normal.top(), normal.left() + normal.width(),
                        normal.top() + normal.height()};
    // The configuration folder is made on the first save.
    MakeFolder(QString::fromStdWString(settingsFolder));
    SaveWindowPlacement(placement, settingsFolder);
    settings.save(settingsFolder);
    return true;
}

Application::Application() : impl_(std::make_unique<Impl>()) {}

Application::~Application() {
    QObject::disconnect(impl_->activationAnswer);
    if (impl_->instance) impl_->instance->setReceiver({});
}

void Application::setup() { impl_->setup(); }

int Application::run(const FileList& files) {
    try {
        impl_->setup();
        if (!files.empty()) impl_->handOver(files);
    } catch (const std::exception& e) {
        // A window that was already made is closed first, so what it holds is saved.
        if (impl_->window) impl_->window->close();
        QMessageBox::critical(nullptr, Text(texts::kErrorCaption), QString::fromLocal8Bit(e.what()));
        return -1;
    }
    return QApplication::exec();
}

void Application::activate() {
    MainWindow* window = impl_->window.get();
    if (window == nullptr) return;
    // Showing and raising leave a minimised window minimised. Only that
    // state is taken away: a window minimised while maximised comes back
    // maximised.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

bool Application::handOver(const FileList& files) { return impl_->handOver(files); }

void Application::answerLaterStarts(SingleInstance& instance) {
    impl_->activationAnswer =
        QObject::connect(&instance, &SingleInstance::activationRequested, &instance, [this] { activate(); });
    impl_->instance = &instance;
    instance.setReceiver([this](const FileList& files) { return handOver(files); });
}

QWidget* Application::mainWindow() const noexcept { return impl_->window.get(); }

}  // namespace qvl
