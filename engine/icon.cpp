#include "engine/icon.h"

#include "foundation/bytes.h"

namespace qvl {

std::array<std::uint8_t, kIconHeaderBytes> ToBytes(const IconHeader& header) {
    std::array<std::uint8_t, kIconHeaderBytes> b{};
    ByteWriter(b).u16(header.reserved).u16(header.type).u16(header.count);
    return b;
}

std::array<std::uint8_t, kIconEntryBytes> ToBytes(const IconEntry& entry) {
    std::array<std::uint8_t, kIconEntryBytes> b{};
    ByteWriter(b)
        .u8(entry.width)
        .u8(entry.height)
        .u8(entry.colorCount)
        .u8(entry.reserved)
        .u16(entry.planes)
        .u16(entry.bitCount)
        .u32(entry.bytesInRes)
        .u32(entry.imageOffset);
    return b;
}

}  // namespace qvl
