#include "engine/iconfailure.h"

#include <cstdio>

#include "foundation/reasons.h"

namespace qvl {

std::optional<std::string> IconProblem(HRESULT status, IconStep step, const std::wstring& icon) {
    switch (status) {
    case status::fileNotFound:
    case status::pathNotFound: return "the icon's folder does not exist";
    case status::cantResolveFilename: return "the icon's folder is on a loop of symbolic links";
    case status::writeProtect: return "the icon's disk is read-only";
    case status::sharingViolation: return "the icon is in use by another program";
    case status::diskFull: return "the icon's disk is full";
    case status::filenameTooLong: return "the icon's name is too long";
    case status::accessDenied:
        if (step == IconStep::write) return std::nullopt;
        if (step == IconStep::replace) {
            // Windows gives one status for all three; what is there now tells.
            const IconPlace place = ExamineIconPlace(icon);
            if (place == IconPlace::folder) return "a folder is in the icon's place";
            if (place == IconPlace::readOnlyFile) return "the icon is read-only";
            return "the icon's folder may not be written to, or another program holds the icon";
        }
        return "the icon's folder may not be written to";
    default: return std::nullopt;
    }
}

IconWriteFailure::IconWriteFailure(const std::string& message, std::wstring icon, IconStep step)
    : std::runtime_error(message), icon_(std::move(icon)) {
    const std::optional<HRESULT> status = StatusInFailureMessage(message);
    const std::optional<std::string> problem = status ? IconProblem(*status, step, icon_) : std::nullopt;
    if (!problem) {
        reason_ = FailureReason(message);
        return;
    }
    char code[9];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(*status)));
    reason_ = *problem + " (" + code + ")";
}

void RethrowAsIconFailure(const std::wstring& icon, IconStep step) {
    try {
        throw;
    } catch (const IconWriteFailure&) {
        throw;
    } catch (const std::runtime_error& failure) {
        throw IconWriteFailure(failure.what(), icon, step);
    }
}

std::optional<IconWriteFailure> IconFailureIn(const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const IconWriteFailure& icon) {
        return icon;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace qvl
