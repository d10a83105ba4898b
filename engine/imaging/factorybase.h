#pragma once
// What the factories of both imaging backends do alike. The file functions
// below are each backend's own (its stream.cpp); CMake links the one this
// platform builds, as it does CreateImagingFactory.

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/imaging/bgraconverter.h"
#include "engine/imaging/imaging.h"

namespace qvl {

// A read/write stream over a file of this platform, not yet opened.
std::shared_ptr<iFileStream> CreateFileStream();
// Replaces `target` by `source` in one step; a link at `target` is replaced, not followed.
HRESULT ReplaceTarget(const std::wstring& source, const std::wstring& target);
HRESULT RemoveFile(const std::wstring& path);

class FactoryBase : public iImagingFactory {
public:
    HRESULT createFormatConverter(std::shared_ptr<iFormatConverter>& converter) final {
        converter = CreateBgraConverter();
        return status::ok;
    }
    HRESULT createStream(std::shared_ptr<iFileStream>& stream) final {
        stream = CreateFileStream();
        return status::ok;
    }
    HRESULT replaceFile(const std::wstring& source, const std::wstring& target) final {
        return ReplaceTarget(source, target);
    }
    HRESULT deleteFile(const std::wstring& path) final { return RemoveFile(path); }
};

// Makes the backend's factory for CreateImagingFactory; running out of
// memory is outOfMemory.
template <class Factory, class... Args>
HRESULT MakeFactory(ImagingFactory& factory, Args&&... args) {
    try {
        factory = std::make_shared<Factory>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return status::outOfMemory;
    }
    return status::ok;
}

}  // namespace qvl
