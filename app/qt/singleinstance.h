#pragma once
// One running window per user. The first start listens on a local socket
// named for the program; a later start connects to it, hands over the files
// it was given (if any), asks the first to bring its window forward and
// ends once the first has answered. A socket left by a process that died
// (nobody answers) is removed and taken over.
//
// On the socket a start sends "activate\n", or "open <bytes>\n" and that many
// bytes: the list as UTF-8, each absolute path followed by a NUL, at most
// kMaxHandOverBytes. The window answers every request with one line, the
// number of its HandOverAnswer, and hangs up. It holds at most
// kMaxConnections at once and gives each kRequestMs to say what it wants.

#include <functional>

#include <QObject>
#include <QString>

#include "intake/filelist.h"

class QLocalServer;
class QLocalSocket;

namespace qvl {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // Far more than starts come at once (Explorer, say, starts at most 15
    // for one selection); each idle one costs a few KiB.
    static constexpr int kMaxConnections = 32;
    // A start sends its request at once, before it waits for the answer.
    static constexpr int kRequestMs = 5000;
    // How long a later start waits for the running window's answer.
    static constexpr int kAnswerMs = 10000;

    enum class Claim {
        kRunWindow,   // this process runs the window: it owns the name, or
                      // no name could be had (then without a guard)
        kHandedOver,  // the running window took the files (or came forward)
        kFailed,      // it did not: failure() says why
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    Claim claim(const FileList& files = {});
    // After kFailed: the line for stderr, "quorvel: …\n".
    const QString& failure() const noexcept { return failure_; }

    // $XDG_RUNTIME_DIR/__Tavu.App.quorvel__; without a usable runtime
    // folder, <temp>/quorvel-<uid>/__Tavu.App.quorvel__, that folder made
    // private (0700) and used only while it is a folder of ours, 0700, not a
    // link. Empty when it is not: the window then runs unguarded.
    static QString SocketPath();

    // Takes each handed-over list: false when it could not be queued (the
    // start is told so). Without one every list is taken.
    void setReceiver(std::function<bool(const FileList&)> receiver);

signals:
    // Another start asked for the window.
    void activationRequested();
    // Another start handed over these files (absolute paths); it asks for
    // the window too.
    void filesHandedOver(const qvl::FileList& files);

private:
    void onNewConnection();
    void serve(QLocalSocket* client);
    Claim handOver(QLocalSocket& socket, const FileList& files);

    QLocalServer* server_ = nullptr;
    int held_ = 0;
    std::function<bool(const FileList&)> receiver_;
    QString failure_;
};

}  // namespace qvl
