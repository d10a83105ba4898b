#include "foundation/win32/status.h"

#include <windows.h>

namespace qvl {

HRESULT LastErrorStatus() noexcept {
    const DWORD code = ::GetLastError();
    return code == ERROR_SUCCESS ? status::fail : HresultFromWin32(static_cast<std::int32_t>(code));
}

}  // namespace qvl
