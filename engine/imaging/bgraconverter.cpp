#include "engine/imaging/bgraconverter.h"

#include "engine/imaging/pixels.h"

namespace qvl {
namespace {

class BgraConverter final : public iFormatConverter {
public:
    HRESULT initialize(std::shared_ptr<iBitmapSource> source, PixelFormat format) override {
        if (source_) return status::wrongState;
        if (!source) return status::invalidArg;
        PixelFormat from = PixelFormat::Unknown;
        const HRESULT hr = source->getPixelFormat(from);
        if (Failed(hr)) return hr;
        const auto known = [](PixelFormat f) { return f == PixelFormat::Bgra32 || f == PixelFormat::Pbgra32; };
        if (!known(from) || !known(format)) return status::unsupportedPixelFormat;
        source_ = std::move(source);
        from_ = from;
        to_ = format;
        return status::ok;
    }
    HRESULT getSize(std::uint32_t& width, std::uint32_t& height) override {
        return source_ ? source_->getSize(width, height) : status::notInitialized;
    }
    HRESULT getPixelFormat(PixelFormat& format) override {
        if (!source_) return status::notInitialized;
        format = to_;
        return status::ok;
    }
    HRESULT copyNextRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        if (!source_) return status::notInitialized;
        std::uint32_t width = 0, height = 0;
        HRESULT hr = source_->getSize(width, height);
        if (Failed(hr)) return hr;
        hr = source_->copyNextRows(count, dst, stride);
        if (Failed(hr) || from_ == to_) return hr;
        for (std::uint32_t y = 0; y < count; ++y) {
            std::uint8_t* row = dst + y * stride;
            if (to_ == PixelFormat::Bgra32)
                StraightRow(row, row, width, from_, ChannelOrder::Bgra);
            else
                PremultiplyRow(row, row, width);
        }
        return status::ok;
    }

private:
    std::shared_ptr<iBitmapSource> source_;
    PixelFormat from_ = PixelFormat::Unknown;
    PixelFormat to_ = PixelFormat::Unknown;
};

}  // namespace

std::shared_ptr<iFormatConverter> CreateBgraConverter() { return std::make_shared<BgraConverter>(); }

}  // namespace qvl
