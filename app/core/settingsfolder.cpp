/*
 * Tests the current folder for each file in turn and settles on one folder for both.
 */
#include "app/core/settingsfolder.h"

#include "app/core/placement.h"
#include "engine/conversionsettings.h"
#include "engine/profile.h"

namespace qvl {

std::wstring ChooseSettingsFolder(const std::wstring& userFolder) {
    // One hit decides for both: a lone placement file here also keeps the user folder's settings
    // from being read.
    for (const wchar_t* name : {kSettingsFileName, kPlacementFileName})
        if (profile::PathExists(profile::FileIn(profile::kCurrentFolder, name))) return profile::kCurrentFolder;
    return userFolder;
}

}  // namespace qvl
