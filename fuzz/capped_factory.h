#pragma once
// The real imaging factory with one change for fuzzing: a frame stops
// giving rows once it has given kCappedPixels of them. A file of a few
// hundred bytes may claim (and validly hold) a frame of the whole 2^28
// pixel budget, and scaling all of it under the sanitizers takes seconds,
// which would leave little time for anything else. Opening such a frame and
// its first band of rows, where decoders allocate, still runs as in the
// product, unless that band alone is wider than kFirstBandPixels.

#include <memory>
#include <string>

#include "engine/imaging/imaging.h"

namespace qvl::fuzz {

constexpr std::uint64_t kCappedPixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kFirstBandPixels = std::uint64_t{1} << 24;

// What a capped frame fails its rows with; not a status any decoder uses.
constexpr HRESULT kCapped = status::unsupportedOperation;

class CappedFactory final : public iImagingFactory {
public:
    explicit CappedFactory(ImagingFactory real) : real_(std::move(real)) {}

    // Whether the last conversion was stopped by the cap.
    bool capped() const noexcept { return *capped_; }
    void reset() noexcept { *capped_ = false; }

    HRESULT createDecoderFromFilename(const std::wstring& path, std::shared_ptr<iBitmapDecoder>& decoder) override {
        std::shared_ptr<iBitmapDecoder> inner;
        const HRESULT hr = real_->createDecoderFromFilename(path, inner);
        if (Failed(hr)) return hr;
        decoder = std::make_shared<Decoder>(std::move(inner), capped_);
        return hr;
    }
    HRESULT createFormatConverter(std::shared_ptr<iFormatConverter>& c) override {
        return real_->createFormatConverter(c);
    }
    HRESULT createStream(std::shared_ptr<iFileStream>& s) override { return real_->createStream(s); }
    HRESULT createPngEncoder(std::shared_ptr<iBitmapEncoder>& e) override { return real_->createPngEncoder(e); }
    HRESULT replaceFile(const std::wstring& a, const std::wstring& b) override { return real_->replaceFile(a, b); }
    HRESULT deleteFile(const std::wstring& p) override { return real_->deleteFile(p); }

private:
    using Flag = std::shared_ptr<bool>;

    class Frame final : public iBitmapSource {
    public:
        Frame(std::shared_ptr<iBitmapSource> inner, Flag capped) : inner_(std::move(inner)), capped_(std::move(capped)) {}
        HRESULT getSize(std::uint32_t& w, std::uint32_t& h) override { return inner_->getSize(w, h); }
        HRESULT getPixelFormat(PixelFormat& f) override { return inner_->getPixelFormat(f); }
        HRESULT setMinimumSize(std::uint32_t w, std::uint32_t h) override { return inner_->setMinimumSize(w, h); }
        HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
            std::uint32_t w = 0, h = 0;
            const HRESULT size = inner_->getSize(w, h);
            if (Failed(size)) return size;
            const std::uint64_t asked = std::uint64_t{count} * w;
            if (pulled_ + asked > (pulled_ == 0 ? kFirstBandPixels : kCappedPixels)) {
                *capped_ = true;
                return kCapped;
            }
            pulled_ += asked;
            return inner_->copyNextRows(count, dst, stride);
        }

    private:
        std::shared_ptr<iBitmapSource> inner_;
        Flag capped_;
        std::uint64_t pulled_ = 0;
    };

    class Decoder final : public iBitmapDecoder {
    public:
        Decoder(std::shared_ptr<iBitmapDecoder> inner, Flag capped) : inner_(std::move(inner)), capped_(std::move(capped)) {}
        HRESULT getFrame(std::uint32_t index, std::shared_ptr<iBitmapSource>& frame) override {
            std::shared_ptr<iBitmapSource> inner;
            const HRESULT hr = inner_->getFrame(index, inner);
            if (Failed(hr)) return hr;
            frame = std::make_shared<Frame>(std::move(inner), capped_);
            return hr;
        }

    private:
        std::shared_ptr<iBitmapDecoder> inner_;
        Flag capped_;
    };

    ImagingFactory real_;
    Flag capped_ = std::make_shared<bool>(false);
};

}  // namespace qvl::fuzz
