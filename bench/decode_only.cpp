// Decodes each file once at its own size into premultiplied BGRA and throws
// the pixels away: the floor a conversion's cost is measured against.

#include <cstdio>
#include <exception>

#include "engine/helper.h"
#include "foundation/textcodec.h"

int main(int argc, char** argv) {
    qvl::ImagingFactory factory;
    if (qvl::Failed(qvl::CreateImagingFactory(factory))) return 1;
    const qvl::PixelFormat format = qvl::PixelFormat::Pbgra32;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            const qvl::Bitmap bitmap = qvl::LoadBitmapFromFile(factory, qvl::FromUtf8Escaped(argv[i]), 0, 0, &format, 2);
            std::printf("%s %ux%u\n", argv[i], bitmap.width(), bitmap.height());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
