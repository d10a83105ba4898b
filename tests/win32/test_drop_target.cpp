// The drop target driven as OLE drives it, with a data object of our own
// that holds a real CF_HDROP list (DROPFILES with wide paths).

#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/win32/progressdialog.h"
#include "intake/filter.h"
#include "intake/win32/droptarget.h"
#include "win32_test_util.h"

namespace {

using qvl::DropTarget;
using qvl::FileList;

// Offers one format: a CF_HDROP list, or, with `text`, only Unicode text.
class DataObject final : public IDataObject {
public:
    explicit DataObject(FileList files, bool text = false) : files_(std::move(files)), text_(text) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *object = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack

    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        ++queries;
        return offers(format) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        ++gets;
        if (!offers(format)) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = makeDropFiles();
        medium->pUnkForRelease = nullptr;
        return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

    int queries = 0, gets = 0;

private:
    bool offers(const FORMATETC* f) const {
        const CLIPFORMAT wanted = text_ ? static_cast<CLIPFORMAT>(CF_UNICODETEXT) : static_cast<CLIPFORMAT>(CF_HDROP);
        return f->cfFormat == wanted && (f->tymed & TYMED_HGLOBAL) != 0 && f->dwAspect == DVASPECT_CONTENT;
    }
    HGLOBAL makeDropFiles() const {
        std::wstring list;
        for (const auto& f : files_) list += f + L'\0';
        list += L'\0';
        if (files_.empty()) list += L'\0';  // an empty list is still double-terminated
        const SIZE_T bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
        GlobalUnlock(memory);
        return memory;
    }

    FileList files_;
    bool text_;
    ULONG refs_ = 1;
};

// What the application binds into the target.
struct Receiver {
    bool accept(const FileList& files) const {
        ++asked;
        return qvl::CanAcceptFiles(files);
    }
    void dropped(const FileList& files) { received.push_back(files); }
    mutable int asked = 0;
    std::vector<FileList> received;
};

class DropTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        target = new DropTarget(qvl::tDelegate<bool, const FileList&>(static_cast<const Receiver*>(&receiver),
                                                                       &Receiver::accept),
                                qvl::tDelegate<void, const FileList&>(&receiver, &Receiver::dropped));
    }
    void TearDown() override { EXPECT_EQ(target->Release(), 0u); }

    DWORD enter(DataObject& data, DWORD allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE) {
        DWORD effect = allowed;
        EXPECT_EQ(target->DragEnter(&data, MK_LBUTTON, POINTL{10, 10}, &effect), S_OK);
        return effect;
    }
    DWORD over(DWORD allowed = DROPEFFECT_COPY) {
        DWORD effect = allowed;
        EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{11, 11}, &effect), S_OK);
        return effect;
    }
    DWORD drop(DataObject& data) {
        DWORD effect = DROPEFFECT_COPY;
        EXPECT_EQ(target->Drop(&data, 0, POINTL{11, 11}, &effect), S_OK);
        return effect;
    }

    Receiver receiver;
    DropTarget* target = nullptr;
};

const FileList kImages = {L"C:\\画像 フォルダ\\夕焼け 1.png", L"C:\\pictures\\with space.JPEG"};

TEST_F(DropTargetTest, ReadsWidePathsAndAnswersCopyForImages) {
    DataObject data(kImages);
    EXPECT_EQ(enter(data), static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_EQ(target->files(), kImages);
    // Copy even when the source allows only moving: the entry value is ignored.
    EXPECT_EQ(over(DROPEFFECT_MOVE), static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_EQ(data.queries, 2);  // every call asks afresh
    EXPECT_EQ(target->DragLeave(), S_OK);
    EXPECT_TRUE(receiver.received.empty());
}

TEST_F(DropTargetTest, AnswersByTheFilter) {
    struct Case {
        FileList files;
        DWORD effect;
    };
    const Case cases[] = {
        {{L"C:\\a.png", L"C:\\b.gif"}, DROPEFFECT_COPY},
        {{L"C:\\a.png", L"C:\\notes.txt"}, DROPEFFECT_NONE},
        {{L"C:\\no extension"}, DROPEFFECT_NONE},
        {{}, DROPEFFECT_COPY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.size());
        DataObject data(c.files);
        EXPECT_EQ(enter(data), c.effect);
        EXPECT_EQ(target->files(), c.files);  // no empty entry for an empty list
    }
}

TEST_F(DropTargetTest, OtherDataIsNoDropAndKeepsTheLastList) {
    DataObject images(kImages);
    enter(images);
    const int asked = receiver.asked;
    DataObject text({L"C:\\a.png"}, /*text=*/true);
    EXPECT_EQ(enter(text), static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_EQ(text.gets, 0);
    EXPECT_EQ(target->files(), kImages);
    EXPECT_EQ(receiver.asked, asked);
    EXPECT_EQ(drop(text), static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_TRUE(receiver.received.empty());
}

TEST_F(DropTargetTest, ALaterShorterListReplacesTheEarlierOne) {
    DataObject five({L"C:\\1.png", L"C:\\2.png", L"C:\\3.png", L"C:\\4.png", L"C:\\5.png"});
    enter(five);
    ASSERT_EQ(target->files().size(), 5u);
    DataObject two({L"C:\\x.bmp", L"C:\\y.dds"});
    enter(two);
    EXPECT_EQ(target->files(), FileList({L"C:\\x.bmp", L"C:\\y.dds"}));
}

TEST_F(DropTargetTest, DropHandsAnAcceptedListToTheHandler) {
    DataObject data(kImages);
    EXPECT_EQ(drop(data), static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_EQ(data.queries, 0);  // Drop asks for the data straight away
    ASSERT_EQ(receiver.received.size(), 1u);
    EXPECT_EQ(receiver.received[0], kImages);

    DataObject empty({});
    EXPECT_EQ(drop(empty), static_cast<DWORD>(DROPEFFECT_COPY));
    ASSERT_EQ(receiver.received.size(), 2u);
    EXPECT_TRUE(receiver.received[1].empty());
}

TEST_F(DropTargetTest, DropOfARefusedListCallsNothingEvenAfterACopyAnswer) {
    DataObject good(kImages);
    EXPECT_EQ(enter(good), static_cast<DWORD>(DROPEFFECT_COPY));
    DataObject bad({L"C:\\a.png", L"C:\\readme.txt"});
    EXPECT_EQ(drop(bad), static_cast<DWORD>(DROPEFFECT_NONE));
    EXPECT_TRUE(receiver.received.empty());
}

TEST_F(DropTargetTest, UnboundDelegatesAnswerCopyAndCallNothing) {
    DropTarget* bare = new DropTarget({}, {});
    DataObject data({L"C:\\notes.txt"});
    DWORD effect = DROPEFFECT_NONE;
    EXPECT_EQ(bare->DragEnter(&data, 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_EQ(bare->Drop(&data, 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    EXPECT_EQ(bare->Release(), 0u);
}

TEST_F(DropTargetTest, ComIdentityAndCounts) {
    EXPECT_EQ(target->AddRef(), 2u);
    void* asTarget = nullptr;
    void* asUnknown = nullptr;
    ASSERT_EQ(target->QueryInterface(IID_IDropTarget, &asTarget), S_OK);
    ASSERT_EQ(target->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
    EXPECT_EQ(asTarget, asUnknown);
    EXPECT_EQ(asTarget, static_cast<void*>(static_cast<IDropTarget*>(target)));
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(target->QueryInterface(IID_IDataObject, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(target->Release(), 3u);
    EXPECT_EQ(target->Release(), 2u);
    EXPECT_EQ(target->Release(), 1u);  // TearDown's Release destroys it
}

TEST(DropTargetRegistration, OleAcceptsItForAWindow) {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    auto* target = new DropTarget({}, {});
    EXPECT_EQ(RegisterDragDrop(window, target), S_OK);
    EXPECT_EQ(RevokeDragDrop(window), S_OK);
    EXPECT_EQ(target->Release(), 0u);  // OLE gave back its reference
    DestroyWindow(window);
    OleUninitialize();
}

}  // namespace

// A real OLE drag onto the main window, as from another program: DoDragDrop
// must come back with the copy answer while the batch it started still runs,
// so the program the files came from is never held by the progress dialog.
class ImmediateDropSource final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropSource)) {
            *object = static_cast<IDropSource*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }  // lives on the test's stack
    // A few rounds over the window first, so OLE has entered it, then the drop.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
        return ++rounds < 4 ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    int rounds = 0;
};

class DragFromAnotherProgram : public qvl::test::AppTest {};

TEST_F(DragFromAnotherProgram, DoDragDropReturnsWhileTheBatchStillRuns) {
    auto& shell = start();
    std::filesystem::copy_file(qvl::test::kData / "png" / "rgba8.png", dir_ / "dragged.png");
    auto gated = std::make_shared<qvl::test::GatedFactory>(shell.imagingFactory);
    shell.imagingFactory = gated;  // the batch stays in its first file until the gate opens
    const POINT centre = qvl::test::ClientCentre(shell.window);
    SetCursorPos(centre.x, centre.y);
    qvl::test::Pump(100);

    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> dragReturned{false}, returnedDuringBatch{false}, done{false};
    std::thread driver([&, uiThread] {
        HWND dialog = nullptr;
        qvl::test::WaitUntil([&] { return (dialog = qvl::test::FindThreadWindow(uiThread, L"#32770")) != nullptr; });
        if (dialog != nullptr) {
            // The batch is held in its first file: the drag must be over already.
            returnedDuringBatch = qvl::test::WaitUntil([&] { return dragReturned.load(); }, 10000) &&
                                  !std::filesystem::exists(dir_ / "dragged.ico");
            gated->open();
            HWND button = GetDlgItem(dialog, qvl::dialogitem::kButton);
            if (qvl::test::WaitUntil([&] { return qvl::test::WindowText(button) == L"OK"; }))
                SendMessageW(button, BM_CLICK, 0, 0);
        }
        gated->open();
        done = true;
    });
    DataObject data({(dir_ / "dragged.png").wstring()});
    ImmediateDropSource source;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT dragged = DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
    dragReturned = true;
    EXPECT_EQ(dragged, DRAGDROP_S_DROP);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    qvl::test::PumpUntil([&] { return done.load(); }, 90000);
    driver.join();
    EXPECT_TRUE(returnedDuringBatch);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "dragged.ico"));
    // The window takes drops again.
    EXPECT_EQ(RevokeDragDrop(shell.window), S_OK);
}

// A real OLE drag held over the window for a while, then called off: once
// it has been over the window long enough, `look` sees the screen.
class HoldingDropSource final : public IDropSource {
public:
    explicit HoldingDropSource(std::function<void()> look) : look_(std::move(look)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropSource)) {
            *object = static_cast<IDropSource*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
        if (++rounds_ < 8) return S_OK;
        look_();
        return DRAGDROP_S_CANCEL;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    std::function<void()> look_;
    int rounds_ = 0;
};

class DragOverTheWindow : public qvl::test::AppTest {};

// While an image is dragged over the window its hint area is framed in the
// highlight colour; a refused file shows nothing new, and the frame goes
// when the drag leaves.
TEST_F(DragOverTheWindow, AnAcceptableDragFramesTheHintAreaARefusedOneDoesNot) {
    auto& shell = start();
    const POINT centre = qvl::test::ClientCentre(shell.window);
    SetCursorPos(centre.x, centre.y);
    qvl::test::Pump(100);
    const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
    const std::uint32_t highlight = (GetRValue(h) << 16) | (GetGValue(h) << 8) | GetBValue(h);
    // Where the frame runs: 5 px in from the left edge, half-way down.
    const auto frameShown = [&] {
        const qvl::test::Capture c = qvl::test::CaptureClient(shell.window);
        return c.width > 10 && c.at(5, c.height / 2) == highlight && c.at(c.width - 6, c.height / 2) == highlight;
    };
    struct Case {
        const wchar_t* name;
        bool framed;
    };
    for (const Case& c : {Case{L"dragged.png", true}, Case{L"notes.txt", false}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        bool during = !c.framed;
        HoldingDropSource source([&] {
            qvl::test::Pump(200);  // the repaint the hover asked for
            during = frameShown();
            if (c.framed) qvl::test::SaveScreenshot(shell.window, "win32-drag-hover");
        });
        DataObject data({(dir_ / c.name).wstring()});
        DWORD effect = DROPEFFECT_NONE;
        EXPECT_EQ(DoDragDrop(&data, &source, DROPEFFECT_COPY, &effect), DRAGDROP_S_CANCEL);
        EXPECT_EQ(during, c.framed);
        qvl::test::Pump(300);
        EXPECT_FALSE(frameShown()) << "the frame stayed after the drag left";
    }
}
