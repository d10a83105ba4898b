#include "app/qt/singleinstance.h"

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include "app/core/texts.h"

namespace qvl {
namespace {

constexpr char kActivate[] = "activate\n";
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxRequest = 64;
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

bool SingleInstance::claim() {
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
            probe.write(kActivate, sizeof kActivate - 1);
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
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            if (client->canReadLine()) {
                const QByteArray line = client->readLine(kMaxRequest);
                client->disconnectFromServer();
                if (line == kActivate) emit activationRequested();
            } else if (client->bytesAvailable() > kMaxRequest) {
                client->abort();
                client->deleteLater();
            }
        });
    }
}

}  // namespace qvl
