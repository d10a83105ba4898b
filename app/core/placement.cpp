#include "app/core/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/profile.h"
#include "foundation/bytes.h"

namespace qvl {

// The record: its eleven fields in order, each 32 bits little-endian.
std::array<std::uint8_t, WindowPlacement::kBytes> WindowPlacement::toBytes() const {
    std::array<std::uint8_t, kBytes> b{};
    ByteWriter(b)
        .u32(length)
        .u32(flags)
        .u32(showCmd)
        .i32(minX)
        .i32(minY)
        .i32(maxX)
        .i32(maxY)
        .i32(normal.left)
        .i32(normal.top)
        .i32(normal.right)
        .i32(normal.bottom);
    return b;
}

WindowPlacement WindowPlacement::fromBytes(const std::array<std::uint8_t, kBytes>& b) {
    ByteReader r(b);
    WindowPlacement p;
    p.length = r.u32();
    p.flags = r.u32();
    p.showCmd = r.u32();
    p.minX = r.i32();
    p.minY = r.i32();
    p.maxX = r.i32();
    p.maxY = r.i32();
    p.normal.left = r.i32();
    p.normal.top = r.i32();
    p.normal.right = r.i32();
    p.normal.bottom = r.i32();
    return p;
}

bool LoadWindowPlacement(WindowPlacement& placement, const std::wstring& folder) {
    std::array<std::uint8_t, WindowPlacement::kBytes> bytes{};
    const profile::Snapshot file(profile::FileIn(folder, kPlacementFileName));
    if (!file.readStruct(L"Window", L"Placement", bytes.data(), bytes.size())) return false;
    placement = WindowPlacement::fromBytes(bytes);
    return true;
}

void SaveWindowPlacement(const WindowPlacement& placement, const std::wstring& folder) {
    const auto bytes = placement.toBytes();
    profile::WriteStruct(L"Window", L"Placement", bytes.data(), bytes.size(),
                         profile::FileIn(folder, kPlacementFileName));
}

ClientSize DefaultClientSize(float dpiScaleX, float dpiScaleY) {
    return {static_cast<int>(std::lround(320.0f * dpiScaleX)), static_cast<int>(std::lround(240.0f * dpiScaleY))};
}

ClientSize LeastHintPage(int unwrappedWidth, int unwrappedHeight, int lineHeight,
                         const std::function<int(int width)>& heightAt) {
    int narrow = 1, wide = std::max(1, unwrappedWidth);
    while (narrow < wide) {
        const int width = narrow + (wide - narrow) / 2;
        if (heightAt(width) <= 2 * unwrappedHeight)
            wide = width;
        else
            narrow = width + 1;
    }
    const int clear = (lineHeight + 3) / 4;
    return {wide + 2 * clear, heightAt(wide) + 2 * clear};
}

namespace {

// 64-bit throughout: a saved record may hold any 32-bit values.
struct Span64 {
    std::int64_t left, top, right, bottom;
    std::int64_t width() const { return std::max<std::int64_t>(0, right - left); }
    std::int64_t height() const { return std::max<std::int64_t>(0, bottom - top); }
    std::int64_t area() const { return width() * height(); }
};

Span64 Widen(const WindowRect& r) { return {r.left, r.top, r.right, r.bottom}; }

Span64 Overlap(const Span64& a, const Span64& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// How far apart two rectangles are, squared (in double: the sides may be
// 2^33 apart); 0 when they touch or overlap.
double GapSquared(const Span64& a, const Span64& b) {
    const auto dx = static_cast<double>(std::max<std::int64_t>({0, b.left - a.right, a.left - b.right}));
    const auto dy = static_cast<double>(std::max<std::int64_t>({0, b.top - a.bottom, a.top - b.bottom}));
    return dx * dx + dy * dy;
}

std::int32_t Narrow(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

WindowRect PlaceOnScreens(const WindowRect& saved, std::span<const WindowRect> workAreas, int captionHeight) {
    const Span64 window = Widen(saved);
    if (window.width() == 0 || window.height() == 0) return saved;

    const Span64 caption{window.left, window.top, window.right,
                         window.top + std::clamp<std::int64_t>(captionHeight, 1, window.height())};
    bool found = false;
    Span64 best{};
    std::int64_t bestOverlap = 0;
    double bestGap = 0;
    for (const WindowRect& areaRect : workAreas) {
        const Span64 area = Widen(areaRect);
        if (area.width() == 0 || area.height() == 0) continue;
        const std::int64_t overlap = Overlap(window, area).area();
        const Span64 onCaption = Overlap(caption, area);
        // Kept as placed: the caption band's whole height on this area, and
        // at least half of the caption's width and of the window.
        if (onCaption.height() == caption.height() && 2 * onCaption.width() >= caption.width() &&
            2 * overlap >= window.area()) {
            return saved;
        }
        const double gap = GapSquared(window, area);
        if (!found || overlap > bestOverlap || (overlap == bestOverlap && gap < bestGap)) {
            found = true;
            best = area;
            bestOverlap = overlap;
            bestGap = gap;
        }
    }
    if (!found) return saved;

    // Shrunk to the area if need be, then moved the least that puts it all
    // on the area.
    const std::int64_t width = std::min(window.width(), best.width());
    const std::int64_t height = std::min(window.height(), best.height());
    const std::int64_t left = std::clamp(window.left, best.left, best.right - width);
    const std::int64_t top = std::clamp(window.top, best.top, best.bottom - height);
    return {Narrow(left), Narrow(top), Narrow(left + width), Narrow(top + height)};
}

}  // namespace qvl
