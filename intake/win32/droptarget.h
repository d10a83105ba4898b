#pragma once
// The main window's OLE drop target: reads the dragged file list, answers
// copy or no-drop by the acceptance predicate, and hands an accepted drop to
// the drop handler.

#include <windows.h>
#include <ole2.h>

#include "foundation/delegate.h"
#include "intake/filelist.h"

namespace qvl {

class DropTarget final : public IDropTarget {
public:
    DropTarget(const tDelegate<bool, const FileList&>& acceptPredicate,
               const tDelegate<void, const FileList&>& dropHandler);
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override;

    // Told true when a drag that would be accepted enters, false when it
    // leaves or drops; a refused drag tells nothing.
    void setHoverHandler(const tDelegate<void, bool>& handler) { hoverHandler = handler; }

    // The list read by the last DragEnter, DragOver or Drop.
    const FileList& files() const noexcept { return droppedFiles; }

private:
    ~DropTarget() = default;  // only Release destroys it

    // Reads the medium's list into droppedFiles; false when memory ran out.
    bool readFiles(const STGMEDIUM& medium) noexcept;

    LONG refCount = 1;
    IDataObject* dataObject = nullptr;  // borrowed from DragEnter, no reference
    FileList droppedFiles;
    tDelegate<bool, const FileList&> acceptPredicate;
    tDelegate<void, const FileList&> dropHandler;
    tDelegate<void, bool> hoverHandler;
    bool hovering = false;
    // Tells the hover handler, once per change; never throws.
    void hover(bool on) noexcept;
};

}  // namespace qvl
