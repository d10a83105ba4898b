// One file into one icon as quorvel-cli converts it (default request), with
// the colour step between opening the frame and scaling it, where
// engine/helper.cpp's OpenFirstFrame is to call it:
//     qvl-colour-icon SIZE SOURCE TARGET.ico [ignore]
// "ignore" leaves the step out, as --colour ignore does. bench/colour uses
// it for the figures with colour handled until the command line itself does.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "engine/helper.h"
#include "engine/imaging/colour.h"
#include "foundation/failure.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qvl-colour-icon SIZE SOURCE TARGET.ico [ignore]\n");
        return 2;
    }
    const bool ignore = argc > 4 && std::string(argv[4]) == "ignore";
    const std::string source = argv[2], target = argv[3];
    try {
        qvl::ImagingFactory factory;
        if (qvl::Failed(qvl::CreateImagingFactory(factory))) return 1;
        qvl::IconRequest request;
        request.sizes = {static_cast<std::uint32_t>(std::atoi(argv[1]))};
        qvl::OpenedFrame opened = qvl::OpenFirstFrame(factory, std::wstring(source.begin(), source.end()), request);
        if (!ignore) {
            qvl::SourceTags tags;
            if (qvl::Failed(opened.decoder->getSourceTags(tags))) return 1;
            if (qvl::Failed(qvl::ToSrgb(opened.frame, tags, opened.frame))) return 1;
        }
        std::vector<qvl::Bitmap> entries = qvl::IconEntriesOf(factory, opened, request.sizes, request);
        qvl::WriteIconFile(factory, std::wstring(target.begin(), target.end()), entries, request.format);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvl-colour-icon: %s\n", e.what());
        return 1;
    }
    return 0;
}
