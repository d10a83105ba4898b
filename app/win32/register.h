#pragma once
// Explorer's way to reach the program without opening it: a "Make icon" verb
// on every image type it converts and a "Send To" shortcut, for the user who
// asks (`quorvel.exe --register`, the installer's component) and gone again
// with `--unregister`. Everything lives under HKEY_CURRENT_USER, so no
// administrator rights are needed and nothing is registered for anyone else.

#include <optional>
#include <string>
#include <vector>

namespace qvl {

inline constexpr wchar_t kRegisterOption[] = L"--register";
inline constexpr wchar_t kUnregisterOption[] = L"--unregister";

inline constexpr wchar_t kMakeIconVerb[] = L"Make icon";
// The verb's key name: ours alone, so removing it touches no other program's.
inline constexpr wchar_t kVerbKeyName[] = L"quorvel.makeicon";
// The shortcut in the user's Send To folder.
inline constexpr wchar_t kSendToShortcut[] = L"quorvel.lnk";

// One string value under HKEY_CURRENT_USER; an empty name is the key's default.
struct RegistryValue {
    std::wstring key;
    std::wstring name;
    std::wstring data;
};

// The verb's key for one extension (lower case, no dot):
// Software\Classes\SystemFileAssociations\.<ext>\shell\quorvel.makeicon.
std::wstring VerbKey(const std::wstring& extension);

// Every value `--register` writes for the program at `exe`, in the order it
// writes them: per accepted extension the verb's name, its multi-select
// model (Explorer starts one process per selected file, and the running
// window gathers them) and icon, then its command line `"<exe>" "%1"`.
std::vector<RegistryValue> ExplorerEntries(const std::wstring& exe);

// Writes ExplorerEntries(exe) and the Send To shortcut to `exe`. Throws
// std::runtime_error with the failure check's message.
void RegisterExplorer(const std::wstring& exe);

// Deletes the verb keys and the shortcut, and the keys above a verb that
// are left empty (Software\Classes\SystemFileAssociations\.<ext>\shell, …).
// What is not there is no failure. Throws as RegisterExplorer does.
void UnregisterExplorer();

// Full path of this process's executable.
std::wstring ThisExecutable();

// For the process entry: when the command line is exactly `--register` or
// `--unregister`, carries it out (COM in hand) and gives the exit code, 0 or
// 1; a failure shows in the error box. Nothing for any other command line.
std::optional<int> RunRegistrationCommand();

}  // namespace qvl
