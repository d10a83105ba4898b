#pragma once
// One icon assembled from several sources, each entry from the source drawn
// nearest to its size: icon designers draw the small sizes by hand.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/helper.h"
#include "engine/iconchoices.h"
#include "engine/imaging/imaging.h"

namespace qvl {

// A source's pixel size; its size as a source is its longer side.
struct SourceShape {
    std::uint32_t width = 0, height = 0;
};

struct CombinedEntry {
    std::uint32_t size = 0;
    std::size_t source = 0;  // index into the sources
    bool asIs = false;       // a square source of exactly this size: its pixels, unscaled
};

// Two sources of one size: the later one is used, the earlier never.
struct SameSizeSources {
    std::size_t unused = 0, used = 0;
    std::uint32_t size = 0;
};

struct CombinePlan {
    std::vector<CombinedEntry> entries;  // ascending sizes
    std::vector<SameSizeSources> sameSize;
};

// Which source makes each entry. Without `sizes` the entries are the
// sources' own sizes (above 256: 256). Each size comes from the source of
// exactly that size, else the smallest larger one, else the largest, scaled
// up. Of sources of one size the later wins.
CombinePlan PlanCombinedIcon(std::span<const SourceShape> sources, std::span<const std::uint32_t> sizes);

// The sources of one icon: opened, their sizes read and the entries planned
// before any pixel is decoded.
class CombinedIcon {
public:
    explicit CombinedIcon(ImagingFactory factory) : factory_(std::move(factory)) {}

    // Opens the sources as `request` says they are shown (turned upright,
    // made sRGB), for its sizes (none: the sources' own). Throws the failure
    // of the first source that cannot be opened.
    void open(std::span<const std::wstring> sources, const IconRequest& request);

    const CombinePlan& plan() const noexcept { return plan_; }
    std::vector<std::uint32_t> sizes() const;

    // Decodes every source (one that fails fails the icon, used or not),
    // then writes the icon `target` with the same safe writer as a single
    // source, of the entry format, fit and mode of the request it was opened
    // with. Once only: the sources are used up.
    void write(const std::wstring& target);

    // After open or write threw: the source whose failure it was (an index
    // into the sources), or npos when it was no source's (a bad size, the
    // icon's own file).
    std::size_t failedSource() const noexcept { return inHand_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    ImagingFactory factory_;
    std::size_t inHand_ = kNone;  // the source being opened or decoded
    std::vector<OpenedFrame> opened_;
    CombinePlan plan_;
    IconRequest request_;
};

}  // namespace qvl
