#include <cerrno>

#include "foundation/hresult.h"

namespace qvl {

HRESULT HresultFromErrno(int err) noexcept {
    switch (err) {
    case 0: return status::ok;
    case ENOENT: return status::fileNotFound;
    case ENOTDIR: return status::pathNotFound;
    case EACCES:
    case EPERM: return status::accessDenied;
    case EROFS: return status::writeProtect;
    case ENOMEM: return status::outOfMemory;
    case ENOSPC:
    case EDQUOT: return status::diskFull;
    case EFBIG: return status::diskFull;
    case EEXIST: return status::fileExists;
    case ENAMETOOLONG: return status::filenameTooLong;
    case EISDIR: return status::accessDenied;  // what Windows says for opening a folder as a file
    case EMFILE:
    case ENFILE: return status::tooManyOpenFiles;
    case EBADF: return status::invalidHandle;
    case EINVAL: return status::invalidArg;
    case EBUSY:
    case ETXTBSY: return status::sharingViolation;
    case ENOTEMPTY: return status::dirNotEmpty;
    case EILSEQ: return status::noUnicodeTranslation;
    case EIO: return status::readFault;
    default: return status::fail;
    }
}

}  // namespace qvl
