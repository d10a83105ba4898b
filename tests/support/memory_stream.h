#pragma once
// A stream into memory, for the tests of encoders: it writes, seeks and
// sizes as a file stream does.

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/imaging/imaging.h"

namespace qvl::test {

class MemoryStream : public iStream {
public:
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;

    HRESULT write(const void* data, std::size_t size) override {
        if (pos + size > bytes.size()) bytes.resize(pos + size);
        std::memcpy(bytes.data() + pos, data, size);
        pos += size;
        return status::ok;
    }
    HRESULT seek(std::int64_t move, SeekOrigin origin, std::uint64_t* newPosition) override {
        const std::int64_t base = origin == SeekOrigin::Set       ? 0
                                  : origin == SeekOrigin::Current ? static_cast<std::int64_t>(pos)
                                                                  : static_cast<std::int64_t>(bytes.size());
        if (base + move < 0) return status::invalidArg;
        pos = static_cast<std::size_t>(base + move);
        if (newPosition != nullptr) *newPosition = pos;
        return status::ok;
    }
    HRESULT setSize(std::uint64_t size) override {
        bytes.resize(static_cast<std::size_t>(size));
        return status::ok;
    }
};

}  // namespace qvl::test
