#pragma once
// Platform statuses. The core and its Linux layers return the same numbers
// Windows gives for the same failure, so a log reads the same on both.

#include <cerrno>
#include <cstdint>

namespace qvl {

#ifdef _WIN32
using HRESULT = long;  // the platform's own type
#else
using HRESULT = std::int32_t;
#endif

constexpr bool Succeeded(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool Failed(HRESULT hr) noexcept { return hr < 0; }

// HRESULT_FROM_WIN32: zero or negative codes pass unchanged, others become
// 0x8007xxxx with the code's low 16 bits.
constexpr HRESULT HresultFromWin32(std::int32_t code) noexcept {
    return code <= 0 ? static_cast<HRESULT>(code)
                     : static_cast<HRESULT>((static_cast<std::uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

namespace status {
constexpr HRESULT make(std::uint32_t v) noexcept { return static_cast<HRESULT>(v); }

constexpr HRESULT ok = make(0x00000000u);
constexpr HRESULT falseOk = make(0x00000001u);  // S_FALSE
constexpr HRESULT notImplemented = make(0x80004001u);  // E_NOTIMPL
constexpr HRESULT pointer = make(0x80004003u);
constexpr HRESULT fail = make(0x80004005u);
constexpr HRESULT unexpected = make(0x8000FFFFu);
constexpr HRESULT fileNotFound = make(0x80070002u);  // ERROR_FILE_NOT_FOUND
constexpr HRESULT pathNotFound = make(0x80070003u);  // ERROR_PATH_NOT_FOUND
constexpr HRESULT tooManyOpenFiles = make(0x80070004u);
constexpr HRESULT accessDenied = make(0x80070005u);
constexpr HRESULT invalidHandle = make(0x80070006u);
constexpr HRESULT outOfMemory = make(0x8007000Eu);
constexpr HRESULT writeProtect = make(0x80070013u);
constexpr HRESULT readFault = make(0x8007001Eu);
constexpr HRESULT writeFault = make(0x8007001Du);
constexpr HRESULT sharingViolation = make(0x80070020u);
constexpr HRESULT fileExists = make(0x80070050u);
constexpr HRESULT invalidArg = make(0x80070057u);
constexpr HRESULT diskFull = make(0x80070070u);
constexpr HRESULT invalidName = make(0x8007007Bu);
constexpr HRESULT dirNotEmpty = make(0x80070091u);
constexpr HRESULT alreadyExists = make(0x800700B7u);
constexpr HRESULT filenameTooLong = make(0x800700CEu);
constexpr HRESULT badFileType = make(0x800700DEu);  // ERROR_BAD_FILE_TYPE: a source that is not a regular file
constexpr HRESULT noUnicodeTranslation = make(0x80070459u);
constexpr HRESULT cantResolveFilename = make(0x80070781u);  // ERROR_CANT_RESOLVE_FILENAME: a loop of links

// Imaging component statuses.
constexpr HRESULT wrongState = make(0x88982F04u);
constexpr HRESULT notInitialized = make(0x88982F0Cu);
constexpr HRESULT internalError = make(0x88982F48u);
constexpr HRESULT componentNotFound = make(0x88982F50u);
constexpr HRESULT imageSizeOutOfRange = make(0x88982F51u);
constexpr HRESULT badImage = make(0x88982F60u);
constexpr HRESULT badHeader = make(0x88982F61u);
constexpr HRESULT frameMissing = make(0x88982F62u);
constexpr HRESULT badStreamData = make(0x88982F70u);
constexpr HRESULT unsupportedPixelFormat = make(0x88982F80u);
constexpr HRESULT unsupportedOperation = make(0x88982F81u);
}  // namespace status

#ifndef _WIN32
// What Windows reports for the failure an errno value describes.
HRESULT HresultFromErrno(int err) noexcept;
#endif

}  // namespace qvl
