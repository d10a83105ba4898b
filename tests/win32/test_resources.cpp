// The program's resources as the platform itself reads them back: menus,
// dialog template 132, icon group 107, the manifest and the version block.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include <cstring>
#include <string>
#include <vector>

#include "app/core/menucommands.h"
#include "app/core/texts.h"
#include "win32_test_util.h"

namespace {

const WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

std::vector<unsigned char> ResourceBytes(LPCWSTR type, LPCWSTR name, HMODULE module = nullptr) {
    HRSRC found = FindResourceExW(module, type, name, kJapanese);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* p = static_cast<const unsigned char*>(LockResource(loaded));
    return {p, p + SizeofResource(module, found)};
}

std::wstring MenuText(HMENU menu, UINT position) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
    return text;
}

TEST(Resources, MenuBarHasTheRightJustifiedHelpMenuWithAbout) {
    HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(qvl::resource::kMenuBar));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(MenuText(bar, 0), qvl::texts::kHelpMenu);
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoW(bar, 0, TRUE, &info));
    EXPECT_TRUE(info.fType & MFT_RIGHTJUSTIFY);
    HMENU help = GetSubMenu(bar, 0);
    ASSERT_NE(help, nullptr);
    ASSERT_EQ(GetMenuItemCount(help), 1);
    EXPECT_EQ(GetMenuItemID(help, 0), static_cast<UINT>(qvl::menu::kAbout));
    EXPECT_EQ(MenuText(help, 0), qvl::texts::kAboutItem);
    DestroyMenu(bar);
}

TEST(Resources, ContextMenuItemsInOrder) {
    HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(qvl::resource::kContextMenu));
    ASSERT_NE(menu, nullptr);
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_NE(popup, nullptr);
    // Open images… and a separator, then the settings' items.
    const std::vector<qvl::ContextMenuItem> items = qvl::ContextMenuItems();
    ASSERT_EQ(items[0].id, qvl::resource::kOpenImages);
    ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(items.size()));
    for (UINT i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_ID;
        ASSERT_TRUE(GetMenuItemInfoW(popup, i, TRUE, &info));
        if (items[i].id == 0) {
            EXPECT_TRUE(info.fType & MFT_SEPARATOR);
            continue;
        }
        EXPECT_EQ(info.wID, static_cast<UINT>(items[i].id));
        EXPECT_EQ(MenuText(popup, i), items[i].text);
    }
    DestroyMenu(menu);
}

// Reads a DLGTEMPLATEEX: header, font and items.
struct Reader {
    const unsigned char* p;
    std::size_t at = 0;
    WORD word() {
        WORD v;
        std::memcpy(&v, p + at, 2);
        at += 2;
        return v;
    }
    DWORD dword() {
        DWORD v;
        std::memcpy(&v, p + at, 4);
        at += 4;
        return v;
    }
    std::wstring string() {
        std::wstring s;
        for (WORD c = word(); c != 0; c = word()) s += static_cast<wchar_t>(c);
        return s;
    }
    // A name or an ordinal (shown as "#n").
    std::wstring nameOrOrdinal() {
        WORD first = word();
        if (first == 0) return L"";
        if (first == 0xFFFF) return L"#" + std::to_wstring(word());
        at -= 2;
        return string();
    }
    void align4() { at = (at + 3) & ~std::size_t{3}; }
};

std::wstring ClassName(const std::wstring& raw) {
    if (raw == L"#128") return L"button";
    if (raw == L"#130") return L"static";
    if (raw == L"#131") return L"listbox";
    std::wstring lower;
    for (wchar_t c : raw) lower += static_cast<wchar_t>(towlower(c));
    return lower;
}

TEST(Resources, ProgressDialogTemplate) {
    const auto bytes = ResourceBytes(RT_DIALOG, MAKEINTRESOURCEW(132));
    ASSERT_GT(bytes.size(), 26u);
    Reader r{bytes.data()};
    EXPECT_EQ(r.word(), 1);
    ASSERT_EQ(r.word(), 0xFFFF);  // extended
    r.dword();
    EXPECT_EQ(r.dword(), static_cast<DWORD>(WS_EX_TOOLWINDOW));
    EXPECT_EQ(r.dword(), 0x10C00848u);
    const WORD count = r.word();
    const short x = static_cast<short>(r.word()), y = static_cast<short>(r.word());
    const short cx = static_cast<short>(r.word()), cy = static_cast<short>(r.word());
    EXPECT_EQ(std::vector<int>({x, y, cx, cy}), std::vector<int>({0, 0, 311, 178}));
    EXPECT_EQ(r.nameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(r.nameOrOrdinal(), L"");  // the standard dialog class
    EXPECT_EQ(r.string(), L"quorvel");  // the program's name, as the window's
    EXPECT_EQ(r.word(), 8);             // points
    EXPECT_EQ(r.word(), 400);           // weight
    const WORD italicAndCharset = r.word();
    EXPECT_EQ(italicAndCharset & 0xFF, 0);
    EXPECT_EQ(italicAndCharset >> 8, 1);
    EXPECT_EQ(r.string(), L"MS Shell Dlg");

    struct Item {
        DWORD id;
        std::wstring cls, text;
        DWORD style;
        std::vector<int> rect;
    };
    const Item expected[] = {
        {1002, L"button", L"キャンセル", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, {242, 64, 50, 14}},
        {1000, L"static", L"スタティック", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER, {14, 14, 281, 40}},
        {1004, L"listbox", L"",
         WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
         {14, 82, 283, 81}},
        // Added below the spec's three, between the status and the list.
        {1007, L"static", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, {14, 56, 110, 8}},
        {1008, L"static", L"", WS_CHILD | WS_VISIBLE | SS_RIGHT | SS_NOPREFIX, {124, 56, 111, 8}},
        {1006, L"msctls_progress32", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, {14, 66, 221, 10}},
    };
    ASSERT_EQ(count, 6);
    for (const Item& want : expected) {
        SCOPED_TRACE(want.id);
        r.align4();
        r.dword();
        EXPECT_EQ(r.dword(), 0u);
        EXPECT_EQ(r.dword(), want.style);
        std::vector<int> rect;
        for (int k = 0; k < 4; ++k) rect.push_back(static_cast<short>(r.word()));
        EXPECT_EQ(rect, want.rect);
        EXPECT_EQ(r.dword(), want.id);
        EXPECT_EQ(ClassName(r.nameOrOrdinal()), want.cls);
        EXPECT_EQ(r.nameOrOrdinal(), want.text);
        r.at += r.word();
    }
}

TEST(Resources, IconGroupHoldsNinePngEntries) {
    const auto group = ResourceBytes(RT_GROUP_ICON, MAKEINTRESOURCEW(107));
    ASSERT_GE(group.size(), 6u);
    WORD count;
    std::memcpy(&count, group.data() + 4, 2);
    ASSERT_EQ(count, 9);
    const int sizes[] = {16, 24, 32, 48, 64, 72, 96, 128, 256};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(sizes[i]);
        const unsigned char* e = group.data() + 6 + 14 * i;  // GRPICONDIRENTRY
        EXPECT_EQ(e[0], sizes[i] & 0xFF);                      // 256 is stored as 0
        EXPECT_EQ(e[1], sizes[i] & 0xFF);
        WORD bits, id;
        std::memcpy(&bits, e + 6, 2);
        std::memcpy(&id, e + 12, 2);
        EXPECT_EQ(bits, 32);
        const auto image = ResourceBytes(RT_ICON, MAKEINTRESOURCEW(id));
        ASSERT_GE(image.size(), 8u);
        EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    }
    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(107)), nullptr);
}

// Read back from the built program: no elevation, per-monitor DPI (v2,
// with the older forms before it), version 6 of the common controls.
TEST(Resources, ManifestOfTheProgram) {
    const std::wstring program = std::filesystem::path(QVL_APP).wstring();
    HMODULE exe = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr);
    const auto bytes = ResourceBytes(RT_MANIFEST, MAKEINTRESOURCEW(1), exe);
    FreeLibrary(exe);
    const std::string text(bytes.begin(), bytes.end());
    for (const char* part : {
             "level=\"asInvoker\" uiAccess=\"false\"",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
             "PerMonitor</dpiAwareness>",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "publicKeyToken=\"6595b64144ccf1df\"",
         })
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(Resources, VersionBlock) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);

    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    EXPECT_EQ(*translation, 0x04B00411u);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"FileVersion", L"1.0.1.0"},
        {L"ProductVersion", L"1.0.1.0"},
        {L"ProductName", L"quorvel"},
        {L"InternalName", L"quorvel.exe"},
        {L"OriginalFilename", L"quorvel.exe"},
        {L"FileDescription", L"画像(bmp, png, jpeg, gif, dds, tiff)をpng圧縮されたアイコンに変換するツール"},
    };
    for (const auto& [key, want] : strings) {
        SCOPED_TRACE(std::string(key, key + wcslen(key)));
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041104b0\\") + key;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_EQ(std::wstring(value), want);
    }
    for (const wchar_t* key : {L"CompanyName", L"LegalCopyright"}) {
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041104b0\\") + key;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_GT(wcslen(value), 0u);
    }
}

}  // namespace
