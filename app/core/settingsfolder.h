#pragma once
// Where a window keeps settings.ini and quorvel.ini.

#include <string>

namespace qvl {

// The current folder when it already holds either file (portable use: a
// folder of its own with the program, as the files were always kept), else
// the platform's folder for the user's settings, which the caller makes on
// its first save.
std::wstring ChooseSettingsFolder(const std::wstring& userFolder);

}  // namespace qvl
