// The running window's socket as other programs meet it: every request gets
// an answer, a list is bounded and must name absolute paths, idle and
// partial connections are hung up on, and only so many are held at once.
// A later start that is refused or not answered ends with 1 and says why.
// Several starts at once leave one window. Without a runtime folder the
// socket lives in a private folder of ours, and whatever another user put
// in the shared temporary folder neither steals the name nor holds a start.

#include <QtTest>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "app/core/texts.h"
#include "app/qt/singleinstance.h"
#include "intake/handover.h"

namespace {

using Claim = qvl::SingleInstance::Claim;

QByteArray Answer(qvl::HandOverAnswer answer) { return QByteArray::number(static_cast<int>(answer)) + '\n'; }

QByteArray Open(const QByteArray& list) { return "open " + QByteArray::number(list.size()) + '\n' + list; }

// What the server (in this thread) answers `request` by the time it hangs up.
QByteArray Ask(const QString& path, const QByteArray& request, int ms = 20000) {
    QLocalSocket client;
    client.connectToServer(path);
    if (!client.waitForConnected(5000)) return "no connection";
    client.write(request);
    QByteArray reply;
    (void)QTest::qWaitFor(
        [&] {
            reply += client.readAll();
            return client.state() == QLocalSocket::UnconnectedState;
        },
        ms);
    reply += client.readAll();
    if (client.state() != QLocalSocket::UnconnectedState) reply += "(still connected)";
    return reply;
}

// A claim made on another thread, as another process would: it waits for
// the answer this thread gives.
Claim ClaimElsewhere(const qvl::FileList& files = {}) {
    auto claimed = std::async(std::launch::async, [files] { return qvl::SingleInstance().claim(files); });
    (void)QTest::qWaitFor([&] { return claimed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          60000);
    return claimed.get();
}

// A Unix socket file at `path`, as any program can leave one.
bool MakeSocketFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return made;
}

// Given to another user (nobody), as they would have made it.
bool GiveAway(const QString& path) { return ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0; }

// A lock QLockFile takes as held: by a live process of this host (this one)
// whose name is the one the lock gives.
bool MakeHeldLock(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
               QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n');
    return true;
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> runtime_, dir_;
    QByteArray savedRuntime_, savedTemp_;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
        return env;
    }

private slots:
    void init() {
        runtime_ = std::make_unique<QTemporaryDir>();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(runtime_->isValid() && dir_->isValid());
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        savedTemp_ = qgetenv("TMPDIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path()));
    }
    void cleanup() {
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
        if (savedTemp_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemp_);
        runtime_.reset();
        dir_.reset();
    }

    void everyRequestIsAnswered_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("lists");  // handed to the window
        using A = qvl::HandOverAnswer;
        const QByteArray nul(1, '\0');
        QTest::newRow("activate") << QByteArray("activate\n") << Answer(A::kTaken) << 0;
        QTest::newRow("absolute names") << Open("/a/夕焼け.png" + nul + "/b.gif" + nul) << Answer(A::kTaken) << 1;
        QTest::newRow("no final NUL") << QByteArray("open 5\nab\0cd", 12) << Answer(A::kMalformed) << 0;
        QTest::newRow("an empty name") << Open("/a.png" + nul + nul) << Answer(A::kMalformed) << 0;
        QTest::newRow("only a NUL") << Open(nul) << Answer(A::kMalformed) << 0;
        // The window's own folder is not the sender's.
        QTest::newRow("a relative name") << Open("/a.png" + nul + "b.png" + nul) << Answer(A::kRelativeName) << 0;
        QTest::newRow("no names") << QByteArray("open 0\n") << Answer(A::kEmpty) << 0;
        QTest::newRow("over the bound") << "open " + QByteArray::number(qulonglong(qvl::kMaxHandOverBytes) + 1) + '\n'
                                        << Answer(A::kTooLarge) << 0;
        QTest::newRow("at the bound")
            << Open('/' + QByteArray(qsizetype(qvl::kMaxHandOverBytes) - 2, 'x') + nul) << Answer(A::kTaken) << 1;
        QTest::newRow("no number") << QByteArray("open x\n") << Answer(A::kMalformed) << 0;
        QTest::newRow("not ours") << QByteArray("hello\n") << Answer(A::kMalformed) << 0;
        QTest::newRow("a line too long") << QByteArray(200, 'o') << Answer(A::kMalformed) << 0;
    }
    void everyRequestIsAnswered() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(int, lists);
        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), Claim::kRunWindow);
        QSignalSpy handed(&instance, &qvl::SingleInstance::filesHandedOver);
        QCOMPARE(Ask(qvl::SingleInstance::SocketPath(), request), answer);
        QCOMPARE(handed.count(), lists);
    }

    // A client that says nothing, or stops halfway, is hung up on.
    void idleAndPartialConnectionsAreHungUpOn_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("half a line") << QByteArray("acti");
        QTest::newRow("half a list") << QByteArray("open 10\n/a.p");
    }
    void idleAndPartialConnectionsAreHungUpOn() {
        QFETCH(QByteArray, request);
        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), Claim::kRunWindow);
        QSignalSpy asked(&instance, &qvl::SingleInstance::activationRequested);
        QCOMPARE(Ask(qvl::SingleInstance::SocketPath(), request, 4 * qvl::SingleInstance::kRequestMs), QByteArray());
        QCOMPARE(asked.count(), 0);
    }

    // Beyond kMaxConnections a connection is told the window is busy and
    // hung up on; once the held ones are gone, requests are taken again.
    void onlySoManyConnectionsAreHeldAtOnce() {
        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), Claim::kRunWindow);
        const QString path = qvl::SingleInstance::SocketPath();
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < 3 * qvl::SingleInstance::kMaxConnections; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(path);
            // This thread's server must accept them as they come.
            QVERIFY(QTest::qWaitFor([&] { return idle.back()->state() == QLocalSocket::ConnectedState; }, 5000));
        }
        const auto closed = [&] {
            int count = 0;
            for (const auto& socket : idle) count += socket->state() == QLocalSocket::UnconnectedState;
            return count;
        };
        QTRY_COMPARE(closed(), 2 * qvl::SingleInstance::kMaxConnections);
        int busy = 0;
        for (const auto& socket : idle) busy += socket->readAll() == Answer(qvl::HandOverAnswer::kBusy);
        QCOMPARE(busy, 2 * qvl::SingleInstance::kMaxConnections);
        QCOMPARE(Ask(path, "activate\n"), Answer(qvl::HandOverAnswer::kBusy));
        // The held ones time out; then the window answers again.
        QTRY_COMPARE_WITH_TIMEOUT(closed(), int(idle.size()), 4 * qvl::SingleInstance::kRequestMs);
        QCOMPARE(Ask(path, "activate\n"), Answer(qvl::HandOverAnswer::kTaken));
    }

    // A real later start ends with 1 and says on stderr why when the window
    // refuses its list, hangs up without an answer, or gives none in time.
    void aLaterStartThatIsNotAnsweredEndsWithOne_data() {
        QTest::addColumn<QByteArray>("reply");  // empty: hang up at once; "-": say nothing
        QTest::addColumn<QString>("why");
        QTest::newRow("refused") << Answer(qvl::HandOverAnswer::kRelativeName)
                                 << QStringLiteral("it refused (the list holds a relative name)");
        QTest::newRow("busy") << Answer(qvl::HandOverAnswer::kBusy)
                              << QStringLiteral("it refused (too many other starts are talking to it)");
        QTest::newRow("hung up") << QByteArray() << QString::fromWCharArray(qvl::texts::kNoAnswer);
        QTest::newRow("silent") << QByteArray("-") << QString::fromWCharArray(qvl::texts::kNoAnswer);
    }
    void aLaterStartThatIsNotAnsweredEndsWithOne() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, why);
        // Someone else's server at the name stands in for the window.
        QLocalServer server;
        QVERIFY(server.listen(qvl::SingleInstance::SocketPath()));
        std::vector<QLocalSocket*> held;
        connect(&server, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket* client = server.nextPendingConnection()) {
                connect(client, &QLocalSocket::readyRead, client, [client, reply, &held] {
                    if (!client->canReadLine()) return;
                    if (reply == "-") return held.push_back(client);
                    client->write(reply);
                    client->disconnectFromServer();
                });
            }
        });
        QFile(QStringLiteral(QVL_TEST_DATA "/png/rgba8.png")).copy(dir_->filePath(QStringLiteral("a.png")));
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setWorkingDirectory(dir_->path());
        second.start(QStringLiteral(QVL_APP), {QStringLiteral("a.png")});
        QVERIFY(second.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 3 * qvl::SingleInstance::kAnswerMs);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(said.startsWith(QStringLiteral("quorvel: The running quorvel did not take the file given to this "
                                                "start: ") +
                                 why + QStringLiteral(". Nothing of them was converted:\n") +
                                 dir_->filePath(QStringLiteral("a.png")) + '\n'),
                 qPrintable(said));
        QVERIFY(!QFile::exists(dir_->filePath(QStringLiteral("a.ico"))));
    }

    // A list over the bound is not sent: a whole command line of short names
    // from a deep folder, made absolute.
    void aListOverTheBoundIsNotSent() {
        qvl::SingleInstance instance;
        QCOMPARE(instance.claim(), Claim::kRunWindow);
        QSignalSpy handed(&instance, &qvl::SingleInstance::filesHandedOver);
        QString deep = dir_->path();
        while (deep.size() < 3800) deep += '/' + QString(200, 'd');
        QVERIFY(QDir().mkpath(deep));
        const qsizetype count = qsizetype(qvl::kMaxHandOverBytes) / (deep.size() + 7) + 1;
        QStringList names;
        for (qsizetype i = 0; i < count; ++i) names << QStringLiteral("a.png");
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setWorkingDirectory(deep);
        second.start(QStringLiteral(QVL_APP), names);
        QVERIFY(second.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
        QCOMPARE(second.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("did not take %1 files given to this start: it refused (the list is "
                                              "larger than 8 MiB)")
                                   .arg(count)),
                 qPrintable(said.left(300)));
        QCOMPARE(handed.count(), 0);
    }

    // Starts at the same moment, none running before: one window, and every
    // other start's list taken by it (exit status 0).
    void startsAtOnceLeaveOneWindow() {
        constexpr int kStarts = 6;
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < kStarts; ++i) {
            const QString name = QStringLiteral("s%1.png").arg(i);
            QVERIFY(QFile(QStringLiteral(QVL_TEST_DATA "/png/rgba8.png")).copy(dir_->filePath(name)));
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->setProcessEnvironment(environment());
            starts.back()->setWorkingDirectory(dir_->path());
            starts.back()->start(QStringLiteral(QVL_APP), {name});
        }
        const auto running = [&] {
            int count = 0;
            for (const auto& p : starts) count += p->state() != QProcess::NotRunning;
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 60000);
        // The one left is the window; give the others a moment more to show
        // there is no second.
        QTest::qWait(500);
        QCOMPARE(running(), 1);
        for (const auto& p : starts) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(20000);
                continue;
            }
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        }
    }

    // Without XDG_RUNTIME_DIR. Whatever another user left in the temporary
    // folder: at the names used before, ignored; at our private folder's
    // name, that folder is refused and the window runs unguarded. Neither
    // way does a start wait for someone else's lock.
    void withoutARuntimeFolder_data() {
        QTest::addColumn<std::function<bool(const QString&, const QString&)>>("squat");  // (temp, ours)
        QTest::addColumn<bool>("guarded");
        using Squat = std::function<bool(const QString&, const QString&)>;
        const QString old = QString::fromWCharArray(qvl::texts::kSingleInstanceName) + '-' + QString::number(getuid());
        QTest::newRow("nothing there") << Squat([](const QString&, const QString&) { return true; }) << true;
        QTest::newRow("their socket at the shared name used before")
            << Squat([old](const QString& temp, const QString&) {
                   return MakeSocketFile(temp + '/' + old) && GiveAway(temp + '/' + old);
               })
            << true;
        QTest::newRow("their lock at the shared name used before")
            << Squat([old](const QString& temp, const QString&) {
                   const QString lock = temp + '/' + old + QStringLiteral(".lock");
                   return MakeHeldLock(lock) && GiveAway(lock);
               })
            << true;
        QTest::newRow("their folder at our name, a held lock in it")
            << Squat([](const QString&, const QString& ours) {
                   const QString lock = ours + '/' + QString::fromWCharArray(qvl::texts::kSingleInstanceName) + ".lock";
                   return QDir().mkdir(ours) && MakeHeldLock(lock) && GiveAway(lock) && GiveAway(ours);
               })
            << false;
        QTest::newRow("a link at our name to a private folder of ours")
            << Squat([](const QString& temp, const QString& ours) {
                   const QString target = temp + QStringLiteral("/elsewhere");
                   return QDir().mkdir(target) && ::chmod(QFile::encodeName(target), 0700) == 0 &&
                          QFile::link(target, ours);
               })
            << false;
        QTest::newRow("a folder of ours that others may enter")
            << Squat([](const QString&, const QString& ours) {
                   return QDir().mkdir(ours) && ::chmod(QFile::encodeName(ours), 0755) == 0;
               })
            << false;
        QTest::newRow("a file at our name") << Squat([](const QString&, const QString& ours) {
            QFile file(ours);
            return file.open(QIODevice::WriteOnly);
        }) << false;
    }
    void withoutARuntimeFolder() {
        QFETCH(std::function<bool(const QString&, const QString&)>, squat);
        QFETCH(bool, guarded);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        QCOMPARE(QDir::tempPath(), temp.path());
        const QString ours = temp.filePath(QStringLiteral("quorvel-") + QString::number(getuid()));
        if (!squat(temp.path(), ours)) QSKIP("cannot make another user's files here (needs root)");

        QElapsedTimer clock;
        clock.start();
        qvl::SingleInstance first;
        QCOMPARE(first.claim(), Claim::kRunWindow);
        // Someone else's lock costs QLockFile 5 s; a start that waits for it is held.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        const QString socket = qvl::SingleInstance::SocketPath();
        if (!guarded) {
            QCOMPARE(socket, QString());
            QCOMPARE(ClaimElsewhere(), Claim::kRunWindow);  // a second window, at once
            QVERIFY(!QFileInfo::exists(ours + '/' + QString::fromWCharArray(qvl::texts::kSingleInstanceName)));
            return;
        }
        QCOMPARE(ClaimElsewhere(), Claim::kHandedOver);
        QCOMPARE(socket, ours + '/' + QString::fromWCharArray(qvl::texts::kSingleInstanceName));
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(ours).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, getuid());
        QCOMPARE(info.st_mode & 07777, mode_t{0700});
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
