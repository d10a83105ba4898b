#include "app/qt/singleinstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include "app/core/texts.h"
#include "foundation/textcodec.h"
#include "intake/handover.h"

namespace qvl {
namespace {

constexpr char kActivate[] = "activate\n";
// "open <bytes>\n", then that many bytes: the list as UTF-8 (a name that is
// not UTF-8 as its own bytes), each path followed by a NUL.
constexpr char kOpen[] = "open ";
// A request line is short; anything longer is not ours.
constexpr qint64 kMaxRequest = 64;
constexpr int kConnectMs = 2000;
constexpr int kLockMs = 5000;

// Whether `path` is free to use or ours: a file another user put at our
// name is neither connected to nor removed.
bool OwnedByUsOrAbsent(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return true;
    return !info.isSymLink() && info.ownerId() == ::getuid();
}

// <temp>/quorvel-<uid>, made when absent. The temporary folder is everyone's:
// whatever another user put at that name (a folder of theirs, a link, one
// we could not keep them out of) is refused, and so is a name swapped in
// between the two calls, since lstat judges what is there now.
QString PrivateFolder() {
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("quorvel-") + QString::number(::getuid()));
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0) {
        // The umask may have taken bits we need.
        if (::chmod(name.constData(), 0700) != 0) return {};
    } else if (errno != EEXIST) {
        return {};
    }
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 07777) != 0700) return {};
    return path;
}

QByteArray AnswerLine(HandOverAnswer answer) { return QByteArray::number(static_cast<int>(answer)) + '\n'; }

// The names of an "open" request's bytes, checked as every hand-over is.
HandOverAnswer ReadList(const QByteArray& bytes, FileList& files) {
    files.clear();
    if (!bytes.endsWith('\0')) return HandOverAnswer::kMalformed;
    FileList names;
    for (qsizetype start = 0; start < bytes.size();) {
        const qsizetype end = bytes.indexOf('\0', start);
        // As bytes: a name that is not UTF-8 stays itself and fails its own
        // file, as on the command line.
        names.push_back(FromUtf8Escaped(std::string_view(bytes.constData() + start, static_cast<std::size_t>(end - start))));
        start = end + 1;
    }
    const HandOverAnswer answer = CheckHandedOverList(names);
    if (answer == HandOverAnswer::kTaken) files = std::move(names);
    return answer;
}

QString FailureLine(const std::wstring& why, const FileList& files) {
    return QStringLiteral("quorvel: ") + QString::fromStdWString(texts::HandOverFailedMessage(why, files)) +
           QLatin1Char('\n');
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::SocketPath() {
    const QString name = QString::fromWCharArray(texts::kSingleInstanceName);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    const QString folder = PrivateFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
}

void SingleInstance::setReceiver(std::function<bool(const FileList&)> receiver) { receiver_ = std::move(receiver); }

SingleInstance::Claim SingleInstance::claim(const FileList& files) {
    failure_.clear();
    const QString path = SocketPath();
    if (path.isEmpty() || !OwnedByUsOrAbsent(path)) return Claim::kRunWindow;

    // Two starts at the same moment would otherwise both find no server and
    // the later listener would replace the earlier one's socket.
    QLockFile lock(path + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(kLockMs);
    (void)locked;  // without the lock we still try; the race is only narrowed

    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kConnectMs)) {
            // Someone listens: the starts behind us need not wait for its answer.
            lock.unlock();
            return handOver(probe, files);
        }
    }

    // Nobody answered: whatever is at the name was left by a process that
    // ended without closing it.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return Claim::kRunWindow;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return Claim::kRunWindow;
}

SingleInstance::Claim SingleInstance::handOver(QLocalSocket& socket, const FileList& files) {
    QByteArray request = kActivate;
    if (!files.empty()) {
        // Names go as the bytes they are (a name that is not UTF-8 too).
        const QByteArray list = QByteArray::fromStdString(ToUtf8Escaped(JoinFileList(files)));
        if (static_cast<std::size_t>(list.size()) > kMaxHandOverBytes) {
            failure_ = FailureLine(texts::RefusedBecause(HandOverRefusalText(HandOverAnswer::kTooLarge)), files);
            return Claim::kFailed;
        }
        request = kOpen + QByteArray::number(list.size()) + '\n' + list;
    }
    socket.write(request);
    const QDeadlineTimer deadline(kAnswerMs);
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));

    bool number = false;
    const int answer = socket.canReadLine() ? socket.readLine(kMaxRequest).trimmed().toInt(&number) : 0;
    socket.abort();
    if (number && answer == static_cast<int>(HandOverAnswer::kTaken)) return Claim::kHandedOver;
    failure_ = FailureLine(number ? texts::RefusedBecause(HandOverRefusalText(static_cast<HandOverAnswer>(answer)))
                                  : std::wstring(texts::kNoAnswer),
                           files);
    return Claim::kFailed;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        if (held_ >= kMaxConnections) {
            client->write(AnswerLine(HandOverAnswer::kBusy));
            client->disconnectFromServer();
            continue;
        }
        ++held_;
        connect(client, &QObject::destroyed, this, [this] { --held_; });
        serve(client);
    }
}

void SingleInstance::serve(QLocalSocket* client) {
    // Bytes beyond the longest request wait in the kernel, not here.
    client->setReadBufferSize(kMaxRequest + static_cast<qint64>(kMaxHandOverBytes));
    // Idle or partial: hung up on once its time is over.
    auto* deadline = new QTimer(client);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, client, [client] {
        client->abort();
        client->deleteLater();
    });
    deadline->start(kRequestMs);

    // The length an "open" line announced, once it has been read.
    auto expected = std::make_shared<qint64>(-1);
    auto reading = std::make_shared<QMetaObject::Connection>();
    const auto answer = [client, deadline, reading](HandOverAnswer value) {
        QObject::disconnect(*reading);
        deadline->stop();
        client->write(AnswerLine(value));
        client->disconnectFromServer();
    };
    *reading = connect(client, &QLocalSocket::readyRead, this, [this, client, expected, answer] {
        if (*expected < 0) {
            if (!client->canReadLine()) {
                if (client->bytesAvailable() > kMaxRequest) answer(HandOverAnswer::kMalformed);
                return;
            }
            const QByteArray line = client->readLine(kMaxRequest + 1);
            if (line == kActivate) {
                answer(HandOverAnswer::kTaken);
                emit activationRequested();
                return;
            }
            bool number = false;
            const qint64 size = line.startsWith(kOpen) && line.endsWith('\n')
                                    ? line.mid(sizeof kOpen - 1).chopped(1).toLongLong(&number)
                                    : -1;
            if (!number || size < 0) return answer(HandOverAnswer::kMalformed);
            if (size == 0) return answer(HandOverAnswer::kEmpty);
            if (static_cast<quint64>(size) > kMaxHandOverBytes) return answer(HandOverAnswer::kTooLarge);
            *expected = size;
        }
        if (client->bytesAvailable() < *expected) return;
        FileList files;
        HandOverAnswer result = ReadList(client->read(*expected), files);
        if (result == HandOverAnswer::kTaken) {
            emit filesHandedOver(files);
            if (receiver_ && !receiver_(files)) result = HandOverAnswer::kNotQueued;
        }
        answer(result);
        if (result == HandOverAnswer::kTaken) emit activationRequested();
    });
}

}  // namespace qvl
