#pragma once
// An imaging factory that hands every call on to the platform's, for tests
// that change what one of them does.

#include <memory>
#include <string>
#include <utility>

#include "engine/imaging/imaging.h"

namespace qvl::test {

class ForwardingFactory : public iImagingFactory {
public:
    explicit ForwardingFactory(ImagingFactory real) : real_(std::move(real)) {}

    HRESULT createDecoderFromFilename(const std::wstring& path, std::shared_ptr<iBitmapDecoder>& decoder) override {
        return real_->createDecoderFromFilename(path, decoder);
    }
    HRESULT createFormatConverter(std::shared_ptr<iFormatConverter>& converter) override {
        return real_->createFormatConverter(converter);
    }
    HRESULT createStream(std::shared_ptr<iFileStream>& stream) override { return real_->createStream(stream); }
    HRESULT createPngEncoder(std::shared_ptr<iBitmapEncoder>& encoder) override {
        return real_->createPngEncoder(encoder);
    }
    HRESULT replaceFile(const std::wstring& source, const std::wstring& target) override {
        return real_->replaceFile(source, target);
    }
    HRESULT deleteFile(const std::wstring& path) override { return real_->deleteFile(path); }

protected:
    ImagingFactory real_;
};

}  // namespace qvl::test
