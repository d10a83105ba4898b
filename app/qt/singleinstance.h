#pragma once
// One running window per user. The first start listens on a local socket
// named for the program; a later start connects to it, hands over the files
// it was given (if any), asks the first to bring its window forward and
// ends. A socket left by a process that died (nobody answers) is removed
// and taken over.

#include <QObject>
#include <QString>

#include "intake/filelist.h"

class QLocalServer;

namespace qvl {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is to run the window: it now owns the name, or
    // the name could not be taken for another reason (then it runs without
    // a guard). False when another instance answered and has been asked to
    // raise its window, after taking `files`: the caller ends with 0.
    bool claim(const FileList& files = {});

    // $XDG_RUNTIME_DIR/__Tavu.App.quorvel__, or, without a usable runtime
    // folder, <temp>/__Tavu.App.quorvel__-<uid>.
    static QString SocketPath();

signals:
    // Another start asked for the window.
    void activationRequested();
    // Another start handed over these files (absolute paths); it asks for
    // the window too.
    void filesHandedOver(const qvl::FileList& files);

private:
    void onNewConnection();

    QLocalServer* server_ = nullptr;
};

}  // namespace qvl
