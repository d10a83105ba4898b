#include "engine/combine.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "foundation/failure.h"

namespace qvl {
namespace {

std::uint32_t Longer(const SourceShape& shape) { return std::max(shape.width, shape.height); }

}  // namespace

CombinePlan PlanCombinedIcon(std::span<const SourceShape> sources, std::span<const std::uint32_t> sizes) {
    CombinePlan plan;
    // The source that stands for each size: the last one given.
    std::map<std::uint32_t, std::size_t> bySize;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto [at, fresh] = bySize.try_emplace(Longer(sources[i]), i);
        if (!fresh) at->second = i;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::size_t used = bySize.at(Longer(sources[i]));
        if (used != i) plan.sameSize.push_back({i, used, Longer(sources[i])});
    }
    if (bySize.empty()) return plan;

    std::vector<std::uint32_t> wanted(sizes.begin(), sizes.end());
    if (wanted.empty())
        for (const auto& [size, source] : bySize) wanted.push_back(std::min<std::uint32_t>(size, 256));
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    for (std::uint32_t size : wanted) {
        // The exact size, else the smallest larger, else the largest.
        auto from = bySize.lower_bound(size);
        if (from == bySize.end()) from = std::prev(from);
        const SourceShape& shape = sources[from->second];
        plan.entries.push_back({size, from->second, shape.width == size && shape.height == size});
    }
    return plan;
}

void CombinedIcon::open(std::span<const std::wstring> sources, const IconRequest& request) {
    QVL_FUNCTION("qvl::SaveImageAsIcon");
    inHand_ = kNone;
    request_ = request;
    const std::span<const std::uint32_t> sizes = request_.sizes;
    for (std::uint32_t size : sizes)
        if (size == 0 || size > 256) QVL_THROW(status::invalidArg);
    std::vector<SourceShape> shapes;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        inHand_ = i;
        opened_.push_back(OpenFirstFrame(factory_, sources[i], request_));
        SourceShape shape;
        QVL_CHECK(opened_.back().frame->getSize(shape.width, shape.height));
        shapes.push_back(shape);
    }
    inHand_ = kNone;
    plan_ = PlanCombinedIcon(shapes, sizes);
    if (plan_.entries.empty() || plan_.entries.size() > 0xFFFF) QVL_THROW(status::invalidArg);
}

std::vector<std::uint32_t> CombinedIcon::sizes() const {
    std::vector<std::uint32_t> sizes;
    for (const CombinedEntry& entry : plan_.entries) sizes.push_back(entry.size);
    return sizes;
}

void CombinedIcon::write(const std::wstring& target) {
    // Every entry is made before the temporary file is, as for one source.
    std::vector<Bitmap> entries(plan_.entries.size());
    for (std::size_t source = 0; source < opened_.size(); ++source) {
        inHand_ = source;
        std::vector<std::size_t> served;  // scaled, as indices into the entries
        std::optional<std::size_t> asIs;  // used unscaled
        for (std::size_t e = 0; e < plan_.entries.size(); ++e) {
            if (plan_.entries[e].source != source) continue;
            if (plan_.entries[e].asIs) asIs = e;
            else served.push_back(e);
        }
        std::vector<std::uint32_t> sizes;
        for (std::size_t e : served) sizes.push_back(plan_.entries[e].size);
        // Scaled only: rows stream from the decoder and are never held whole.
        // A source used as it is keeps its own pixels, as decoded, and serves
        // its other sizes from them; one used for nothing is still read
        // through, so a broken file fails the icon.
        OpenedFrame* scaleFrom = &opened_[source];
        Bitmap whole;
        OpenedFrame inMemory;
        if (asIs || served.empty()) {
            whole = DecodeFrame(factory_, opened_[source]);
            inMemory.frame = std::make_shared<BitmapRowSource>(whole);
            scaleFrom = &inMemory;
        }
        std::vector<Bitmap> scaled = IconEntriesOf(factory_, *scaleFrom, sizes, request_);
        for (std::size_t k = 0; k < served.size(); ++k) entries[served[k]] = std::move(scaled[k]);
        if (asIs) entries[*asIs] = std::move(whole);
    }
    inHand_ = kNone;
    opened_.clear();
    WriteIconFile(factory_, target, entries, request_.format);
}

}  // namespace qvl
