#include "intake/qt/droptarget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace qvl {
namespace {

void AnswerCopy(QDropEvent* event) {
    // Copy is the only answer besides no-drop; Qt keeps the source's own
    // proposal when the source does not offer copy.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void AnswerNoDrop(QDropEvent* event) {
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

}  // namespace

DropTarget::DropTarget(const tDelegate<bool, const FileList&>& acceptPredicate,
                       const tDelegate<void, const FileList&>& dropHandler)
    : acceptPredicate_(acceptPredicate), dropHandler_(dropHandler) {}

bool DropTarget::ReadFileList(const QMimeData* data, FileList& files) {
    if (data == nullptr || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    FileList read;
    read.reserve(static_cast<std::size_t>(urls.size()));
    for (const QUrl& url : urls) {
        // Remote and other non-file URLs have no path we could write beside.
        if (!url.isLocalFile()) return false;
        read.push_back(url.toLocalFile().toStdWString());
    }
    files = std::move(read);
    return true;
}

bool DropTarget::answer(QDropEvent* event) {
    try {
        if (!ReadFileList(event->mimeData(), droppedFiles_)) {
            AnswerNoDrop(event);
            return false;
        }
        // Without a predicate there is nobody to refuse: the answer stays copy.
        if (acceptPredicate_.isValid() && !acceptPredicate_(droppedFiles_)) {
            AnswerNoDrop(event);
            return false;
        }
        AnswerCopy(event);
        return true;
    } catch (...) {
        // Memory ran out reading the list, or the predicate threw: nothing
        // may leave an event handler, so the drag is refused.
        AnswerNoDrop(event);
        return false;
    }
}

void DropTarget::dragEnter(QDragEnterEvent* event) { answer(event); }

void DropTarget::dragMove(QDragMoveEvent* event) { answer(event); }

void DropTarget::drop(QDropEvent* event) {
    if (!answer(event) || !acceptPredicate_.isValid()) return;
    try {
        dropHandler_(droppedFiles_);
    } catch (...) {
        // The drop itself was accepted; a handler that failed has no one to
        // tell from inside the event.
    }
}

}  // namespace qvl
