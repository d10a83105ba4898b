#include <windows.h>

#include "engine/iconfailure.h"

namespace qvl {

IconPlace ExamineIconPlace(const std::wstring& icon) {
    const DWORD attributes = ::GetFileAttributesW(icon.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return IconPlace::nothing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return IconPlace::folder;
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_READONLY)
        return IconPlace::readOnlyFile;
    return IconPlace::other;
}

}  // namespace qvl
