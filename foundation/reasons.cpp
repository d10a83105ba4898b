#include "foundation/reasons.h"

#include <cstdio>

namespace qvl {
namespace {

constexpr StatusReason kReasons[] = {
    {status::pointer, "an internal error (a missing pointer)"},
    {status::fail, "an unspecified failure"},
    {status::unexpected, "an unexpected failure"},
    {status::fileNotFound, "no such file"},
    {status::pathNotFound, "no such folder on its path"},
    {status::tooManyOpenFiles, "too many files open"},
    {status::accessDenied, "permission denied, or it is a folder"},
    {status::invalidHandle, "an internal error (a closed file handle)"},
    {status::outOfMemory, "not enough memory"},
    {status::writeProtect, "the disk is read-only"},
    {status::readFault, "the disk could not be read"},
    {status::writeFault, "the disk could not be written"},
    {status::sharingViolation, "the file is in use by another program"},
    {status::fileExists, "a file of that name is in the way"},
    {status::invalidArg, "a value out of range (a size or a setting)"},
    {status::diskFull, "the disk is full"},
    {status::invalidName, "the name is not valid here"},
    {status::dirNotEmpty, "a folder in the way is not empty"},
    {status::alreadyExists, "a file of that name already exists"},
    {status::filenameTooLong, "the name is too long"},
    {status::badFileType, "not a regular file"},
    {status::noUnicodeTranslation, "the name has characters that cannot be used here"},
    {status::cantResolveFilename, "a loop of symbolic links on its path"},
    {status::wrongState, "an internal error (a step out of order)"},
    {status::notInitialized, "an internal error (a step left out)"},
    {status::internalError, "an internal error of the image reader"},
    {status::componentNotFound, "not an image this program can read"},
    {status::imageSizeOutOfRange, "the image is too large"},
    {status::badImage, "the image is damaged"},
    {status::badHeader, "the image's header is damaged"},
    {status::frameMissing, "the image holds no picture"},
    {status::badStreamData, "the image's data is damaged"},
    {status::unsupportedPixelFormat, "a pixel format this program cannot read"},
    {status::unsupportedOperation, "a kind of image this program cannot read"},
};

}  // namespace

std::span<const StatusReason> StatusReasons() noexcept { return kReasons; }

std::optional<HRESULT> StatusInFailureMessage(std::string_view message) {
    constexpr std::string_view kPrefix = "HRESULT(";
    if (!message.starts_with(kPrefix)) return std::nullopt;
    message.remove_prefix(kPrefix.size());
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; digits < message.size() && digits < 9; ++digits) {
        const char c = message[digits];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    if (digits == 0 || digits > 8 || digits >= message.size() || message[digits] != ')') return std::nullopt;
    return static_cast<HRESULT>(value);
}

std::string FailureReason(std::string_view message) {
    const std::optional<HRESULT> status = StatusInFailureMessage(message);
    if (!status) return std::string(message);
    const char* words = "a failure this program has no words for";
    for (const StatusReason& row : kReasons)
        if (row.status == *status) words = row.words;
    char code[9];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(*status)));
    return std::string(words) + " (" + code + ")";
}

}  // namespace qvl
