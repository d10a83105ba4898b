/*
 * Wraps a source so that its rows come out in the order they are to be shown. Upright decides
 * whether a wrapper is needed; from then on the caller speaks in shown axes and the wrapper
 * translates sizes to and from the stored ones. A mirror is reversed inside the caller's buffer,
 * while the other turns pull the whole frame into a bitmap and pick pixels from it by a start and
 * a step. Rows go out once, top to bottom, counted by one cursor.
 */
#include "engine/imaging/upright.h"

#include <cstring>
#include <new>
#include <utility>

namespace qvl {
namespace {

class UprightSource final : public iBitmapSource {
public:
    UprightSource(std::shared_ptr<iBitmapSource> source, Orientation orientation)
        : source_(std::move(source)), orientation_(orientation) {}

    HRESULT getSize(std::uint32_t& width, std::uint32_t& height) override {
        const HRESULT hr = source_->getSize(width, height);
        if (Succeeded(hr) && SwapsAxes(orientation_)) std::swap(width, height);
        return hr;
    }
    HRESULT getPixelFormat(PixelFormat& format) override { return source_->getPixelFormat(format); }
    // The caller asks in shown axes, so for a quarter turn 100 x 40 reaches the source as 40 x
    // 100.
    HRESULT setMinimumSize(std::uint32_t width, std::uint32_t height) override {
        if (SwapsAxes(orientation_)) std::swap(width, height);
        return source_->setMinimumSize(width, height);
    }

    HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        if (Failed(failure_)) return failure_;
        if (count == 0) return status::ok;
        if (dst == nullptr) return status::pointer;
        std::uint32_t w = 0, h = 0;  // as stored
        HRESULT hr = source_->getSize(w, h);
        if (Failed(hr)) return failure_ = hr;
        const std::uint32_t shownWidth = SwapsAxes(orientation_) ? h : w;
        const std::uint32_t shownHeight = SwapsAxes(orientation_) ? w : h;
        // next_ never passes shownHeight, so the subtraction cannot wrap. A refusal here is not
        // kept in failure_ and moves nothing, so a corrected call can follow.
        if (stride < std::size_t{shownWidth} * 4u || count > shownHeight - next_) return status::invalidArg;

        if (orientation_ == Orientation::Mirror) {
            // Rows keep their order: each is reversed where it lands.
            hr = source_->copyNextRows(count, dst, stride);
            if (Failed(hr)) return failure_ = hr;
            for (std::uint32_t y = 0; y < count; ++y) {
                std::uint8_t* row = dst + y * stride;
                for (std::uint32_t a = 0, b = w - 1; a < b; ++a, --b) {
                    std::uint8_t t[4];
                    std::memcpy(t, row + 4 * a, 4);
                    std::memcpy(row + 4 * a, row + 4 * b, 4);
                    std::memcpy(row + 4 * b, t, 4);
                }
            }
            next_ += count;
            return status::ok;
        }

        // An empty bitmap means the frame has not been read yet. If the read below fails, failure_
        // stops later calls before they reach the half-filled pixels.
        if (stored_.width() == 0) {
            PixelFormat format = PixelFormat::Unknown;
            hr = source_->getPixelFormat(format);
            if (Failed(hr)) return failure_ = hr;
            try {
                stored_ = Bitmap(w, h, format);
            } catch (const std::bad_alloc&) {
                return failure_ = status::outOfMemory;
            }
            hr = source_->copyNextRows(h, stored_.data(), stored_.stride());
            if (Failed(hr)) return failure_ = hr;
        }
        // Shown pixel (x, y) is stored pixel start(y) + x * step, counted in
        // pixels from the stored frame's first.
        const std::int64_t W = w, H = h;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int64_t y = next_ + i;
            std::int64_t start = 0, step = 1;
            // Rotate90 with W = 3, H = 2: row 0 has start 3 and step -3, giving stored pixels 3
            // and 0, the left column from the bottom up.
            switch (orientation_) {
            case Orientation::Rotate180: start = (H - 1 - y) * W + W - 1; step = -1; break;
            case Orientation::Flip: start = (H - 1 - y) * W; step = 1; break;
            case Orientation::Transpose: start = y; step = W; break;
            case Orientation::Rotate90: start = (H - 1) * W + y; step = -W; break;
            case Orientation::Transverse: start = (H - 1) * W + W - 1 - y; step = -W; break;
            case Orientation::Rotate270: start = W - 1 - y; step = W; break;
            default: start = y * W; step = 1; break;
            }
            const std::uint8_t* pixels = stored_.data();
            std::uint8_t* to = dst + std::size_t{i} * stride;
            for (std::int64_t x = 0; x < shownWidth; ++x, to += 4) std::memcpy(to, pixels + (start + x * step) * 4, 4);
        }
        next_ += count;
        // Later requests for rows fail the range check above, so the emptied bitmap does not cause
        // a second read.
        if (next_ == shownHeight) stored_ = Bitmap();  // every row is out
        return status::ok;
    }

private:
    std::shared_ptr<iBitmapSource> source_;
    Orientation orientation_;
    Bitmap stored_;
    // Counts shown rows already delivered, not stored ones.
    std::uint32_t next_ = 0;
    HRESULT failure_ = status::ok;
};

}  // namespace

std::shared_ptr<iBitmapSource> Upright(std::shared_ptr<iBitmapSource> source, Orientation orientation) {
    // A null source is handed back unwrapped, so the methods above use source_ without checking
    // it.
    if (orientation == Orientation::Normal || !source) return source;
    return std::make_shared<UprightSource>(std::move(source), orientation);
}

}  // namespace qvl
