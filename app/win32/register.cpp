#include "app/win32/register.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdint>
#include <stdexcept>

#include "app/core/texts.h"
#include "foundation/failure.h"
#include "intake/filter.h"

namespace qvl {
namespace {

constexpr wchar_t kAssociations[] = L"Software\\Classes\\SystemFileAssociations";

HRESULT FromWin32(LSTATUS code) { return HresultFromWin32(static_cast<std::int32_t>(code)); }

bool Absent(LSTATUS code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Owns a COM interface pointer.
template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

std::wstring SendToShortcutPath() {
    QVL_FUNCTION("qvl::SendToShortcutPath");
    PWSTR folder = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_SendTo, KF_FLAG_CREATE, nullptr, &folder);
    std::wstring path = SUCCEEDED(found) ? std::wstring(folder) + L"\\" + kSendToShortcut : std::wstring();
    CoTaskMemFree(folder);
    QVL_CHECK(found);
    return path;
}

void CreateSendToShortcut(const std::wstring& exe) {
    QVL_FUNCTION("qvl::CreateSendToShortcut");
    ComPtr<IShellLinkW> link;
    QVL_CHECK(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link.p)));
    QVL_CHECK(link->SetPath(exe.c_str()));
    QVL_CHECK(link->SetDescription(kMakeIconVerb));
    ComPtr<IPersistFile> file;
    QVL_CHECK(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)));
    QVL_CHECK(file->Save(SendToShortcutPath().c_str(), TRUE));
}

// Deletes `key` under HKEY_CURRENT_USER when it holds neither values nor
// subkeys: the keys above a verb may be shared with other programs' verbs.
void DeleteIfEmpty(const std::wstring& key) {
    QVL_FUNCTION("qvl::DeleteIfEmpty");
    HKEY handle = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle);
    if (Absent(opened)) return;
    QVL_CHECK(FromWin32(opened));
    DWORD subkeys = 0;
    DWORD values = 0;
    const LSTATUS queried =
        RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
    RegCloseKey(handle);
    QVL_CHECK(FromWin32(queried));
    if (subkeys != 0 || values != 0) return;
    const LSTATUS deleted = RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    if (!Absent(deleted)) QVL_CHECK(FromWin32(deleted));
}

// Explorer reads the verbs again at once instead of at the next logon.
void TellExplorer() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

std::wstring Widen(const char* text) {
    std::wstring wide;
    for (const char* c = text; *c != '\0'; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

}  // namespace

std::wstring VerbKey(const std::wstring& extension) {
    return std::wstring(kAssociations) + L"\\." + extension + L"\\shell\\" + kVerbKeyName;
}

std::vector<RegistryValue> ExplorerEntries(const std::wstring& exe) {
    std::vector<RegistryValue> entries;
    for (std::wstring_view ext : AcceptedExtensions()) {
        const std::wstring verb = VerbKey(std::wstring(ext));
        entries.push_back({verb, L"", kMakeIconVerb});
        entries.push_back({verb, L"MUIVerb", kMakeIconVerb});
        entries.push_back({verb, L"MultiSelectModel", L"Player"});
        entries.push_back({verb, L"Icon", exe + L",0"});
        entries.push_back({verb + L"\\command", L"", L"\"" + exe + L"\" \"%1\""});
    }
    return entries;
}

void RegisterExplorer(const std::wstring& exe) {
    QVL_FUNCTION("qvl::RegisterExplorer");
    for (const RegistryValue& value : ExplorerEntries(exe)) {
        const DWORD bytes = static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t));
        QVL_CHECK(FromWin32(RegSetKeyValueW(HKEY_CURRENT_USER, value.key.c_str(),
                                            value.name.empty() ? nullptr : value.name.c_str(), REG_SZ,
                                            value.data.c_str(), bytes)));
    }
    CreateSendToShortcut(exe);
    TellExplorer();
}

void UnregisterExplorer() {
    QVL_FUNCTION("qvl::UnregisterExplorer");
    for (std::wstring_view ext : AcceptedExtensions()) {
        const std::wstring extKey = std::wstring(kAssociations) + L"\\." + std::wstring(ext);
        const LSTATUS deleted = RegDeleteTreeW(HKEY_CURRENT_USER, VerbKey(std::wstring(ext)).c_str());
        if (!Absent(deleted)) QVL_CHECK(FromWin32(deleted));
        DeleteIfEmpty(extKey + L"\\shell");
        DeleteIfEmpty(extKey);
    }
    DeleteIfEmpty(kAssociations);
    const std::wstring shortcut = SendToShortcutPath();
    if (!DeleteFileW(shortcut.c_str())) {
        const DWORD error = GetLastError();
        if (!Absent(static_cast<LSTATUS>(error))) QVL_THROW(FromWin32(static_cast<LSTATUS>(error)));
    }
    TellExplorer();
}

std::wstring ThisExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD written = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (written == 0) return {};
        if (written < path.size()) {
            path.resize(written);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<int> RunRegistrationCommand() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return std::nullopt;
    const std::wstring option = count == 2 ? argv[1] : L"";
    LocalFree(argv);
    const bool add = option == kRegisterOption;
    if (!add && option != kUnregisterOption) return std::nullopt;

    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::wstring failure;
    try {
        if (add)
            RegisterExplorer(ThisExecutable());
        else
            UnregisterExplorer();
    } catch (const std::exception& e) {
        failure = Widen(e.what());
    }
    if (SUCCEEDED(com)) CoUninitialize();
    if (failure.empty()) return 0;
    const std::wstring text = std::wstring(L"Explorer's \"") + kMakeIconVerb + L"\" and Send To could not be " +
                              (add ? L"registered: " : L"removed: ") + failure;
    MessageBoxW(nullptr, text.c_str(), texts::kErrorCaption, MB_ICONERROR | MB_OK);
    return 1;
}

}  // namespace qvl
