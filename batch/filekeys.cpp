#include "batch/filekeys.h"

namespace qvl {

std::wstring FileKeys::of(const std::wstring& path) {
    const std::size_t base = filekeys::NameStart(path);
    if (!cached_ || folder_.size() != base || path.compare(0, base, folder_) != 0) {
        folder_.assign(path, 0, base);
        cached_ = true;
        folderKey_ = folderKeyOf(folder_);
    }
    return folderKey_ + filekeys::NormalName(path.substr(base));
}

std::wstring FileKeys::folderKeyOf(const std::wstring& folder) {
    // As typed first: the system resolves links and ".." as it walks the
    // path, so a folder that exists is taken as the system finds it.
    if (auto identity = filekeys::FolderIdentity(folder)) return *identity + L"/";
    // Not there (yet): the nearest folder above it that is, then the rest as
    // written.
    const std::wstring normal = filekeys::NormalFolder(folder);
    for (std::size_t end = normal.size();;) {
        if (auto identity = filekeys::FolderIdentity(normal.substr(0, end) + L"/"))
            return *identity + normal.substr(end) + L"/";
        if (end == 0 || (end = normal.rfind(L'/', end - 1)) == std::wstring::npos) break;
    }
    return normal + L"/";
}

}  // namespace qvl
