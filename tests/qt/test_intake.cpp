// Files handed to the Linux window by name: its own command line, and a
// second start (a real process) that hands its files to the running one
// over the local socket. A refused name brings the error box instead.

#include <QtTest>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/core/texts.h"
#include "app/qt/application.h"
#include "app/qt/singleinstance.h"
#include "batch/qt/progressdialog.h"

namespace {

QString Text(const wchar_t* text) { return QString::fromWCharArray(text); }

// Closes every dialog that shows an enabled OK button, and keeps the text
// of each message box it closed.
class DialogCloser : public QObject {
public:
    DialogCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(20);
    }
    int batches = 0;
    QStringList boxes;
    QStringList lastLog;  // the log of the last batch closed

private:
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog == nullptr || !dialog->isVisible() || dialog->property("qvlClicked").toBool()) continue;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text().remove('&') != QStringLiteral("OK") || !button->isEnabled()) continue;
                dialog->setProperty("qvlClicked", true);
                if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                    boxes << box->windowTitle() + '\n' + box->text();
                } else {
                    ++batches;
                    lastLog.clear();
                    if (auto* list = dialog->findChild<QListWidget*>())
                        for (int i = 0; i < list->count(); ++i) lastLog << list->item(i)->text();
                }
                button->click();
                break;
            }
        }
    }
    QTimer timer_;
};

}  // namespace

class IntakeTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_, runtime_, user_;
    QString home_;
    QByteArray savedRuntime_, savedHome_, savedConfig_;

    QString path(const QString& name) const { return dir_->filePath(name); }
    void image(const QString& name) {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(path(name), "PNG"));
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
    // A real second start in `folder` with `arguments`: its exit code, or -1.
    int secondStart(const QStringList& arguments, const QString& folder) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setWorkingDirectory(folder);
        second.start(QStringLiteral(QVL_APP), arguments);
        if (!second.waitForStarted()) return -1;
        // This process answers while it waits, so the wait must run its events.
        (void)QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000);
        return second.exitStatus() == QProcess::NormalExit && second.state() == QProcess::NotRunning
                   ? second.exitCode()
                   : -1;
    }

private slots:
    void init() {
        home_ = QDir::currentPath();
        dir_ = std::make_unique<QTemporaryDir>();
        runtime_ = std::make_unique<QTemporaryDir>();
        user_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid() && runtime_->isValid() && user_->isValid());
        QVERIFY(QDir::setCurrent(dir_->path()));
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        savedHome_ = qgetenv("HOME");
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path()));
        qputenv("HOME", QFile::encodeName(user_->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(user_->filePath(QStringLiteral("config"))));
    }
    void cleanup() {
        QDir::setCurrent(home_);
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
        qputenv("HOME", savedHome_);
        if (savedConfig_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig_);
        dir_.reset();
        runtime_.reset();
        user_.reset();
    }

    // The first start converts its own command line as one drop: a name
    // relative to its folder, and one after "--" that looks like an option.
    void firstStartConvertsItsCommandLine() {
        image(QStringLiteral("given.png"));
        image(QStringLiteral("-dash.png"));
        QProcess first;
        first.setProcessEnvironment(environment());
        first.setWorkingDirectory(dir_->path());
        first.start(QStringLiteral(QVL_APP), {QStringLiteral("given.png"), QStringLiteral("--"),
                                              QStringLiteral("-dash.png")});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("given.ico")) && QFile::exists(path("-dash.ico")), 30000);
        QCOMPARE(first.state(), QProcess::Running);  // the window stays, its dialog waiting for OK
        first.kill();
        QVERIFY(first.waitForFinished(20000));
    }

    // Files given to a second start reach the running window (this process)
    // as one drop after the batch in hand; the second start ends with 0.
    // Without files it only asks for the window, as before.
    void secondStartHandsItsFilesOver() {
        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), qvl::SingleInstance::Claim::kRunWindow);
        qvl::Application app;
        app.setup();
        app.answerLaterStarts(instance);
        QSignalSpy asked(&instance, &qvl::SingleInstance::activationRequested);
        QSignalSpy handed(&instance, &qvl::SingleInstance::filesHandedOver);
        DialogCloser closer;

        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("elsewhere")));
        image(QStringLiteral("elsewhere/夕焼け 1.png"));
        image(QStringLiteral("elsewhere/b.png"));
        QCOMPARE(secondStart({QStringLiteral("夕焼け 1.png"), QStringLiteral("b.png")}, path("elsewhere")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(closer.batches, 1, 30000);
        QVERIFY(QFile::exists(path("elsewhere/夕焼け 1.ico")));
        QVERIFY(QFile::exists(path("elsewhere/b.ico")));
        QCOMPARE(handed.count(), 1);
        QCOMPARE(handed[0][0].value<qvl::FileList>().size(), std::size_t{2});
        QCOMPARE(asked.count(), 1);

        QCOMPARE(secondStart({}, dir_->path()), 0);
        QTRY_COMPARE(asked.count(), 2);
        QCOMPARE(handed.count(), 1);
        QTRY_VERIFY(app.mainWindow()->acceptDrops());
    }

    // Starts in quick succession, each with a file, that find the name
    // before the window exists (it is made only after they started): each
    // list is taken and converted, and each start ends with 0.
    void startsInQuickSuccessionAllReachTheWindow() {
        constexpr int kStarts = 6;
        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), qvl::SingleInstance::Claim::kRunWindow);
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < kStarts; ++i) {
            const QString name = QStringLiteral("quick %1.png").arg(i);
            image(name);
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->setProcessEnvironment(environment());
            starts.back()->setWorkingDirectory(dir_->path());
            starts.back()->start(QStringLiteral(QVL_APP), {name});
            QThread::msleep(50);  // no events: this window is not up yet
        }
        qvl::Application app;
        app.setup();
        app.answerLaterStarts(instance);
        DialogCloser closer;
        const auto ended = [&] {
            for (const auto& p : starts)
                if (p->state() != QProcess::NotRunning) return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 60000);
        for (const auto& p : starts) {
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        }
        // However the waiting lists fell together, every file is converted,
        // in no more batches than there were starts.
        const auto converted = [&] {
            for (int i = 0; i < kStarts; ++i)
                if (!QFile::exists(path(QStringLiteral("quick %1.ico").arg(i)))) return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(converted(), 60000);
        QTRY_VERIFY(app.mainWindow()->acceptDrops());
        QVERIFY(closer.batches >= 1 && closer.batches <= kStarts);
    }

    // A name that is not UTF-8 (here the byte FF) is carried as its bytes,
    // from a first start's command line and through a second start's
    // hand-over alike: it fails its own file, and the file whose name is
    // what Qt would make of it (U+FFFD) is not converted in its place.
    void aNameThatIsNotUtf8ConvertsNoOtherFile() {
        namespace fs = std::filesystem;
        const fs::path folder = QFile::encodeName(dir_->path()).toStdString();
        image(QStringLiteral("ok.png"));
        fs::copy_file(folder / "ok.png", folder / "\xFF.png");
        fs::copy_file(folder / "ok.png", folder / "\xEF\xBF\xBD.png");
        // QProcess takes names as text, so a shell passes the byte on.
        const auto start = [&](QProcess& p) {
            p.setProcessEnvironment(environment());
            p.setWorkingDirectory(dir_->path());
            p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" -- \"$(printf '\\377.png')\" ok.png"),
                                                QStringLiteral(QVL_APP)});
            return p.waitForStarted();
        };
        const auto neitherIcon = [&] {
            return !fs::exists(folder / "\xFF.ico") && !fs::exists(folder / "\xEF\xBF\xBD.ico");
        };
        {
            QProcess first;
            QVERIFY(start(first));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("ok.ico")), 30000);
            QTest::qWait(500);  // the name before it failed first; what it might have made is made by now
            QVERIFY(neitherIcon());
            first.kill();
            QVERIFY(first.waitForFinished(20000));
        }
        QVERIFY(QFile::remove(path("ok.ico")));

        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), qvl::SingleInstance::Claim::kRunWindow);
        qvl::Application app;
        app.setup();
        app.answerLaterStarts(instance);
        DialogCloser closer;
        QProcess second;
        QVERIFY(start(second));
        QTRY_COMPARE_WITH_TIMEOUT(closer.batches, 1, 30000);
        QVERIFY(QFile::exists(path("ok.ico")));
        QVERIFY(neitherIcon());
        // Its own file, by its own name, fails as the command line fails it.
        QVERIFY2(closer.lastLog.size() > 3 && closer.lastLog[3].startsWith(QStringLiteral("failed HRESULT(80070459)")),
                 qPrintable(closer.lastLog.join('\n')));
        QTRY_COMPARE(second.state(), QProcess::NotRunning);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY(app.mainWindow()->acceptDrops());
        fs::remove_all(folder);  // Qt cannot remove a name it cannot decode
    }

    // A list with a refused name: the error box names the refused files
    // only, and nothing of the list is converted.
    void aRefusedNameShowsTheErrorBoxAndConvertsNothing() {
        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), qvl::SingleInstance::Claim::kRunWindow);
        qvl::Application app;
        app.setup();
        app.answerLaterStarts(instance);
        DialogCloser closer;
        image(QStringLiteral("good.png"));
        QCOMPARE(secondStart({QStringLiteral("good.png"), QStringLiteral("notes.txt")}, dir_->path()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 1, 30000);
        const QString box = closer.boxes[0];
        QVERIFY2(box.startsWith(Text(qvl::texts::kErrorCaption) + '\n' + Text(qvl::texts::kRefusedFiles)),
                 qPrintable(box));
        QVERIFY2(box.contains(path("notes.txt")), qPrintable(box));
        QVERIFY2(!box.contains(path("good.png")), qPrintable(box));
        QCOMPARE(closer.batches, 0);
        QVERIFY(!QFile::exists(path("good.ico")));
        QTRY_VERIFY(app.mainWindow()->acceptDrops());
    }

    // 100,000 refused names handed over: the real box lists the first
    // fifteen, escaped as the log shows them, says how many more there are,
    // and fits the screen with its button, though one name is longer than
    // the screen is wide.
    void aLongRefusedListShowsACappedEscapedBoxThatFitsTheScreen() {
        qvl::Application app;
        app.setup();
        QString deep = dir_->path();
        while (deep.size() < 3000) deep += QStringLiteral("/a folder of many words");
        qvl::FileList files{path(QStringLiteral("new\nline.txt")).toStdWString(),
                            path(QStringLiteral("\x1B]0;title\x07.txt")).toStdWString(),
                            (deep + QStringLiteral("/the long one.txt")).toStdWString()};
        for (int i = static_cast<int>(files.size()); i < 100000; ++i)
            files.push_back(path(QStringLiteral("notes-%1.txt").arg(i)).toStdWString());
        QString text;
        QRect box, button, screen;
        QTimer look;
        connect(&look, &QTimer::timeout, [&] {
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (shown == nullptr || !shown->isVisible() || !text.isEmpty()) return;
            text = shown->text();
            box = shown->frameGeometry();
            QPushButton* ok = shown->findChild<QPushButton*>();
            button = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
            screen = shown->screen()->availableGeometry();
            ok->click();
        });
        look.start(10);
        QVERIFY(app.handOver(files));
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 30000);
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.size(), 1 + 15 + 1);
        QCOMPARE(lines[0], Text(qvl::texts::kRefusedFiles));
        QCOMPARE(lines[1], path(QStringLiteral("new\\nline.txt")));
        QCOMPARE(lines[2], path(QStringLiteral("\\x1B]0;title\\x07.txt")));
        QVERIFY2(lines[3].endsWith(QStringLiteral("/the long one.txt")) && lines[3].contains(QStringLiteral("…")),
                 qPrintable(lines[3]));
        QCOMPARE(lines[4], path(QStringLiteral("notes-3.txt")));
        QCOMPARE(lines[16], QStringLiteral("… and 99985 more"));
        QVERIFY2(screen.contains(box), qPrintable(QStringLiteral("box %1x%2 at %3,%4 on a screen of %5x%6")
                                                      .arg(box.width()).arg(box.height()).arg(box.x()).arg(box.y())
                                                      .arg(screen.width()).arg(screen.height())));
        QVERIFY(screen.contains(button));
        QTRY_VERIFY(app.mainWindow()->acceptDrops());
    }

    // The batch's dialog bears the program's name from the moment it is
    // shown, on the widget and on the platform's window alike, as the
    // window manager first sees it.
    void theDialogIsNamedFromTheMomentItShows() {
        struct TitleAtShow : QObject {
            QStringList titles;  // the widget's, then the platform window's, at each show
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Show)
                    if (auto* dialog = qobject_cast<qvl::ProgressDialog*>(watched)) {
                        titles << dialog->windowTitle();
                        titles << (dialog->windowHandle() ? dialog->windowHandle()->title() : QStringLiteral("(none)"));
                    }
                return false;
            }
        } watch;
        qApp->installEventFilter(&watch);
        qvl::Application app;
        app.setup();
        image(QStringLiteral("named.png"));
        DialogCloser closer;
        QVERIFY(app.handOver({path(QStringLiteral("named.png")).toStdWString()}));
        QTRY_COMPARE_WITH_TIMEOUT(closer.batches, 1, 20000);
        qApp->removeEventFilter(&watch);
        QCOMPARE(watch.titles, (QStringList{QStringLiteral("quorvel"), QStringLiteral("quorvel")}));
        QTRY_VERIFY(app.mainWindow()->acceptDrops());
    }

    // Lists handed over while a batch runs wait for it, and its dialog's
    // title says how many; then they go together as one batch, with nothing
    // left to wait.
    void listsHandedOverDuringABatchSayThatTheyWait() {
        qvl::Application app;
        app.setup();
        image(QStringLiteral("0.png"));
        qvl::FileList first;
        for (int i = 0; i < 2000; ++i) {
            if (i > 0) QFile::copy(path(QStringLiteral("0.png")), path(QStringLiteral("%1.png").arg(i)));
            first.push_back(path(QStringLiteral("%1.png").arg(i)).toStdWString());
        }
        const qvl::FileList later{path(QStringLiteral("1.png")).toStdWString()};
        QStringList titles;  // each batch's, when its OK came
        bool handed = false;
        QTimer look;
        connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<qvl::ProgressDialog*>(w);
                if (dialog == nullptr || !dialog->isVisible() || dialog->property("qvlSeen").toBool()) continue;
                if (!handed) {
                    handed = true;
                    QVERIFY(app.handOver(later));
                    QVERIFY(app.handOver(later));
                }
                if (dialog->button()->text() != QLatin1String("OK") || !dialog->button()->isEnabled()) continue;
                dialog->setProperty("qvlSeen", true);
                titles << dialog->windowTitle();
                dialog->button()->click();
            }
        });
        look.start(5);
        QVERIFY(app.handOver(first));
        // The two that waited go together as the next batch.
        QTRY_COMPARE_WITH_TIMEOUT(titles.size(), 2, 60000);
        QCOMPARE(titles, (QStringList{QStringLiteral("quorvel - 2 lists waiting"), QStringLiteral("quorvel")}));
        QTRY_VERIFY(app.mainWindow()->acceptDrops());
    }

    // "Open with" on the desktop: the entry hands the chosen files over as
    // paths (%F) for the image types the window converts, and is valid by
    // the desktop's own checker.
    void desktopEntryOpensTheImageTypes() {
        const QString entry = QStringLiteral(QVL_DESKTOP_ENTRY);
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(validate.waitForStarted(), "desktop-file-validate is missing (scripts/install-deps)");
        QVERIFY(validate.waitForFinished(20000));
        const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0, said.constData());
        QVERIFY2(!said.contains("error:"), said.constData());

        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QVERIFY(lines.contains(QStringLiteral("Exec=quorvel %F")));
        QStringList types;
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("MimeType="))) types = line.mid(9).split(';', Qt::SkipEmptyParts);
        types.sort();
        QCOMPARE(types, QStringList({"image/bmp", "image/gif", "image/jpeg", "image/png", "image/tiff",
                                     "image/vnd-ms.dds", "image/webp", "image/x-dds"}));
    }

    // Someone else's malformed "open" request is dropped without a list.
    void aMalformedListIsIgnored() {
        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), qvl::SingleInstance::Claim::kRunWindow);
        QSignalSpy handed(&instance, &qvl::SingleInstance::filesHandedOver);
        for (const QByteArray& request : {QByteArray("open 5\nab\0cd", 12), QByteArray("open x\n"),
                                         QByteArray("open 999999999999\n")}) {
            QLocalSocket client;
            client.connectToServer(qvl::SingleInstance::SocketPath());
            QVERIFY(client.waitForConnected());
            client.write(request);
            client.waitForBytesWritten();
            QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        }
        QCOMPARE(handed.count(), 0);
    }
};

QTEST_MAIN(IntakeTest)
#include "test_intake.moc"
