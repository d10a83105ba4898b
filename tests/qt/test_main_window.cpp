// The Qt main window on the offscreen platform: menus and their check marks,
// drag answers, a real batch through a drop, placement and settings between
// runs and the folder they are kept in, the painted hint, one instance per
// user with real processes, and the program's command line and its start
// without a display.

#include <QtTest>

#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "app/core/placement.h"
#include "app/core/texts.h"
#include "app/qt/application.h"
#include "app/qt/singleinstance.h"
#include "engine/conversionsettings.h"
#include "intake/filter.h"
#include "intake/qt/droptarget.h"

namespace {

// Runs the application inside the test process and checks it from outside: by the menu's check
// marks, the INI and icon files left on disk, the pixels of the grabbed view, and the answers to
// drag events sent by hand. init() gives a test its own current folder, home and configuration
// folder before Open() builds the application, so INI files a test needs must be written before
// Open() is called. A batch runs from the event loop after the drop event has returned, so
// DialogCloser closes its dialog from a timer while the QTRY macros keep events running. The tests
// of start-up, the command line and the single instance launch the built programs named by QVL_APP
// and QVL_CLI, with an environment made for them.
QString Text(const wchar_t* text) { return QString::fromWCharArray(text); }

// The main window with the parts the tests reach for.
struct Window {
    // The raw pointers below are looked up through this application, so they are good only while
    // it lives. Letting the Window go out of scope drops the application without a close, which
    // the tests use to stand for a killed program.
    std::unique_ptr<qvl::Application> app;
    QMainWindow* main = nullptr;
    QWidget* view = nullptr;
    QMenu* contextMenu = nullptr;

    // The match is on the exact text: "24x24" finds an item, "24" gives null. Several tests use
    // the result without checking it, so a text passed here has to be one the menu really holds.
    QAction* item(const QString& text) const {
        for (QAction* a : contextMenu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    // The checked context-menu items, in menu order, joined by ", ".
    QString checked() const {
        QStringList names;
        // Separators are never checked, so they drop out without a test of their own. With 24x24,
        // Fant, PNG entries and Stretch checked the result is "24x24, Fant, PNG entries, Stretch".
        for (QAction* a : contextMenu->actions())
            if (a->isChecked()) names << a->text();
        return names.join(QStringLiteral(", "));
    }
};

// Reports failure by returning null because QVERIFY and QCOMPARE return without a value and so
// cannot be used in a function that returns one; callers write QVERIFY(w) right after. The files
// and environment variables a test depends on must be in place first, since the marks are expected
// to reflect them as soon as this returns.
std::unique_ptr<Window> Open() {
    auto w = std::make_unique<Window>();
    w->app = std::make_unique<qvl::Application>();
    w->app->setup();
    w->main = qobject_cast<QMainWindow*>(w->app->mainWindow());
    if (w->main == nullptr) return nullptr;
    w->view = w->main->centralWidget();
    // Found by object name, so renaming the menu object in the window makes Open() fail here and
    // with it the tests that use it.
    w->contextMenu = w->main->findChild<QMenu*>(QStringLiteral("contextMenu"));
    if (w->view == nullptr || w->contextMenu == nullptr) return nullptr;
    // Runs events until the window is shown or the wait times out. Sizes, grabs and mouse events
    // in the tests rely on a window that has been laid out.
    if (!QTest::qWaitForWindowExposed(w->main)) return nullptr;
    return w;
}

// A context-menu item chosen, and the marks the menu shows after it.
struct MenuStep {
    // Read as Latin-1 in ChooseInTurn(), so it can hold the size and mode names but not "Open
    // images…", whose ellipsis lies outside Latin-1.
    const char* item;
    const char* checked;
};

// Chooses each step's item in turn and compares the marks; the test has
// failed when it returns early.
void ChooseInTurn(const Window& w, std::span<const MenuStep> steps) {
    // A failed check here returns from this helper alone, and the calling test would carry on.
    // Callers therefore look at QTest::currentTestFailed() afterwards.
    for (const MenuStep& step : steps) {
        QAction* action = w.item(QString::fromLatin1(step.item));
        QVERIFY2(action != nullptr, step.item);
        // An item that does something instead of marking, such as the one that opens images, would
        // leave the marks as they were and make the comparison below meaningless.
        QVERIFY(action->isCheckable());
        // trigger() calls the connected handlers before it returns, so the marks can be compared
        // at once without running the event loop.
        action->trigger();
        QCOMPARE(w.checked(), QString::fromLatin1(step.checked));
    }
}

// A failure marks the test as failed but returns from this helper only. The file is flushed and
// closed when f goes out of scope, so the bytes are on disk before the caller's next statement.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A missing file and an empty one both give an empty array. Comparing against non-empty bytes
// catches either, while a test that a file is absent needs QFile::exists(). The file is not opened
// as text, so "\r\n" comes back unchanged.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The strings are parsed as URLs, so a bare path would have no file scheme and would not count as
// a local file; pass paths through FileUrl(). An empty list still sets the URL format on the data,
// which is how the "empty url list" row differs from plain text.
std::unique_ptr<QMimeData> Urls(const QStringList& urls) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> list;
    for (const QString& u : urls) list << QUrl(u);
    data->setUrls(list);
    return data;
}

QString FileUrl(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

// An icon file's entries: size (0 standing for 256), the PNG it holds, or
// the bytes of a DIB entry.
struct IconEntry {
    int size = 0;
    // ReadIcon() fills either image or dib, depending on how the entry's data begins; the other
    // one stays null or empty.
    QImage image;
    QByteArray dib;
};

// Reads the icon's directory: a 6-byte header, then 16 bytes per entry with the data's length at
// +8 and its offset at +12. A file that is missing, too short or not understood gives an empty
// vector, so callers compare the entry count before they index.
std::vector<IconEntry> ReadIcon(const QString& path) {
    const QByteArray bytes = ReadFile(path);
    std::vector<IconEntry> entries;
    if (bytes.size() < 6) return entries;
    // The cast through unsigned char keeps high bytes positive. Where char is signed, 0x89 would
    // otherwise widen to 0xFFFFFF89 and spoil the sums built from it.
    const auto u8 = [&](qsizetype at) { return static_cast<quint32>(static_cast<unsigned char>(bytes[at])); };
    const auto u16 = [&](qsizetype at) { return u8(at) | (u8(at + 1) << 8); };
    // The format is little-endian: the bytes 10 01 00 00 give 0x10 + 0x01 * 256 = 272.
    const auto u32 = [&](qsizetype at) { return u16(at) | (u16(at + 2) << 16); };
    // An icon file starts with a reserved 0 and type 1; a cursor file has type 2 and is turned
    // away here.
    if (u16(0) != 0 || u16(2) != 1) return entries;
    const quint32 count = u16(4);
    for (quint32 i = 0; i < count; ++i) {
        // Entry 0 starts at byte 6 and entry 1 at byte 22, so a file with two entries has its
        // image data from byte 38 on.
        const qsizetype at = 6 + 16 * static_cast<qsizetype>(i);
        // Returns an empty vector and not the entries read so far, so a truncated file cannot pass
        // for a shorter valid one.
        if (at + 16 > bytes.size()) return {};
        const quint32 length = u32(at + 8), offset = u32(at + 12);
        if (offset + length > static_cast<quint32>(bytes.size())) return {};
        const QByteArray data = bytes.mid(offset, length);
        // The hex escape ends at the P, which is not a hex digit, so this is the byte 0x89
        // followed by "PNG", the start of the PNG signature.
        if (data.startsWith("\x89PNG"))
            entries.push_back({static_cast<int>(u8(at)), QImage::fromData(data, "PNG"), {}});
        else if (data.startsWith(QByteArray("\x28\0\0\0", 4)))
            entries.push_back({static_cast<int>(u8(at)), {}, data});
        else
            return {};
    }
    return entries;
}

// Whether any pixel of `image` is neither black nor white: what a smoothing
// scaler makes of a black-and-white checkerboard, and nearest neighbor never does.
bool HasGrey(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // pixel() returns alpha as well, and qRgb() sets it to 255, so a transparent pixel
            // would count as grey. Callers convert to Format_RGB32 first, where alpha is 255
            // throughout.
            const QRgb p = image.pixel(x, y);
            if (p != qRgb(0, 0, 0) && p != qRgb(255, 255, 255)) return true;
        }
    return false;
}

// The smallest rectangle holding every pixel that is not white.
QRect InkBounds(const QImage& image) {
    // The limits start inside out, so the first inked pixel sets all four. The test below masks
    // alpha away and compares the colour alone. A single inked pixel at (3, 4) gives left = right
    // = 3 and top = bottom = 4, a rectangle of 1x1.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFFu) != 0xFFFFFFu) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // right is still -1 when no pixel was inked; the null rectangle returned then fails the
    // callers' isValid(). Both corners are inclusive, so ink in columns 3 to 7 is 5 wide.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Records what the drop target asks and hands over; decides with the real filter.
struct DropRecorder {
    // Counts the calls of the predicate, refusals included, so a test can tell a drag turned down
    // before the files were judged from one the predicate refused.
    int asked = 0;
    // Makes accept() say no to files the filter would take, which lets a test change the answer
    // between the drag and the drop.
    bool refuse = false;
    // One list for each drop handed over, in order of arrival; empty when the drop was refused.
    std::vector<qvl::FileList> drops;

    bool accept(const qvl::FileList& files) {
        ++asked;
        return !refuse && qvl::CanAcceptFiles(files);
    }
    void dropped(const qvl::FileList& files) { drops.push_back(files); }

    // Both delegates are bound to this recorder, so it has to stay in place while the target is in
    // use. The tests declare the recorder before the target, so it is destroyed after it.
    qvl::DropTarget target() {
        return qvl::DropTarget(qvl::tDelegate<bool, const qvl::FileList&>(this, &DropRecorder::accept),
                               qvl::tDelegate<void, const qvl::FileList&>(this, &DropRecorder::dropped));
    }
};

// The source offers move and link besides copy, so a copy answer is the handler's choice and not
// the one action left.
constexpr Qt::DropActions kOffered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// Whether the event was answered with copy; the event starts out with the
// opposite answer so a handler that does not answer is caught.
template <typename Event, typename Handler>
bool Answer(const QMimeData* data, Handler&& handler, bool expected) {
    // The point and buttons are arbitrary; the tests vary only the data. QPoint converts to the
    // QPointF that QDropEvent takes, so one line serves the three event types.
    Event event(QPoint(10, 10), kOffered, data, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(!expected);
    handler(&event);
    // Acceptance alone is not enough: an event accepted with move or link gives false, so true
    // means the full answer the drag source should see.
    if (event.isAccepted()) return event.dropAction() == Qt::CopyAction;
    return false;
}

// Clicks the modal dialog's button once it reads "OK", and notes what it saw.
class DialogCloser : public QObject {
public:
    // Must exist before the drop is sent and live until the batch is over. It needs no call of its
    // own, because its timer also fires inside the nested event loop a modal dialog runs.
    explicit DialogCloser(QObject* parent = nullptr) : QObject(parent) {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(20);
    }
    // Counts a dialog object once, however many timer ticks it stays visible.
    int dialogsSeen = 0;
    // Turns false with the first dialog that is not modal and stays false, so it speaks for all
    // the dialogs counted so far.
    bool allModal = true;
    // The parent of the dialog closed last, kept so a test can check that the main window owns it.
    QWidget* owner = nullptr;
    QStringList log;  // the last dialog's, as it read when it was closed

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            // The mark left on the dialog keeps one that is still visible after the click from
            // being clicked and counted again at the next tick.
            if (dialog == nullptr || !dialog->isVisible() || dialog->property(kClicked).toBool()) continue;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                // A button that is disabled or reads something else is left alone, and the next
                // tick looks again. That is how the closer waits for the end of a batch instead of
                // interrupting it.
                if (button->text() != QStringLiteral("OK") || !button->isEnabled()) continue;
                // Marked before the click, because clicking can run events and bring the timer
                // back into poll() while the dialog is still up.
                dialog->setProperty(kClicked, true);
                ++dialogsSeen;
                allModal = allModal && dialog->isModal();
                owner = dialog->parentWidget();
                log.clear();
                // Everything wanted from the dialog is read before the click, since the dialog may
                // be gone after it. A dialog without a list named "log" leaves the log empty.
                if (auto* list = dialog->findChild<QListWidget*>(QStringLiteral("log")))
                    for (int i = 0; i < list->count(); ++i) log << list->item(i)->text();
                button->click();
                // After the click the dialog and its buttons may no longer exist, so the loop over
                // the buttons must not go on.
                break;
            }
        }
    }
    // The name of a dynamic property on the dialog. A new dialog object does not have it, so it
    // reads as false there.
    static constexpr char kClicked[] = "qvlTestClicked";
    QTimer timer_;
};

// The real program in an environment of its own, run in `folder`: the
// given variables on top of this one's, less every way of finding a display.
struct Run {
    int exitCode = -1;  // -1: it crashed or did not end
    // Both stay empty when the program had to be killed, because that path returns before they are
    // read.
    QByteArray out, err;
};
Run RunProgram(const QString& program, const QStringList& args, const QStringList& variables, const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed before the variables of the test are added, so a row can put back just the one it is
    // about, such as QT_QPA_PLATFORM=offscreen.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    // The runtime folder holds the single-instance socket. With one of its own, the program cannot
    // find a copy the developer has running and hand over to it instead of doing what the test
    // asks.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder);
    // Splits at the first '=' and keeps later ones in the value: "DISPLAY=:271" becomes the name
    // DISPLAY and the value ":271".
    for (const QString& v : variables) env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(program, args);
    Run run;
    // False both after 20 seconds without an end and when the program could not be started. Either
    // way the exit code stays -1 and the caller's comparison fails.
    if (!p.waitForFinished(20000)) {
        p.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        p.waitForFinished();
        return run;
    }
    // After a crash exitCode() means nothing, so -1 is kept and a crash cannot look like a wanted
    // code.
    if (p.exitStatus() == QProcess::NormalExit) run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

}  // namespace

// Qt Test runs the private slots: init() before and cleanup() after each test function, and again
// for each row of its _data function. The helpers outside the slots section are not run as tests.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // The current folder of the running test. The files in it are deleted with this object.
    std::unique_ptr<QTemporaryDir> dir_;
    // The working folder the process had before init() changed it, to be returned to in cleanup().
    // It is not the user's home; that is user_.
    QString home_;
    // The user's home and configuration folder, so no test touches the real ones.
    std::unique_ptr<QTemporaryDir> user_;
    // The values before init() replaced them. For XDG_CONFIG_HOME a null array means it was not
    // set at all, which cleanup() keeps apart from set but empty.
    QByteArray savedHome_, savedConfigHome_;

    QString path(const QString& name) const { return dir_->filePath(name); }
    // Where the window keeps its files when the current folder holds none.
    QString config(const QString& name = {}) const {
        // Built from user_ and not from the environment, so it names the same folder even in the
        // rows that unset XDG_CONFIG_HOME. Without an argument it gives the folder itself.
        const QString folder = user_->filePath(QStringLiteral("config/quorvel"));
        return name.isEmpty() ? folder : folder + '/' + name;
    }

private slots:
    // Saves the current folder and both variables before replacing them, so cleanup() has
    // something to return to. The processes a test starts inherit the new values too.
    void init() {
        // The INI files are looked for in the current folder first: each
        // test gets its own, and a home of its own.
        home_ = QDir::currentPath();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // From here on a relative file name resolves inside dir_, and path("settings.ini") names
        // the file the window looks for first.
        QVERIFY(QDir::setCurrent(dir_->path()));
        user_ = std::make_unique<QTemporaryDir>();
        QVERIFY(user_->isValid());
        savedHome_ = qgetenv("HOME");
        savedConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(user_->path()));
        // The folder "config" is named but not created, so a test can see whether the program
        // makes its configuration folder, and when.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(user_->filePath(QStringLiteral("config"))));
    }
    void cleanup() {
        // Leaves the temporary folder before it is deleted, so the process does not sit in a
        // folder that is gone.
        QDir::setCurrent(home_);
        dir_.reset();
        qputenv("HOME", savedHome_);
        // A variable that was not set has to be unset again. Setting it to an empty value would be
        // a different environment from the one the run started with.
        if (savedConfigHome_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome_);
        user_.reset();
    }

    // Each row is a settings file and the marks expected from it. Keys 0 to 6 of IconSizeFlags
    // stand for the sizes from 16x16 to 256x256 in menu order, and Mode counts the interpolation
    // items from 0.
    void menuChecksFollowTheSettingsFile_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("checked");
        QTest::newRow("no file") << QByteArray() << "16x16, 24x24, 32x32, Bicubic, PNG entries, Stretch";
        QTest::newRow("24 and nearest") << QByteArray("[IconSizeFlags]\n0=0\n1=1\n2=0\n[Interpolation]\nMode=0\n")
                                        << "24x24, Nearest Neighbor, PNG entries, Stretch";
        QTest::newRow("no sizes, fant") << QByteArray("[IconSizeFlags]\n0=0\n1=0\n2=0\n[Interpolation]\nMode=3\n")
                                        << "Fant, PNG entries, Stretch";
        // An interpolation mode outside 0 to 3 marks no interpolation item at all; it does not
        // fall back to Bicubic. The row after it expects the same of -1.
        QTest::newRow("mode out of range") << QByteArray("[IconSizeFlags]\n0=1\n1=1\n2=1\n[Interpolation]\nMode=7\n")
                                           << "16x16, 24x24, 32x32, PNG entries, Stretch";
        // Also shows that section and key names match whatever their case: the size flags and the
        // mode are written in other letters here than in the other rows.
        QTest::newRow("negative mode") << QByteArray("[iconsizeflags]\n0=1\n1=0\n2=1\n[INTERPOLATION]\nmode=-1\n")
                                       << "16x16, 32x32, PNG entries, Stretch";
        // Flags 4 and 6 are 64x64 and 256x256. Flags 3 and 5 are absent and so off.
        QTest::newRow("new sizes, bmp, keep aspect ratio")
            << QByteArray(
                   "[IconSizeFlags]\n0=1\n1=0\n2=1\n4=1\n6=1\n[Interpolation]\nMode=2\n[EntryFormat]\nMode=1\n"
                   "[Fit]\nMode=1\n")
            << "16x16, 32x32, 64x64, 256x256, Bicubic, BMP entries, Keep aspect ratio";
        // A flag of 7 counts as on. An entry format or fit outside its table falls back to the
        // first item, unlike the interpolation mode above. The file leaves out flags 0 to 2 and
        // those sizes are off, although they are on when there is no file.
        QTest::newRow("format and fit outside their tables")
            << QByteArray("[IconSizeFlags]\n3=0\n5=7\n[EntryFormat]\nMode=2\n[Fit]\nMode=-1\n")
            << "128x128, Bicubic, PNG entries, Stretch";
    }
    void menuChecksFollowTheSettingsFile() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, checked);
        // The empty array of the "no file" row writes nothing, so the window starts without a
        // settings file and not with an empty one.
        if (!ini.isEmpty()) WriteFile(path("settings.ini"), ini);
        const auto w = Open();
        QVERIFY(w);

        QStringList items;
        // A separator has no text, so it is written as "-" to make the grouping part of the
        // comparison.
        for (QAction* a : w->contextMenu->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(items.join(','), QStringLiteral("Open images…,-,16x16,24x24,32x32,48x48,64x64,128x128,256x256,-,Nearest Neighbor,"
                                                 "Bilinear,Bicubic,Fant,-,PNG entries,BMP entries,-,Stretch,"
                                                 "Keep aspect ratio"));
        // Open images… does, it does not mark; every other item marks.
        for (QAction* a : w->contextMenu->actions().mid(1)) QCOMPARE(a->isCheckable(), !a->isSeparator());
        QVERIFY(!w->contextMenu->actions().front()->isCheckable());
        QCOMPARE(w->contextMenu->actions().front()->shortcut(), QKeySequence(QKeySequence::Open));

        // The marks as the menu shows them on a right click.
        QTest::mouseClick(w->view, Qt::RightButton, {}, w->view->rect().center());
        // The menu opens through the event loop, so the check is repeated while events run.
        QTRY_VERIFY(w->contextMenu->isVisible());
        QCOMPARE(w->checked(), checked);
        w->contextMenu->hide();
    }

    void menuCommandsSetTheMarksAndAreSavedOnClose() {
        // Mode 7 is no known mode, so the first step has no old interpolation mark to clear. The
        // file's plain "\n" line ends also make a rewrite visible in the byte comparison further
        // down.
        const QByteArray original("[IconSizeFlags]\n0=1\n1=1\n2=1\n[Interpolation]\nMode=7\n");
        WriteFile(path("settings.ini"), original);
        const MenuStep steps[] = {
            {"Bilinear", "16x16, 24x24, 32x32, Bilinear, PNG entries, Stretch"},  // replaces the unknown mode
            {"16x16", "24x24, 32x32, Bilinear, PNG entries, Stretch"},
            {"24x24", "32x32, Bilinear, PNG entries, Stretch"},
            {"32x32", "Bilinear, PNG entries, Stretch"},  // every size may be off
            {"Fant", "Fant, PNG entries, Stretch"},
            {"Fant", "Fant, PNG entries, Stretch"},  // the checked mode chosen again stays checked
            {"Nearest Neighbor", "Nearest Neighbor, PNG entries, Stretch"},
            {"24x24", "24x24, Nearest Neighbor, PNG entries, Stretch"},
        };
        {
            const auto w = Open();
            QVERIFY(w);
            // Proves on the way that each item in steps exists; the second run below triggers them
            // without checking.
            ChooseInTurn(*w, steps);
            // ChooseInTurn() can return early only from itself, so the failure has to be looked
            // for here.
            if (QTest::currentTestFailed()) return;
            // Gone without a close (as when killed): nothing is written.
        }
        // The marks changed but the file did not, so changes are kept in memory until the window
        // closes.
        QCOMPARE(ReadFile(path("settings.ini")), original);
        QVERIFY(!QFile::exists(path("quorvel.ini")));

        {
            const auto w = Open();
            QVERIFY(w);
            // Starts from the same file as the first run, so the same toggles lead to the same
            // end: 16x16 and 32x32 switched once and off, 24x24 switched twice and on, Nearest
            // Neighbor chosen last.
            for (const MenuStep& step : steps) w->item(QString::fromLatin1(step.item))->trigger();
            QVERIFY(w->main->close());
        }
        // load() without a folder reads the current one, which is where the window saved because
        // settings.ini was there already.
        qvl::ConversionSettings saved;
        saved.load();
        QVERIFY(!saved.iconSizeFlags.test(0));
        QVERIFY(saved.iconSizeFlags.test(1));
        QVERIFY(!saved.iconSizeFlags.test(2));
        // Nearest Neighbor is the first interpolation item, stored as mode 0.
        QCOMPARE(saved.interpolationMode, 0);

        // A third start reads the saved file back, so the values are checked through the window as
        // well as through the settings class.
        const auto again = Open();
        QVERIFY(again);
        QTest::mouseClick(again->view, Qt::RightButton, {}, again->view->rect().center());
        QTRY_VERIFY(again->contextMenu->isVisible());
        QCOMPARE(again->checked(), QStringLiteral("24x24, Nearest Neighbor, PNG entries, Stretch"));
        again->contextMenu->hide();
    }

    // The sizes beyond 32, the entry format and the fit: marks, and what
    // settings.ini holds after each run. An old file of default settings
    // stays byte for byte until one of them leaves its default.
    void newItemsToggleAndArePersisted() {
        // QVL_TEST_DATA is a string literal from the build, joined to the path at compile time.
        QFile fixture(QStringLiteral(QVL_TEST_DATA "/ini/old-defaults.ini"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray old = fixture.readAll();
        WriteFile(path("settings.ini"), old);
        {
            const auto w = Open();
            QVERIFY(w);
            // Changes the mode and puts it back. At the close the settings equal those loaded, so
            // the file has to stay as it was.
            w->item("Fant")->trigger();
            w->item("Bicubic")->trigger();
            QVERIFY(w->main->close());
        }
        QCOMPARE(ReadFile(path("settings.ini")), old);

        // 48x48, 64x64 and 128x128 are switched on and off again within one run, while 256x256 is
        // switched once. This tells a size that was merely touched from one that ended up changed.
        const MenuStep steps[] = {
            {"48x48", "16x16, 24x24, 32x32, 48x48, Bicubic, PNG entries, Stretch"},
            {"256x256", "16x16, 24x24, 32x32, 48x48, 256x256, Bicubic, PNG entries, Stretch"},
            {"64x64", "16x16, 24x24, 32x32, 48x48, 64x64, 256x256, Bicubic, PNG entries, Stretch"},
            {"128x128", "16x16, 24x24, 32x32, 48x48, 64x64, 128x128, 256x256, Bicubic, PNG entries, Stretch"},
            {"48x48", "16x16, 24x24, 32x32, 64x64, 128x128, 256x256, Bicubic, PNG entries, Stretch"},
            {"128x128", "16x16, 24x24, 32x32, 64x64, 256x256, Bicubic, PNG entries, Stretch"},
            {"64x64", "16x16, 24x24, 32x32, 256x256, Bicubic, PNG entries, Stretch"},
            {"BMP entries", "16x16, 24x24, 32x32, 256x256, Bicubic, BMP entries, Stretch"},
            {"BMP entries", "16x16, 24x24, 32x32, 256x256, Bicubic, BMP entries, Stretch"},  // stays chosen
            {"Keep aspect ratio", "16x16, 24x24, 32x32, 256x256, Bicubic, BMP entries, Keep aspect ratio"},
            {"Fant", "16x16, 24x24, 32x32, 256x256, Fant, BMP entries, Keep aspect ratio"},
        };
        {
            const auto w = Open();
            QVERIFY(w);
            ChooseInTurn(*w, steps);
            if (QTest::currentTestFailed()) return;
            QVERIFY(w->main->close());
        }
        // Only what left its default is added; the sizes turned on and off
        // again in one run stay out.
        QCOMPARE(ReadFile(path("settings.ini")),
                 QByteArray("[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=1\r\n6=1\r\n[Interpolation]\r\nMode=3\r\n"
                            "[EntryFormat]\r\nMode=1\r\n[Fit]\r\nMode=1\r\n"));
        // Size flag 6 is 256x256, entry format 1 is BMP entries and fit 1 is Keep aspect ratio.
        qvl::ConversionSettings saved;
        saved.load();
        QVERIFY(saved.iconSizeFlags.test(6));
        QCOMPARE(saved.entryFormat, 1);
        QCOMPARE(saved.fit, 1);

        // The next run shows them, and turned back they are stored as off.
        {
            const auto again = Open();
            QVERIFY(again);
            QTest::mouseClick(again->view, Qt::RightButton, {}, again->view->rect().center());
            QTRY_VERIFY(again->contextMenu->isVisible());
            QCOMPARE(again->checked(),
                     QStringLiteral("16x16, 24x24, 32x32, 256x256, Fant, BMP entries, Keep aspect ratio"));
            again->contextMenu->hide();
            // Returns each of the changed settings to its default. 256x256 is a toggle, so
            // triggering it once more switches it off; the other three are choices within their
            // groups.
            for (const char* item : {"256x256", "PNG entries", "Stretch", "Bicubic"})
                again->item(QString::fromLatin1(item))->trigger();
            QCOMPARE(again->checked(), QStringLiteral("16x16, 24x24, 32x32, Bicubic, PNG entries, Stretch"));
            QVERIFY(again->main->close());
        }
        // Keys already in the file are kept and written as 0 and not removed, so "6=0" stays
        // although off is its default. Flags 3, 4 and 5 were never stored and are still absent.
        QCOMPARE(ReadFile(path("settings.ini")),
                 QByteArray("[IconSizeFlags]\r\n0=1\r\n1=1\r\n2=1\r\n6=0\r\n[Interpolation]\r\nMode=2\r\n"
                            "[EntryFormat]\r\nMode=0\r\n[Fit]\r\nMode=0\r\n"));
    }

    void onlyTheRightButtonReleaseInTheClientAreaOpensTheMenu() {
        const auto w = Open();
        QVERIFY(w);
        QMenu* menu = w->contextMenu;
        const QPoint centre = w->view->rect().center();

        QTest::mousePress(w->view, Qt::RightButton, {}, centre);
        // Gives a menu wrongly opened on the press the chance to appear; without it the check
        // below could pass too early.
        QCoreApplication::processEvents();
        QVERIFY2(!menu->isVisible(), "opened on the press");
        QTest::mouseRelease(w->view, Qt::RightButton, {}, centre);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();

        QTest::mouseClick(w->view, Qt::LeftButton, {}, centre);
        // The point lies 3 pixels from the right and top edges of the menu bar, away from its one
        // entry at the left. It belongs to the window but not to the client area, so the right
        // click must open nothing.
        QTest::mouseClick(w->main->menuBar(), Qt::RightButton, {}, QPoint(w->main->menuBar()->width() - 3, 3));
        QCoreApplication::processEvents();
        QVERIFY(!menu->isVisible());
    }

    // What reaches the window besides the right button: context-menu events
    // (the platform makes the menu key one) and keys.
    void otherRequestsForTheMenu_data() {
        QTest::addColumn<QString>("input");
        // False means no menu at all may open, not just that this one stays closed.
        QTest::addColumn<bool>("opens");  // then centred on the client area
        QTest::newRow("keyboard event on the client area") << "keyboard view" << true;
        QTest::newRow("keyboard event on the window") << "keyboard window" << true;
        QTest::newRow("Shift+F10") << "shift+F10" << true;
        QTest::newRow("mouse event on the client area") << "mouse view" << false;
        QTest::newRow("mouse event on the window") << "mouse window" << false;
        QTest::newRow("F10") << "F10" << false;
        QTest::newRow("Ctrl+Shift+F10") << "ctrl+shift+F10" << false;
    }
    void otherRequestsForTheMenu() {
        QFETCH(QString, input);
        QFETCH(bool, opens);
        const auto w = Open();
        QVERIFY(w);
        QMenu* menu = w->contextMenu;
        // Counts openings, so a menu that opened and closed again before the check is still
        // noticed. It has to exist before the input is sent.
        QSignalSpy shown(menu, &QMenu::aboutToShow);
        w->main->activateWindow();
        // Key events need an active window. Without the wait they could be lost and the rows that
        // expect no menu would pass for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(w->main));

        // The event's own point is near a corner: the menu must not go there.
        const QPoint corner(5, 5);
        if (input.startsWith(QStringLiteral("keyboard ")) || input.startsWith(QStringLiteral("mouse "))) {
            const auto reason =
                input.startsWith(QStringLiteral("keyboard")) ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse;
            // The event goes straight to the client area or to the window itself, because both
            // have to handle a context-menu event.
            QWidget* target = input.endsWith(QStringLiteral("view")) ? w->view : static_cast<QWidget*>(w->main);
            QContextMenuEvent event(reason, corner, target->mapToGlobal(corner));
            QApplication::sendEvent(target, &event);
        } else {
            // "ctrl+shift+F10" contains both parts and sets both modifiers; plain "F10" sets
            // neither.
            const Qt::KeyboardModifiers modifiers =
                (input.contains(QStringLiteral("shift+")) ? Qt::ShiftModifier : Qt::NoModifier) |
                (input.contains(QStringLiteral("ctrl+")) ? Qt::ControlModifier : Qt::NoModifier);
            // Sent to the native window handle and not to a widget, so Qt itself chooses the
            // receiver, as it does for a real key.
            QTest::keyClick(w->main->windowHandle(), Qt::Key_F10, modifiers);
        }
        QCoreApplication::processEvents();

        if (!opens) {
            QVERIFY(!menu->isVisible());
            // Looks at every top-level widget, since a menu other than the context menu would be
            // just as wrong.
            for (QWidget* top : QApplication::topLevelWidgets())
                QVERIFY2(!(qobject_cast<QMenu*>(top) && top->isVisible()), "a menu opened");
            QCOMPARE(shown.count(), 0);
            return;
        }
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(shown.count(), 1);
        // One pixel of tolerance, because QRect::center() rounds down: a width of 400 starting at
        // 0 has its centre at 199. A menu placed at the event's own point (5, 5) would be far
        // outside it.
        const QPoint off = menu->geometry().center() - w->view->mapToGlobal(w->view->rect().center());
        QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
                 qPrintable(QStringLiteral("menu centred %1,%2 away").arg(off.x()).arg(off.y())));
        // The same menu as the right button's, with the settings' marks.
        QCOMPARE(w->checked(), QStringLiteral("16x16, 24x24, 32x32, Bicubic, PNG entries, Stretch"));
        menu->hide();
        // Waits for the popup to be gone before the window is destroyed at the end of the scope.
        QTRY_VERIFY(!menu->isVisible());
    }

    void dropTargetAnswers_data() {
        QTest::addColumn<QStringList>("urls");  // empty with `text`: a drag of plain text
        QTest::addColumn<bool>("text");
        QTest::addColumn<bool>("copy");
        // Whether the predicate is asked at all. A drag that is not made up of local files alone
        // has to be refused before its names are judged.
        QTest::addColumn<bool>("asked");
        QTest::newRow("two images") << QStringList{FileUrl("/pics/a.png"), FileUrl("/pics/b.JPG")} << false << true
                                    << true;
        QTest::newRow("image and text file")
            << QStringList{FileUrl("/pics/a.png"), FileUrl("/pics/notes.txt")} << false << false << true;
        QTest::newRow("text only") << QStringList{} << true << false << false;
        QTest::newRow("web address") << QStringList{"https://example.org/a.png"} << false << false << false;
        // One address that is not a local file spoils the whole drag; the image beside it is not
        // taken alone.
        QTest::newRow("file and web address")
            << QStringList{FileUrl("/pics/a.png"), "https://example.org/b.png"} << false << false << false;
        // A list without files reaches the predicate, and the filter accepts it, so it counts as a
        // copy with nothing in it.
        QTest::newRow("empty url list") << QStringList{} << false << true << true;
    }
    void dropTargetAnswers() {
        QFETCH(QStringList, urls);
        QFETCH(bool, text);
        QFETCH(bool, copy);
        QFETCH(bool, asked);
        std::unique_ptr<QMimeData> data;
        if (text) {
            data = std::make_unique<QMimeData>();
            // The text looks like the path of an image, but text is no file list and must not be
            // read as one.
            data->setText(QStringLiteral("/pics/a.png"));
        } else {
            data = Urls(urls);
        }
        qvl::FileList expected;
        // Used in the accepted rows only. The order is that of the URLs, so the comparison below
        // also catches sorting.
        for (const QString& u : urls) expected.push_back(QUrl(u).toLocalFile().toStdWString());

        DropRecorder recorder;
        qvl::DropTarget target = recorder.target();
        // Enter, move and drop are answered in the order Qt sends them. The count goes 1, 2, 3 in
        // the rows that ask, so the predicate is consulted afresh at each stage and an earlier
        // answer is not reused.
        QCOMPARE(Answer<QDragEnterEvent>(data.get(), [&](QDragEnterEvent* e) { target.dragEnter(e); }, copy), copy);
        QCOMPARE(recorder.asked, asked ? 1 : 0);
        QCOMPARE(Answer<QDragMoveEvent>(data.get(), [&](QDragMoveEvent* e) { target.dragMove(e); }, copy), copy);
        QCOMPARE(recorder.asked, asked ? 2 : 0);
        QCOMPARE(Answer<QDropEvent>(data.get(), [&](QDropEvent* e) { target.drop(e); }, copy), copy);
        QCOMPARE(recorder.asked, asked ? 3 : 0);
        if (copy) {
            QCOMPARE(recorder.drops.size(), std::size_t{1});
            QVERIFY(recorder.drops[0] == expected);  // all of them, in drag order
        } else {
            QVERIFY(recorder.drops.empty());
        }
    }

    void dropTargetKeepsAndReplacesItsList() {
        DropRecorder recorder;
        qvl::DropTarget target = recorder.target();
        const auto five = Urls({FileUrl("/p/1.png"), FileUrl("/p/2.png"), FileUrl("/p/3.png"), FileUrl("/p/4.png"),
                                FileUrl("/p/5.png")});
        // Five files and then two: if the target added to its list instead of replacing it, the
        // second comparison would find seven.
        QVERIFY(Answer<QDragMoveEvent>(five.get(), [&](QDragMoveEvent* e) { target.dragMove(e); }, true));
        QCOMPARE(target.droppedFiles().size(), std::size_t{5});

        const auto two = Urls({FileUrl("/p/b.gif"), FileUrl("/p/a.bmp")});
        QVERIFY(Answer<QDragMoveEvent>(two.get(), [&](QDragMoveEvent* e) { target.dragMove(e); }, true));
        QVERIFY(target.droppedFiles() == (qvl::FileList{L"/p/b.gif", L"/p/a.bmp"}));

        // A drag without files leaves the last list alone.
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QVERIFY(!Answer<QDragMoveEvent>(&text, [&](QDragMoveEvent* e) { target.dragMove(e); }, false));
        QVERIFY(target.droppedFiles() == (qvl::FileList{L"/p/b.gif", L"/p/a.bmp"}));

        // Copy is the answer even when the source proposes a move.
        QDragMoveEvent moving(QPoint(1, 1), kOffered, two.get(), Qt::LeftButton, Qt::ShiftModifier);
        // Set after construction, so the event is accepted with move unless the handler sets copy
        // itself.
        moving.setDropAction(Qt::MoveAction);
        target.dragMove(&moving);
        QVERIFY(moving.isAccepted());
        QCOMPARE(moving.dropAction(), Qt::CopyAction);

        // A drop the predicate refuses now is refused, whatever the drag said.
        recorder.refuse = true;
        // The moves before it were accepted with the same files, so only asking again at the drop
        // can give this answer.
        QVERIFY(!Answer<QDropEvent>(two.get(), [&](QDropEvent* e) { target.drop(e); }, false));
        QVERIFY(recorder.drops.empty());

        // Non-ASCII names reach the handler as wide strings.
        recorder.refuse = false;
        // Written with escapes, so the name does not depend on the source file's encoding. The
        // space and the non-ASCII letters also have to survive the trip through a URL.
        const QString name = QStringLiteral("/p/\u5199\u771f \u00e9t\u00e9.png");
        const auto unicode = Urls({FileUrl(name)});
        QVERIFY(Answer<QDropEvent>(unicode.get(), [&](QDropEvent* e) { target.drop(e); }, true));
        QCOMPARE(recorder.drops.size(), std::size_t{1});
        QVERIFY(recorder.drops[0] == (qvl::FileList{name.toStdWString()}));
    }

    void dropTargetWithoutPredicateAnswersCopyAndHandsNothing() {
        DropRecorder recorder;
        // A default-made delegate is empty and stands for no predicate. The drop handler is still
        // set, so the empty list of drops at the end comes from the missing predicate.
        qvl::DropTarget target(qvl::tDelegate<bool, const qvl::FileList&>(),
                               qvl::tDelegate<void, const qvl::FileList&>(&recorder, &DropRecorder::dropped));
        // A text file the real filter would refuse, so the copy answers below cannot have come
        // from it.
        const auto data = Urls({FileUrl("/p/readme.txt")});
        QVERIFY(Answer<QDragEnterEvent>(data.get(), [&](QDragEnterEvent* e) { target.dragEnter(e); }, true));
        QVERIFY(Answer<QDropEvent>(data.get(), [&](QDropEvent* e) { target.drop(e); }, true));
        QVERIFY(recorder.drops.empty());
    }

    void windowAnswersDrags_data() {
        QTest::addColumn<bool>("images");
        QTest::newRow("two images") << true;
        QTest::newRow("image and text file") << false;
    }
    void windowAnswersDrags() {
        QFETCH(bool, images);
        const auto w = Open();
        QVERIFY(w);
        QVERIFY(w->main->acceptDrops());
        // The files are not created: an answer during a drag has to come from the names alone.
        const auto data = Urls({FileUrl(path("a.png")), FileUrl(path(images ? "b.gif" : "b.txt"))});
        // Goes through the window's own event handling and not to a DropTarget directly, which
        // checks that the window passes its drag events on.
        const auto send = [&](QEvent* e) { QApplication::sendEvent(w->main, e); };
        QCOMPARE(Answer<QDragEnterEvent>(data.get(), send, images), images);
        // Qt sends moves and the drop only to a widget that took the enter.
        if (images) QVERIFY(Answer<QDragMoveEvent>(data.get(), send, true));
    }

    void dropRunsOneBatchWithTheSettingsOfTheDrop() {
        // A checkerboard shows the scaling mode: nearest neighbor keeps it
        // black and white, every other mode makes greys.
        QImage board(7, 7, QImage::Format_RGB32);
        // Neighbouring pixels alternate, so a filter that mixes neighbours gives greys. With 7
        // pixels enlarged to 24 or 32 the new pixels cannot all fall exactly on old ones.
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        QVERIFY(board.save(path("board.png"), "PNG"));
        // The space in the name makes the path cross the URL encoding, and the different base name
        // gives the second image an icon file of its own.
        QVERIFY(board.save(path("board copy.bmp"), "BMP"));

        const auto w = Open();
        QVERIFY(w);
        // Changed just before the drop: the batch must use these.
        w->item("16x16")->trigger();
        // With 16x16 switched off, 24x24 and 32x32 remain from the defaults; the entry sizes
        // checked below come from this.
        w->item("Nearest Neighbor")->trigger();

        // Made before the drop, so it is already polling when the batch opens its dialog.
        DialogCloser closer;
        const auto data = Urls({FileUrl(path("board.png")), FileUrl(path("board copy.bmp"))});
        QDragEnterEvent enter(QPoint(20, 20), kOffered, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->main, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), kOffered, data.get(), Qt::LeftButton, Qt::NoModifier);
        // Starts out refused, so the acceptance checked below is the window's answer and not the
        // event's initial state.
        drop.ignore();
        QApplication::sendEvent(w->main, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        // No drops from the drop on until the batch is over.
        QVERIFY(!w->main->acceptDrops());
        QVERIFY2(!QFile::exists(path("board.ico")), "the batch ran inside the drop event");

        // Drops being taken again is the sign that the batch is over. The macro runs events while
        // it waits, and both the batch and the closer's timer depend on that.
        QTRY_VERIFY_WITH_TIMEOUT(w->main->acceptDrops(), 60000);
        // Two files make one batch and so one dialog.
        QCOMPARE(closer.dialogsSeen, 1);
        QVERIFY(closer.allModal);
        QCOMPARE(closer.owner, static_cast<QWidget*>(w->main));

        for (const char* name : {"board.ico", "board copy.ico"}) {
            const std::vector<IconEntry> entries = ReadIcon(path(QString::fromLatin1(name)));
            QCOMPARE(entries.size(), std::size_t{2});
            QCOMPARE(entries[0].size, 24);
            QCOMPARE(entries[1].size, 32);
            for (const IconEntry& e : entries) {
                // The directory's size byte and the real size of the PNG inside are written
                // separately, so they are compared with each other.
                QCOMPARE(e.image.size(), QSize(e.size, e.size));
                QVERIFY2(!HasGrey(e.image.convertToFormat(QImage::Format_RGB32)), name);
            }
        }

        // The next drop is taken again and runs with the settings of its own moment.
        QFile::remove(path("board.ico"));
        w->item("Bicubic")->trigger();
        const auto one = Urls({FileUrl(path("board.png"))});
        QDragEnterEvent enterAgain(QPoint(20, 20), kOffered, one.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->main, &enterAgain);
        QVERIFY(enterAgain.isAccepted());
        QDropEvent second(QPointF(20, 20), kOffered, one.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->main, &second);
        QVERIFY(second.isAccepted());
        // Both conditions are needed: the count reaches 2 when the dialog is clicked, but the
        // batch is finished only once the window takes drops again.
        QTRY_VERIFY_WITH_TIMEOUT(closer.dialogsSeen == 2 && w->main->acceptDrops(), 60000);
        // The first batch's board.ico was removed before this drop, so the file read here was
        // written by the second batch.
        const std::vector<IconEntry> entries = ReadIcon(path("board.ico"));
        QCOMPARE(entries.size(), std::size_t{2});
        QVERIFY(HasGrey(entries[1].image.convertToFormat(QImage::Format_RGB32)));
    }

    // BMP entries and the aspect ratio kept, chosen in the menu, are what the
    // drop's batch writes: DIB entries below 256, a PNG at 256, the wide
    // image centred between transparent rows.
    void dropWritesTheChosenEntryFormatAndFit() {
        // Twice as wide as high: fitted into a square with its ratio kept, it fills the width and
        // half the height.
        QImage wide(8, 4, QImage::Format_RGB32);
        wide.fill(qRgb(0, 0, 255));
        QVERIFY(wide.save(path("wide.png"), "PNG"));
        const auto w = Open();
        QVERIFY(w);
        // Toggled from the default 16, 24 and 32: 24 goes off and 256 comes on, which leaves 16,
        // 32 and 256.
        for (const char* item : {"24x24", "256x256", "BMP entries", "Keep aspect ratio"})
            w->item(QString::fromLatin1(item))->trigger();

        DialogCloser closer;
        const auto data = Urls({FileUrl(path("wide.png"))});
        QDragEnterEvent enter(QPoint(20, 20), kOffered, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->main, &enter);
        QDropEvent drop(QPointF(20, 20), kOffered, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w->main, &drop);
        QVERIFY(drop.isAccepted());
        QTRY_VERIFY_WITH_TIMEOUT(closer.dialogsSeen == 1 && w->main->acceptDrops(), 60000);
        // Only the first five lines are compared. They repeat the settings the batch runs with, so
        // they show the menu choices arrived.
        QCOMPARE(closer.log.mid(0, 5),
                 QStringList({"convert start", "icon size... x16 x32 x256", "bitmap interpolation algorithm is bicubic",
                              "icon format is bmp", "icon fit is keep aspect ratio"}));

        const std::vector<IconEntry> entries = ReadIcon(path("wide.ico"));
        QCOMPARE(entries.size(), std::size_t{3});
        // Covers the 16 and 32 entries; the 256 entry is a PNG and is checked after the loop.
        for (std::size_t i = 0; i < 2; ++i) {
            const QByteArray& dib = entries[i].dib;
            const int size = entries[i].size;
            QCOMPARE(size, i == 0 ? 16 : 32);
            const auto u8 = [&](qsizetype at) { return static_cast<quint32>(static_cast<unsigned char>(dib[at])); };
            const auto u16 = [&](qsizetype at) { return u8(at) | (u8(at + 1) << 8); };
            const auto u32 = [&](qsizetype at) { return u16(at) | (u16(at + 2) << 16); };
            // A 40-byte header, 4 bytes per pixel, then a mask of 1 bit per pixel with rows padded
            // to 4 bytes. For 16 that is 40 + 1024 + 64 = 1128, for 32 it is 40 + 4096 + 128 =
            // 4264.
            QCOMPARE(dib.size(), 40 + size * size * 4 + size * ((size + 31) / 32) * 4);
            QCOMPARE(u32(4), quint32(size));
            QCOMPARE(u32(8), quint32(2 * size));  // colour and mask
            // One plane, and below it 32 bits per pixel, in the fields of the BITMAPINFOHEADER.
            QCOMPARE(u16(12), 1u);
            QCOMPARE(u16(14), 32u);
            QCOMPARE(u32(16), 0u);  // BI_RGB
            // Bottom-up rows: the image's half height in the middle, opaque blue.
            for (int y = 0; y < size; ++y) {
                // Points at the middle pixel of image row y. Rows are stored bottom first, so row
                // y is stored row size - 1 - y: for size 16 and y = 4 that is row 11, and the
                // pixel starts at 40 + (11 * 16 + 8) * 4 = 776.
                const qsizetype at = 40 + (static_cast<qsizetype>(size - 1 - y) * size + size / 2) * 4;
                // 8x4 becomes 16x8 in a 16-pixel entry, in rows 4 to 11; in a 32-pixel entry it
                // takes rows 8 to 23.
                const bool inside = y >= size / 4 && y < size * 3 / 4;
                // A pixel is stored as blue, green, red, alpha, so +3 is the alpha and +0 the blue
                // checked below.
                QCOMPARE(u8(at + 3), inside ? 255u : 0u);
                if (inside) QCOMPARE(u8(at), 255u);
            }
        }
        QCOMPARE(entries[2].size, 0);  // 256 stays PNG
        const QImage big = entries[2].image.convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(big.size(), QSize(256, 256));
        // At 256 the image is 256x128 and fills rows 64 to 191. The four checks sit on both sides
        // of the two edges, so a shift by one row is noticed.
        QCOMPARE(qAlpha(big.pixel(128, 63)), 0);
        QCOMPARE(big.pixel(128, 64), qRgba(0, 0, 255, 255));
        QCOMPARE(big.pixel(128, 191), qRgba(0, 0, 255, 255));
        QCOMPARE(qAlpha(big.pixel(128, 192)), 0);
    }

    void firstStartIsCentredWithTheDefaultClientSize() {
        const auto w = Open();
        QVERIFY(w);
        QCOMPARE(w->main->windowTitle(), QStringLiteral("quorvel"));
        QVERIFY(!w->main->windowIcon().isNull());
        QVERIFY(!w->main->isMaximized());
        const QScreen* screen = QGuiApplication::primaryScreen();
        // The two factors are the scale against 96 dots per inch: 96 gives 1.0 and 144 gives 1.5.
        const qvl::ClientSize client =
            qvl::DefaultClientSize(static_cast<float>(screen->logicalDotsPerInchX() / 96.0),
                                   static_cast<float>(screen->logicalDotsPerInchY() / 96.0));
        QCOMPARE(w->view->size(), QSize(client.width, client.height));
        // The client area begins below the menu bar, so the default size above is that of the page
        // without the bar.
        QVERIFY(w->view->y() >= w->main->menuBar()->height());
        // The frame is what gets centred, so frameGeometry() is compared and not geometry(). One
        // pixel is allowed for rounding.
        const QRect frame = w->main->frameGeometry();
        const QRect area = screen->geometry();
        QVERIFY2(std::abs(frame.center().x() - area.center().x()) <= 1, "not centred across");
        QVERIFY2(std::abs(frame.center().y() - area.center().y()) <= 1, "not centred down");
    }

    void placementIsSavedOnCloseAndRestoredNormal_data() {
        QTest::addColumn<bool>("maximise");
        // The record holds 1 for a normal window and 3 for a maximised one. The normal rectangle
        // stored beside it must be the same in both rows.
        QTest::addColumn<int>("showCmd");
        QTest::newRow("normal") << false << 1;
        QTest::newRow("maximised") << true << 3;
    }
    void placementIsSavedOnCloseAndRestoredNormal() {
        QFETCH(bool, maximise);
        QFETCH(int, showCmd);
        const QRect normal(70, 60, 410, 290);
        {
            const auto w = Open();
            QVERIFY(w);
            w->main->setGeometry(normal);
            // A window may take its new place later, through events, and the close must not save
            // the old one.
            QTRY_COMPARE(w->main->geometry(), normal);
            if (maximise) {
                w->main->showMaximized();
                QTRY_VERIFY(w->main->isMaximized());
                // Waits until the window has really grown, so the test can tell whether the saved
                // rectangle is the one from before or the maximised one.
                QTRY_VERIFY(w->main->geometry() != normal);
            }
            QVERIFY(w->main->close());
        }
        // The current folder held neither file: both went to the configuration folder.
        qvl::WindowPlacement stored;
        QVERIFY(qvl::LoadWindowPlacement(stored, config().toStdWString()));
        QCOMPARE(stored.showCmd, static_cast<std::uint32_t>(showCmd));
        QCOMPARE(stored.normal.left, normal.left());
        QCOMPARE(stored.normal.top, normal.top());
        // The record's right and bottom are exclusive: 70 + 410 = 480. QRect::right() would give
        // 479.
        QCOMPARE(stored.normal.right, normal.left() + normal.width());
        QCOMPARE(stored.normal.bottom, normal.top() + normal.height());
        QVERIFY(QFile::exists(config("settings.ini")));

        const auto w = Open();
        QVERIFY(w);
        // The record of the second row says maximised, yet the window has to open normal in its
        // old place.
        QVERIFY(!w->main->isMaximized());
        QCOMPARE(w->main->geometry(), normal);
    }

    // Two screens side by side (tests/qt/two-screens.json: 1600x1000 and
    // 800x600 to its right, a 2 px frame round every window): a stored
    // rectangle on either stays where it was; one off both, or with its
    // title bar off, moves the least that puts it whole on the screen it
    // overlaps most (the nearest when none), shrunk to fit. The record
    // holds the window as Qt places it, its frame left out.
    void storedPlacementIsRestoredOntoAScreen_data() {
        QTest::addColumn<QRect>("stored");  // left, top, right, bottom
        // Three cases in one column: QRect() is null with width and height 0, while QRect(0, 0,
        // -1, -1) is invalid but not null. The test tells them apart by asking isNull() before
        // isValid().
        QTest::addColumn<QRect>("placed");  // the geometry; null: as stored; invalid: the default place
        QTest::newRow("on the primary screen") << QRect(QPoint(70, 60), QPoint(480, 350)) << QRect();
        QTest::newRow("on the second screen") << QRect(QPoint(1700, 100), QPoint(2040, 390)) << QRect();
        // Half of it hangs off the screen, but the title bar is still on it, so it is left where
        // it was.
        QTest::newRow("half below the bottom") << QRect(QPoint(300, 850), QPoint(640, 1140)) << QRect();
        // Now the window is moved up: 1000 minus the 2 px frame minus the height 290 gives 708.
        // Its left edge needs no change and stays at 300.
        QTest::newRow("mostly below the bottom")
            << QRect(QPoint(300, 900), QPoint(640, 1190)) << QRect(300, 708, 340, 290);
        // It overlaps the first screen by a small corner and the second, which is 600 high, not at
        // all. So it is pulled back onto the first: 1600 - 2 - 340 = 1258 across and 708 down.
        QTest::newRow("beyond the bottom right corner")
            << QRect(QPoint(1538, 986), QPoint(1878, 1276)) << QRect(1258, 708, 340, 290);
        // The second screen is the nearest and ends at 2400, so the left edge becomes 2400 - 2 -
        // 340 = 2058. The top already fits.
        QTest::newRow("where a third screen was")
            << QRect(QPoint(2400, 100), QPoint(2740, 390)) << QRect(2058, 100, 340, 290);
        // One pixel too high is enough to move it. The top becomes 2, which leaves room for the
        // frame.
        QTest::newRow("title bar above the screen")
            << QRect(QPoint(300, -1), QPoint(640, 289)) << QRect(300, 2, 340, 290);
        QTest::newRow("off every screen")
            << QRect(QPoint(-5000, -4000), QPoint(-4600, -3700)) << QRect(2, 2, 400, 300);
        // Shrunk to the screen less its frame on both sides: 1600 - 4 = 1596 by 1000 - 4 = 996.
        QTest::newRow("larger than the screen")
            << QRect(QPoint(10, 10), QPoint(4010, 3010)) << QRect(2, 2, 1596, 996);
        // Left equals right in the record, so the width is 0 and the rectangle is of no use,
        // although QRect itself would count it as 1 wide.
        QTest::newRow("no width") << QRect(QPoint(100, 100), QPoint(100, 400)) << QRect(0, 0, -1, -1);
        QTest::newRow("upside down") << QRect(QPoint(100, 400), QPoint(300, 100)) << QRect(0, 0, -1, -1);
    }
    void storedPlacementIsRestoredOntoAScreen() {
        QFETCH(QRect, stored);
        QFETCH(QRect, placed);
        const QList<QScreen*> screens = QGuiApplication::screens();
        // The expected numbers hold for this screen layout alone; with other screens the test is
        // skipped and does not fail.
        if (screens.size() != 2 || screens[0]->availableGeometry() != QRect(0, 0, 1600, 1000) ||
            screens[1]->availableGeometry() != QRect(1600, 0, 800, 600))
            QSKIP("needs the two screens of tests/qt/two-screens.json (test_main_window_two_screens)");
        qvl::WindowPlacement placement;
        // Stored as maximised, so the rows also show that the window opens normal whatever was
        // recorded.
        placement.showCmd = 3;
        // QRect's own right and bottom are inclusive; these are the record's own numbers.
        placement.normal = {stored.left(), stored.top(), stored.right(), stored.bottom()};
        // Without a folder the record goes to the current one. The file there also makes the
        // window use that folder for its own saving later.
        qvl::SaveWindowPlacement(placement);
        const QByteArray before = ReadFile(path(QStringLiteral("quorvel.ini")));

        const auto w = Open();
        QVERIFY(w);
        QVERIFY(!w->main->isMaximized());
        const QRect geometry = w->main->geometry();
        if (placed.isNull()) {
            // The record's edges are exclusive, so the width is right - left with no 1 added: 480
            // - 70 = 410.
            QCOMPARE(geometry, QRect(stored.left(), stored.top(), stored.right() - stored.left(),
                                     stored.bottom() - stored.top()));
        } else if (placed.isValid()) {
            QCOMPARE(geometry, placed);
        } else {
            // Only that the window is whole on the first screen and not tiny is asked; its exact
            // default size has a test of its own.
            QVERIFY(screens[0]->availableGeometry().contains(w->main->frameGeometry()));
            QVERIFY(w->view->width() > 100);
        }
        // Restoring writes nothing; the window's place at its close is what is kept.
        QCOMPARE(ReadFile(path(QStringLiteral("quorvel.ini"))), before);
        QVERIFY(w->main->close());
        qvl::WindowPlacement saved;
        QVERIFY(qvl::LoadWindowPlacement(saved));
        // Takes 1 off right and bottom to get QRect's inclusive corners, so both sides of the
        // comparison describe the same rectangle.
        QCOMPARE(QRect(QPoint(saved.normal.left, saved.normal.top), QPoint(saved.normal.right - 1, saved.normal.bottom - 1)),
                 geometry);
    }

    // The current folder when it holds either file (portable use), else
    // $XDG_CONFIG_HOME/quorvel, else ~/.config/quorvel; the folder is made
    // on the first save, private to the user.
    void settingsFolderIsTheCurrentOneOnlyWhenItHoldsTheFiles_data() {
        QTest::addColumn<QString>("here");       // the file the current folder holds, if any
        QTest::addColumn<bool>("configHolds");  // $XDG_CONFIG_HOME/quorvel/settings.ini: 16x16, Fant
        QTest::addColumn<bool>("xdg");          // XDG_CONFIG_HOME set
        QTest::addColumn<QString>("used");      // "here", "xdg" or "home"
        QTest::addColumn<QString>("checked");
        // The configuration folder holds a different choice (16x16, Fant), so the marks show which
        // of the two files was read.
        QTest::newRow("settings.ini here") << "settings.ini" << true << true << "here"
                                           << "24x24, Nearest Neighbor, PNG entries, Stretch";
        // quorvel.ini alone is enough to choose the current folder. Since that folder has no
        // settings.ini the defaults apply, and the settings in the configuration folder are not
        // mixed in.
        QTest::newRow("quorvel.ini here") << "quorvel.ini" << true << true << "here"
                                          << "16x16, 24x24, 32x32, Bicubic, PNG entries, Stretch";
        QTest::newRow("XDG_CONFIG_HOME") << "" << true << true << "xdg"
                                         << "16x16, Fant, PNG entries, Stretch";
        QTest::newRow("made on the first save") << "" << false << true << "xdg"
                                                << "16x16, 24x24, 32x32, Bicubic, PNG entries, Stretch";
        QTest::newRow("~/.config") << "" << false << false << "home"
                                   << "16x16, 24x24, 32x32, Bicubic, PNG entries, Stretch";
    }
    void settingsFolderIsTheCurrentOneOnlyWhenItHoldsTheFiles() {
        QFETCH(QString, here);
        QFETCH(bool, configHolds);
        QFETCH(bool, xdg);
        QFETCH(QString, used);
        QFETCH(QString, checked);
        const QString home = user_->filePath(QStringLiteral(".config/quorvel"));
        const QString folders[] = {dir_->path(), config(), home};
        const QString folder = used == "here" ? folders[0] : used == "xdg" ? folders[1] : folders[2];
        // init() has set the variable, so the row without it has to unset it before the window
        // starts. cleanup() restores the value from before the test.
        if (!xdg) qunsetenv("XDG_CONFIG_HOME");
        if (here == "settings.ini")
            WriteFile(path(here), "[IconSizeFlags]\n0=0\n1=1\n2=0\n[Interpolation]\nMode=0\n");
        if (here == "quorvel.ini") WriteFile(path(here), "[Window]\n");
        if (configHolds) {
            QVERIFY(QDir().mkpath(config()));
            WriteFile(config("settings.ini"), "[IconSizeFlags]\n0=1\n1=0\n2=0\n[Interpolation]\nMode=3\n");
        }
        // Noted before the window opens: a folder missing now is one the program has to make,
        // which decides whether its permissions are checked below.
        const bool made = !QFileInfo::exists(folder);
        {
            const auto w = Open();
            QVERIFY(w);
            QCOMPARE(w->checked(), checked);
            // Opening the window reads settings but must not create the folder.
            QCOMPARE(QFileInfo::exists(folder), !made);  // not made before it is needed
            // Gives the close a change to write, a mode that none of the rows starts with.
            w->item("Bilinear")->trigger();
            QVERIFY(w->main->close());
        }
        qvl::ConversionSettings saved;
        QCOMPARE(saved.load(folder.toStdWString()), qvl::profile::FileState::read);
        // Bilinear is the second interpolation item, stored as 1.
        QCOMPARE(saved.interpolationMode, 1);
        qvl::WindowPlacement placement;
        QVERIFY(qvl::LoadWindowPlacement(placement, folder.toStdWString()));
        if (made) {
            const QFile::Permissions perms = QFileInfo(folder).permissions();
            QVERIFY(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            // With the owner's three rights above and none for group or others, the folder's mode
            // is 0700.
            QVERIFY(!(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                               QFile::WriteOther | QFile::ExeOther)));
        }
        // Nothing went anywhere else.
        for (const QString& other : folders) {
            if (other == folder) continue;
            QCOMPARE(QFileInfo::exists(other + "/quorvel.ini"), other == folders[0] && here == "quorvel.ini");
            if (other != config() || !configHolds) QVERIFY(!QFileInfo::exists(other + "/settings.ini"));
        }
        if (configHolds && folder != config())
            QCOMPARE(ReadFile(config("settings.ini")),
                     QByteArray("[IconSizeFlags]\n0=1\n1=0\n2=0\n[Interpolation]\nMode=3\n"));
    }

    void hintIsPaintedCentredOnWhite() {
        const auto w = Open();
        QVERIFY(w);
        w->main->resize(700, 400);
        // Waits for the new size, or the grab below could show the page as it was before.
        QTRY_COMPARE(w->main->size(), QSize(700, 400));
        const QImage wide = w->view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect ink = InkBounds(wide);
        QVERIFY2(ink.isValid(), "nothing painted");
        // The corners lie outside the text, so they show the bare page.
        for (const QPoint corner : {QPoint(0, 0), QPoint(wide.width() - 1, 0), QPoint(0, wide.height() - 1),
                                    QPoint(wide.width() - 1, wide.height() - 1)})
            QCOMPARE(wide.pixel(corner), qRgb(255, 255, 255));
        // Three lines of 16 px text, centred as one block.
        QVERIFY(ink.height() >= 3 * 12 && ink.height() <= 3 * 24);
        // Ink is not the line boxes Qt centres, so allow a few pixels.
        QVERIFY(std::abs(ink.center().x() - wide.rect().center().x()) <= 5);
        // The same tolerance down as across: letters with and without descenders shift the ink
        // away from the middle of the line box.
        QVERIFY(std::abs(ink.center().y() - wide.rect().center().y()) <= 5);
        // Counts nearly black pixels, since smoothed edges are grey even when the text is black.
        // The comparison adds 0 or 1 per pixel.
        int dark = 0;
        for (int y = ink.top(); y <= ink.bottom(); ++y)
            for (int x = ink.left(); x <= ink.right(); ++x) dark += qGray(wide.pixel(x, y)) < 64;
        QVERIFY2(dark > 100, "the text is not black");

        // Narrow: the lines wrap at words, more lines, nothing cut at the sides.
        w->main->resize(std::max(w->main->minimumSizeHint().width(), 180), 400);
        QTRY_VERIFY(w->view->width() < 250);
        const QImage narrow = w->view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect wrapped = InkBounds(narrow);
        QVERIFY(wrapped.isValid());
        // At least 12 pixels higher means at least one more line, so the text was wrapped and not
        // clipped.
        QVERIFY(wrapped.height() > ink.height() + 12);
        // White columns are left at both sides, so no letter was cut off at an edge.
        QVERIFY(wrapped.left() > 0 && wrapped.right() < narrow.width() - 1);
        QVERIFY(std::abs(wrapped.center().y() - narrow.rect().center().y()) <= 5);
    }

    // The page and the hint in the palette's Base and Text: the default
    // palette paints white and black as ever, a dark one (as a dark desktop
    // theme sets) light text on dark.
    void hintTakesThePaletteColours_data() {
        QTest::addColumn<bool>("dark");
        // Separates a palette that is there from the start from one that changes under an open
        // window, which then has to repaint itself.
        QTest::addColumn<bool>("live");  // the palette changes while the window is open
        QTest::addColumn<QColor>("page");
        QTest::addColumn<QColor>("text");
        QTest::newRow("default") << false << false << QColor(Qt::white) << QColor(Qt::black);
        QTest::newRow("dark") << true << false << QColor(0x20, 0x22, 0x26) << QColor(0xe8, 0xe6, 0xe3);
        QTest::newRow("turned dark while open") << true << true << QColor(0x20, 0x22, 0x26) << QColor(0xe8, 0xe6, 0xe3);
    }
    void hintTakesThePaletteColours() {
        QFETCH(bool, dark);
        QFETCH(bool, live);
        QFETCH(QColor, page);
        QFETCH(QColor, text);
        const QPalette original = QApplication::palette();
        // The palette belongs to the whole application, and a failed check returns early.
        // Restoring it in a destructor keeps the dark colours out of the tests that follow.
        struct Restore {
            QPalette palette;
            ~Restore() { QApplication::setPalette(palette); }
        } restore{original};
        const auto darken = [&] {
            QPalette palette = original;
            palette.setColor(QPalette::Base, page);
            palette.setColor(QPalette::Text, text);
            // The window colour is made lighter than the page on purpose: a page painted with
            // Window instead of Base would then show in the corner pixels.
            palette.setColor(QPalette::Window, page.lighter(130));
            palette.setColor(QPalette::WindowText, text);
            QApplication::setPalette(palette);
        };
        // Set before the window exists, so that row does not depend on a palette change being
        // noticed.
        if (dark && !live) darken();
        const auto w = Open();
        QVERIFY(w);
        w->main->resize(700, 400);
        QTRY_COMPARE(w->main->size(), QSize(700, 400));
        if (live) {
            (void)w->view->grab();
            darken();
            // Lets the palette change reach the window before the second grab. The grab before it
            // had already painted the page in the old colours.
            QCoreApplication::processEvents();
        }
        const QImage shot = w->view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (const QPoint corner : {QPoint(0, 0), QPoint(shot.width() - 1, 0), QPoint(0, shot.height() - 1),
                                    QPoint(shot.width() - 1, shot.height() - 1)})
            QCOMPARE(QColor(shot.pixel(corner)), page);
        // Every pixel is the page, the text, or a blend of the two; the
        // strokes reach the text colour.
        const auto distance = [](QRgb a, QColor b) {
            // The largest difference in a single channel, from 0 to 255.
            return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
        };
        // 255 for black on white. For the dark pair the channels differ by 200, 196 and 189, so it
        // is 200.
        const int apart = distance(page.rgb(), text);
        int strokes = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                // For a blend the two distances add up to about the distance between the two
                // colours; 24 allows for rounding and unequal channels. Pure red on the default
                // page would give 255 + 255 = 510 against a limit of 279.
                QVERIFY2(distance(p, page) + distance(p, text) <= apart + 24,
                         qPrintable(QStringLiteral("%1 at %2,%3").arg(QColor(p).name()).arg(x).arg(y)));
                // Counts pixels close to the text colour, because thin strokes can be smoothed and
                // miss it by a little.
                strokes += distance(p, text) <= 40;
            }
        QVERIFY2(strokes > 100, "no text in the text colour");
    }

    // The window is never made smaller than the hint needs at its font:
    // asked for less, it keeps its minimum, and the hint's text, wrapped as
    // it is painted, lies inside the page with nothing cut.
    void theHintStaysWholeAtTheSmallestSize_data() {
        QTest::addColumn<QSize>("asked");
        QTest::newRow("180x120") << QSize(180, 120);
        QTest::newRow("nothing") << QSize(0, 0);
        QTest::newRow("wide and short") << QSize(700, 60);
        QTest::newRow("narrow and tall") << QSize(60, 700);
    }
    void theHintStaysWholeAtTheSmallestSize() {
        QFETCH(QSize, asked);
        const auto w = Open();
        QVERIFY(w);
        const QSize first = w->main->size();  // the default size
        // Read from the window and not fixed in the test, since the hint's size depends on the
        // font in use.
        const QSize least = w->main->minimumSize();
        // Makes sure the rows that ask for 120 high or less really ask for less than the minimum.
        QVERIFY2(least.height() > 120, qPrintable(QStringLiteral("minimum %1x%2").arg(least.width()).arg(least.height())));
        w->main->resize(asked);
        // Width and height are limited separately: asking for 700x60 gives 700 wide, if the
        // minimum is no wider, and the minimum height.
        QTRY_COMPARE(w->main->size(), asked.expandedTo(least));
        QCoreApplication::processEvents();  // the layout places the page
        const QRect page = w->view->rect();
        // Measures with the page's own font and wraps at the page's width. The result is not
        // clipped to the page, so text that is too high comes out as a rectangle that the page
        // does not contain.
        const QRect hint = QFontMetrics(w->view->font(), w->view)
                               .boundingRect(page, Qt::AlignCenter | Qt::TextWordWrap, Text(qvl::texts::kHint));
        QVERIFY2(page.contains(hint), qPrintable(QStringLiteral("hint %1x%2 on a page of %3x%4")
                                                     .arg(hint.width()).arg(hint.height())
                                                     .arg(page.width()).arg(page.height())));
        const QImage shot = w->view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The second proof, from the pixels: a free row or column on each side shows that what was
        // painted is not cut either.
        const QRect ink = InkBounds(shot);
        QVERIFY(ink.isValid());
        QVERIFY2(ink.left() > 0 && ink.top() > 0 && ink.right() < shot.width() - 1 && ink.bottom() < shot.height() - 1,
                 qPrintable(QStringLiteral("ink %1,%2 %3x%4 on a page of %5x%6").arg(ink.x()).arg(ink.y())
                                .arg(ink.width()).arg(ink.height()).arg(shot.width()).arg(shot.height())));
        // The default size is not grown by it.
        QVERIFY(least.width() <= first.width() && least.height() <= first.height());
    }

    void helpMenuOpensTheAboutBox() {
        const auto w = Open();
        QVERIFY(w);
        const QList<QAction*> bar = w->main->menuBar()->actions();
        QCOMPARE(bar.size(), 1);
        QCOMPARE(bar[0]->text(), Text(qvl::texts::kHelpMenu));
        QMenu* help = bar[0]->menu();
        QVERIFY(help != nullptr);
        QCOMPARE(help->actions().size(), 1);
        QCOMPARE(help->actions()[0]->text(), Text(qvl::texts::kAboutItem));

        QString title, text;
        bool icon = false, owned = false;
        QTimer poll;
        // Triggering the item below blocks until the box is closed, so a timer has to look at the
        // box and close it from inside that wait. It is started first; without it the test would
        // hang.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (box == nullptr || !box->isVisible()) continue;
                title = box->windowTitle();
                text = box->text();
                icon = !box->iconPixmap().isNull();
                // Checked while the box is still open, and kept in flags because the box may be
                // gone once trigger() returns.
                owned = box->parentWidget() == w->main && box->isModal();
                box->accept();
            }
        });
        poll.start(20);
        help->actions()[0]->trigger();  // returns once the box is closed
        // The strings are still empty if no box ever appeared, so this fails in that case too.
        QCOMPARE(title, QStringLiteral("quorvel"));
        QCOMPARE(text, Text(qvl::texts::kAboutText));
        QVERIFY(icon);
        QVERIFY(owned);
    }

    void runEndsWithZeroWhenTheWindowCloses() {
        qvl::Application app;
        bool closed = false;
        // Queued now but fired when run() starts its event loop, by which time the window has to
        // exist. If there were none, closed would stay false.
        QTimer::singleShot(0, this, [&] {
            if (QWidget* window = app.mainWindow()) closed = window->close();
        });
        // Blocks until the window closes. The exit code is the event loop's own result.
        QCOMPARE(app.run(), 0);
        QVERIFY(closed);
        // The current folder held neither file, so both are expected in the configuration folder,
        // written by the close.
        QVERIFY(QFile::exists(config("settings.ini")));
        QVERIFY(QFile::exists(config("quorvel.ini")));
    }

    void secondStartAsksTheFirstToActivate() {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        // Decides where the socket lies. The process started below inherits it, so it looks for
        // the first instance in the same folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        // Runs on every way out, including a failed check, so later tests do not inherit a folder
        // that has been deleted.
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });

        const QString socket = runtime.filePath(Text(qvl::texts::kSingleInstanceName));
        QCOMPARE(qvl::SingleInstance::SocketPath(), socket);
        qvl::SingleInstance first;
        // Connected before claim(), so that no request can come in uncounted.
        QSignalSpy asked(&first, &qvl::SingleInstance::activationRequested);
        QCOMPARE(first.claim(), qvl::SingleInstance::Claim::kRunWindow);
        const QFile::Permissions perms = QFileInfo(socket).permissions();
        QVERIFY(perms & QFile::ReadOwner);
        // A socket is opened with read and write rights, so these are the ones denied to group and
        // others.
        QVERIFY(!(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));

        // A real second start, and one in this process.
        QProcess second;
        second.setWorkingDirectory(dir_->path());
        second.start(QStringLiteral(QVL_APP), {});
        QVERIFY(second.waitForStarted());
        // This process answers while it waits, so the wait must run its events.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The request can arrive in the event loop after the second process has ended, so the
        // count is waited for.
        QTRY_COMPARE(asked.count(), 1);

        // It waits for the answer, which this thread gives: so on another thread.
        auto third = std::async(std::launch::async, [] { return qvl::SingleInstance().claim(); });
        // Asks without blocking, so the macro can run events in between. Calling get() straight
        // away would stop the thread that has to answer, and the two would wait for each other.
        QTRY_VERIFY(third.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
        QCOMPARE(third.get(), qvl::SingleInstance::Claim::kHandedOver);
        QTRY_COMPARE(asked.count(), 2);

        // Someone else's connection that says nothing asks for nothing.
        QLocalSocket quiet;
        quiet.connectToServer(socket);
        QVERIFY(quiet.waitForConnected());
        quiet.write("hello\n");
        quiet.waitForBytesWritten();
        // The first hangs up once it has read a line.
        QTRY_COMPARE(quiet.state(), QLocalSocket::UnconnectedState);
        // The connection was read and closed, yet the count stays at 2: a line that is not the
        // expected request activates nothing.
        QCOMPARE(asked.count(), 2);
    }

    void oneInstanceWithRealProcesses() {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QString socket = runtime.filePath(Text(qvl::texts::kSingleInstanceName));
        // The children get their own copy of the environment, so the test process is left
        // unchanged and needs no restoring.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const auto start = [&](QProcess& p) {
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(dir_->path());
            p.start(QStringLiteral(QVL_APP), {});
            return p.waitForStarted();
        };
        // Tries a real connection, because a socket file by itself does not show that anyone
        // serves it. The probe closes without sending a line, so it does not count as a request.
        const auto listening = [&] {
            QLocalSocket probe;
            probe.connectToServer(socket);
            return probe.waitForConnected(200);
        };

        QProcess first;
        QVERIFY(start(first));
        // The first must be listening before the second starts, otherwise either of them could
        // become the first.
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 20000);
        QProcess second;
        QVERIFY(start(second));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // Handing over to the running instance counts as success, so the exit code is 0.
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // Killed: its socket stays behind, and nothing is saved.
        first.kill();
        QVERIFY(first.waitForFinished(20000));
        // The file is still there but, as the next check shows, nobody answers on it: the state a
        // crash leaves behind.
        QVERIFY(QFileInfo::exists(socket));
        QVERIFY(!listening());
        QVERIFY(!QFile::exists(path("settings.ini")));
        QVERIFY(!QFile::exists(path("quorvel.ini")));

        // The next start takes the stale name over and is the one a later start finds.
        QProcess third;
        QVERIFY(start(third));
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 20000);
        QProcess fourth;
        QVERIFY(start(fourth));
        QVERIFY(fourth.waitForFinished(20000));
        // The fourth ends by itself, so it found the third. Had the third not taken over the
        // socket, the fourth would have opened a window and kept running.
        QCOMPARE(fourth.exitCode(), 0);
        QCOMPARE(third.state(), QProcess::Running);
        third.kill();
        QVERIFY(third.waitForFinished(20000));
    }

    void commandLineAndNoDisplay_data() {
        // An X display nobody serves.
        int unused = 271;
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused))) ++unused;
        // The loop above skips the display numbers that have a socket on this machine. With 271
        // free this is ":271".
        const QString dead = QStringLiteral(":%1").arg(unused);
        const QString cli = QStringLiteral("quorvel-cli converts without one (quorvel-cli --help)\n");
        const QString unset = QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
        // Builds the whole message, reason in brackets, because stderr is compared in full and
        // extra output from Qt would fail the row.
        const auto noDisplay = [&](const QString& why) { return "quorvel: no display found (" + why + "); " + cli; };

        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");  // what stdout starts with
        QTest::addColumn<QString>("err");  // all of stderr
        QTest::newRow("no display") << QStringList{} << QStringList{} << 2 << "" << noDisplay(unset);
        // A display is named but nothing serves it; the message has to say which one was tried.
        QTest::newRow("a display that does not answer") << QStringList{} << QStringList{"DISPLAY=" + dead} << 2 << ""
                                                        << noDisplay("DISPLAY=" + dead + " could not be opened");
        QTest::newRow("X asked for, no display") << QStringList{} << QStringList{"QT_QPA_PLATFORM=xcb"} << 2 << ""
                                                 << noDisplay(unset + ", with QT_QPA_PLATFORM=xcb");
        QTest::newRow("--help") << QStringList{"--help"} << QStringList{} << 0
                                << "usage: quorvel [--help | --version] [--] [FILE...]\n" << QString();
        QTest::newRow("--help after a path") << QStringList{"a.png", "--help"} << QStringList{} << 0
                                             << "usage: quorvel " << QString();
        // Where the window could open, --help still only answers.
        QTest::newRow("--help with a display") << QStringList{"--help"} << QStringList{"QT_QPA_PLATFORM=offscreen"}
                                               << 0 << "usage: quorvel " << QString();
        QTest::newRow("--version") << QStringList{"--version"} << QStringList{} << 0 << "quorvel 1.0.1\n"
                                   << QString();
        // After "--" the word is a file name and not an option, so the program goes on to open its
        // window and fails for want of a display.
        QTest::newRow("--help after --") << QStringList{"--", "--help"} << QStringList{} << 2 << ""
                                         << noDisplay(unset);
    }
    void commandLineAndNoDisplay() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, env);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run run = RunProgram(QStringLiteral(QVL_APP), args, env, dir_->path());
        // Compared before the exit code, so a failure shows what the program said.
        QCOMPARE(QString::fromUtf8(run.err), err);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.startsWith(out.toUtf8()), run.out.constData());
        // An empty prefix matches whatever was printed, so the rows that expect nothing on stdout
        // need this exact comparison.
        if (out.isEmpty()) QCOMPARE(run.out, QByteArray());
        // Nothing was kept: no window ran.
        QVERIFY(!QFile::exists(path("settings.ini")));
    }

    void helpAndVersionSayWhatTheOtherTextsSay() {
        const Run help = RunProgram(QStringLiteral(QVL_APP), {"--help"}, {}, dir_->path());
        QCOMPARE(help.exitCode, 0);
        // The options and ways to open the menu that a user has to find in the help text; just the
        // words are checked, not the wording around them.
        for (const char* words : {"quorvel-cli --help", "Shift+F10", "Menu key", "Right-click"})
            QVERIFY2(help.out.contains(words), words);

        // One version, in the command line's form, and the About box's.
        const Run version = RunProgram(QStringLiteral(QVL_APP), {"--version"}, {}, dir_->path());
        const Run cli = RunProgram(QStringLiteral(QVL_CLI), {"--version"}, {}, dir_->path());
        QCOMPARE(cli.exitCode, 0);
        QVERIFY(cli.out.startsWith("quorvel-cli "));
        // "quorvel-cli " is 12 characters long, so mid(12) is the version with its line end:
        // "quorvel-cli 1.0.1\n" leaves "1.0.1\n".
        QCOMPARE(version.out, "quorvel " + cli.out.mid(12));
        // The line end is trimmed and added back, so the About text's first line must stop right
        // after the version: 1.0.1 would not match a text that says 1.0.10.
        QVERIFY(
            Text(qvl::texts::kAboutText)
                .startsWith(QStringLiteral("quorvel version ") + QString::fromUtf8(cli.out.mid(12).trimmed()) + '\n'));
    }

    void qtMessagesWhileStartingStillAppear() {
        // Qt warns about the unknown style while the application is made;
        // the window then opens as usual.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A runtime folder of its own keeps the program from handing over to another instance and
        // leaving before its window opens.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_->path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir_->path());
        p.start(QStringLiteral(QVL_APP), {"-style", "no-such-style"});
        QVERIFY(p.waitForStarted());
        QByteArray err;
        // Output may come in pieces and reading removes it, so the pieces are gathered in err; the
        // style's name could be split between two of them.
        QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("no-such-style"), 20000);
        // The warning is not an error: the program is still running after it.
        QCOMPARE(p.state(), QProcess::Running);
        // The window would otherwise stay open until someone closed it.
        p.kill();
        QVERIFY(p.waitForFinished(20000));
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
