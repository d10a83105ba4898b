#include "batch/progresstext.h"

#include <cmath>

namespace qvl {

std::wstring ProgressCountText(std::uint32_t reported, std::uint32_t requested) {
    return std::to_wstring(reported) + L" of " + std::to_wstring(requested);
}

std::wstring TimeLeftText(double elapsedSeconds, std::uint32_t reported, std::uint32_t requested) {
    if (!(elapsedSeconds >= 2.0) || reported == 0 || reported >= requested) return {};
    const double left = elapsedSeconds / reported * (requested - reported);
    // Rounded up, and coarser as it grows: a count that ticks every second
    // says more than anyone can know.
    if (left < 60.0) {
        const auto seconds = static_cast<long long>(std::ceil(left / 5.0) * 5.0);
        return L"about " + std::to_wstring(seconds < 5 ? 5 : seconds) + L" s left";
    }
    const auto minutes = static_cast<long long>(std::ceil(left / 60.0));
    if (minutes < 60) return L"about " + std::to_wstring(minutes) + L" min left";
    return L"about " + std::to_wstring(minutes / 60) + L" h " + std::to_wstring(minutes % 60) + L" min left";
}

std::wstring ProgressCaption(std::wstring_view program, std::size_t waiting) {
    std::wstring caption(program);
    if (waiting == 0) return caption;
    return caption + L" - " + std::to_wstring(waiting) + (waiting == 1 ? L" list waiting" : L" lists waiting");
}

}  // namespace qvl
