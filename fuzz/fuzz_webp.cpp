// Our WebP decoder (libwebp and its animation decoder underneath) on
// arbitrary bytes: open, then every row in random pieces.

#include <cstddef>
#include <cstdint>

#include "engine/imaging/webp/webp_decoder.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qvl::fuzz::CheckDecoder(qvl::OpenWebpFrame, data, size);
    return 0;
}
