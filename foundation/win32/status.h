#pragma once
// The status of the calling thread's last failed Win32 call.

#include "foundation/hresult.h"

namespace qvl {

// GetLastError() as an HRESULT; fail when the call set no error code.
HRESULT LastErrorStatus() noexcept;

}  // namespace qvl
