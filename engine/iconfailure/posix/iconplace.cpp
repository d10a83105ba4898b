#include <sys/stat.h>

#include "engine/iconfailure.h"
#include "engine/imaging/native/posix_path.h"

namespace qvl {

IconPlace ExamineIconPlace(const std::wstring& icon) {
    std::string path;
    struct stat st {};
    if (Failed(native::ToNativePath(icon, path)) || ::lstat(path.c_str(), &st) != 0) return IconPlace::nothing;
    if (S_ISDIR(st.st_mode)) return IconPlace::folder;
    // The rule the writer keeps: the owner's write bit, whoever runs it.
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return IconPlace::readOnlyFile;
    return IconPlace::other;
}

}  // namespace qvl
