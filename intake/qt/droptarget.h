#pragma once
// The main window's drop target: reads the local files of a Qt drag, asks
// the acceptance predicate whether they may be dropped, answers copy or
// no-drop, and hands an accepted drop to the drop handler. It knows the
// application only through the two delegates.

#include "foundation/delegate.h"
#include "intake/filelist.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace qvl {

class DropTarget {
public:
    DropTarget(const tDelegate<bool, const FileList&>& acceptPredicate,
               const tDelegate<void, const FileList&>& dropHandler);

    // The window's drag events, forwarded. Each reads the list afresh and
    // answers it: accepted with the copy action, or ignored. None throws.
    void dragEnter(QDragEnterEvent* event);
    void dragMove(QDragMoveEvent* event);
    // Asks the predicate again and, when it agrees, calls the drop handler
    // with the list before returning.
    void drop(QDropEvent* event);

    // The list read by the last event that carried local files; a drag of
    // anything else leaves it as it was.
    const FileList& droppedFiles() const noexcept { return droppedFiles_; }

    // The dragged local files in drag order. False, with `files` untouched,
    // when the data holds no URL list or any URL is not a local file; an
    // empty URL list is a list of no files.
    static bool ReadFileList(const QMimeData* data, FileList& files);

private:
    // Reads the list and answers the event; true when it answered copy.
    bool answer(QDropEvent* event);

    FileList droppedFiles_;
    tDelegate<bool, const FileList&> acceptPredicate_;
    tDelegate<void, const FileList&> dropHandler_;
};

}  // namespace qvl
