#include "app/qt/singleinstance.h"

#include <unistd.h>

#include <memory>
#include <optional>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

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
// Far beyond any command line.
constexpr qint64 kMaxList = 64 * 1024 * 1024;
constexpr int kConnectMs = 2000;
constexpr int kLockMs = 5000;

// Whether `path` is free to use or ours: a file another user put at our
// name (possible in the shared temporary folder) is neither connected to
// nor removed.
bool OwnedByUsOrAbsent(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return true;
    return !info.isSymLink() && info.ownerId() == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::SocketPath() {
    const QString name = QString::fromWCharArray(texts::kSingleInstanceName);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    return QDir(QDir::tempPath()).filePath(name + QLatin1Char('-') + QString::number(::getuid()));
}

bool SingleInstance::claim(const FileList& files) {
    const QString path = SocketPath();
    if (!OwnedByUsOrAbsent(path)) return true;

    // Two starts at the same moment would otherwise both find no server and
    // the later listener would replace the earlier one's socket.
    QLockFile lock(path + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(kLockMs);
    (void)locked;  // without the lock we still try; the race is only narrowed

    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kConnectMs)) {
            if (files.empty()) {
                probe.write(kActivate, sizeof kActivate - 1);
            } else {
                // Names go as the bytes they are, so one that is not UTF-8
                // reaches the window as itself and fails there.
                const QByteArray list = QByteArray::fromStdString(ToUtf8Escaped(JoinFileList(files)));
                probe.write(kOpen + QByteArray::number(list.size()) + '\n' + list);
            }
            probe.waitForBytesWritten(kConnectMs);
            probe.disconnectFromServer();
            if (probe.state() != QLocalSocket::UnconnectedState) probe.waitForDisconnected(kConnectMs);
            return false;
        }
    }

    // Nobody answered: whatever is at the name was left by a process that
    // ended without closing it.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return true;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // The length an "open" line announced, once it has been read.
        auto expected = std::make_shared<qint64>(-1);
        connect(client, &QLocalSocket::readyRead, this, [this, client, expected] {
            if (*expected < 0) {
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > kMaxRequest) {
                        client->abort();
                        client->deleteLater();
                    }
                    return;
                }
                const QByteArray line = client->readLine(kMaxRequest);
                if (line == kActivate) {
                    client->disconnectFromServer();
                    emit activationRequested();
                    return;
                }
                bool number = false;
                const qint64 size = line.startsWith(kOpen) && line.endsWith('\n')
                                        ? line.mid(sizeof kOpen - 1).chopped(1).toLongLong(&number)
                                        : -1;
                if (!number || size <= 0 || size > kMaxList) {
                    client->abort();
                    client->deleteLater();
                    return;
                }
                *expected = size;
            }
            if (client->bytesAvailable() < *expected) return;
            const QByteArray list = client->read(*expected);
            client->disconnectFromServer();
            const std::optional<FileList> files = SplitFileList(FromUtf8Escaped(std::string_view(list.constData(), static_cast<std::size_t>(list.size()))));
            if (files && !files->empty()) emit filesHandedOver(*files);
            emit activationRequested();
        });
    }
}

}  // namespace qvl
