// Our BMP decoder on arbitrary bytes: open, then every row in random pieces.

#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvl::fuzz::CheckDecoder(qvl::native::OpenBmpFrame, data, size);
    return 0;
}
