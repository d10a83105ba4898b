#include "intake/win32/droptarget.h"

#include <shellapi.h>

#include <new>
#include <vector>

namespace qvl {
namespace {

FORMATETC FileListFormat() noexcept {
    FORMATETC format{};
    format.cfFormat = CF_HDROP;
    format.ptd = nullptr;
    format.dwAspect = DVASPECT_CONTENT;
    format.lindex = -1;
    format.tymed = TYMED_HGLOBAL;
    return format;
}

}  // namespace

DropTarget::DropTarget(const tDelegate<bool, const FileList&>& predicate,
                       const tDelegate<void, const FileList&>& handler)
    : acceptPredicate(predicate), dropHandler(handler) {}

HRESULT STDMETHODCALLTYPE DropTarget::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IDropTarget) || IsEqualIID(iid, IID_IUnknown)) {
        *object = static_cast<IDropTarget*>(this);
        InterlockedIncrement(&refCount);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DropTarget::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount)); }

ULONG STDMETHODCALLTYPE DropTarget::Release() {
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

bool DropTarget::readFiles(const STGMEDIUM& medium) noexcept {
    try {
        const auto drop = static_cast<HDROP>(medium.hGlobal);
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        FileList files;
        files.reserve(count);
        for (UINT i = 0; i < count; ++i) {
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
            const UINT copied = DragQueryFileW(drop, i, buffer.data(), length + 1);
            // A path whose two length answers disagree is left out rather than
            // kept from an earlier drag; so is an empty one (Wine reports empty
            // entries for a list without files).
            if (copied != length || length == 0) continue;
            files.emplace_back(buffer.data());
        }
        droppedFiles = std::move(files);
        return true;
    } catch (...) {
        return false;
    }
}

void DropTarget::hover(bool on) noexcept {
    if (on == hovering) return;
    hovering = on;
    try {
        if (hoverHandler.isValid()) hoverHandler(on);
    } catch (...) {
    }
}

HRESULT STDMETHODCALLTYPE DropTarget::DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) {
    dataObject = data;
    const HRESULT result = DragOver(keyState, point, effect);
    hover(result == S_OK && effect != nullptr && *effect == DROPEFFECT_COPY);
    return result;
}

HRESULT STDMETHODCALLTYPE DropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
    if (effect == nullptr) return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    if (dataObject == nullptr) return S_OK;
    FORMATETC format = FileListFormat();
    if (dataObject->QueryGetData(&format) != S_OK) return S_OK;
    STGMEDIUM medium{};
    if (dataObject->GetData(&format, &medium) != S_OK) return S_OK;
    const bool read = medium.tymed == TYMED_HGLOBAL && readFiles(medium);
    ReleaseStgMedium(&medium);
    if (!read) return S_OK;
    *effect = DROPEFFECT_COPY;
    try {
        if (acceptPredicate.isValid() && !acceptPredicate(droppedFiles)) *effect = DROPEFFECT_NONE;
    } catch (...) {
        *effect = DROPEFFECT_NONE;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DropTarget::DragLeave() {
    hover(false);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
    hover(false);
    if (effect == nullptr) return E_INVALIDARG;
    *effect = DROPEFFECT_NONE;
    if (data == nullptr) return S_OK;
    FORMATETC format = FileListFormat();
    STGMEDIUM medium{};
    if (data->GetData(&format, &medium) != S_OK) return S_OK;
    const bool read = medium.tymed == TYMED_HGLOBAL && readFiles(medium);
    ReleaseStgMedium(&medium);
    if (!read) return S_OK;
    *effect = DROPEFFECT_COPY;
    if (!acceptPredicate.isValid()) return S_OK;
    // No exception may reach OLE.
    try {
        if (!acceptPredicate(droppedFiles)) {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        if (dropHandler.isValid()) dropHandler(droppedFiles);
    } catch (...) {
    }
    return S_OK;
}

}  // namespace qvl
