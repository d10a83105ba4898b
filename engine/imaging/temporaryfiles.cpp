#include "engine/imaging/temporaryfiles.h"

#include <chrono>
#include <cwchar>
#include <map>
#include <mutex>

namespace qvl {

std::wstring TemporaryName(std::uint64_t random) {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring name(kTemporaryPrefix.begin(), kTemporaryPrefix.end());
    for (std::size_t i = kTemporaryDigits; i-- > 0;) name += kDigits[(random >> (4 * i)) & 0xFu];
    name.append(kTemporarySuffix.begin(), kTemporarySuffix.end());
    return name;
}

bool SweepDue(const std::wstring& folder) {
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::seconds(kStaleSeconds);
    static std::mutex mutex;
    static std::map<std::wstring, Clock::time_point> swept;
    const Clock::time_point now = Clock::now();
    const std::lock_guard lock(mutex);
    // A window that runs for days keeps only the folders of the last hour.
    if (swept.size() > 256) std::erase_if(swept, [&](const auto& entry) { return now - entry.second >= kInterval; });
    const auto found = swept.find(folder);
    if (found != swept.end() && now - found->second < kInterval) return false;
    swept.insert_or_assign(folder, now);
    return true;
}

}  // namespace qvl
