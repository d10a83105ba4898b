// Under Wine: a file's first frame through the component's own colour
// transform (IWICColorTransform, from the embedded profile to sRGB), written
// as raw RGBA, so bench/wic-colour/run can set it beside our Little CMS step.
//     wic_colour.exe SOURCE PROFILE.icc OUT.rgba
// Built by run with x86_64-w64-mingw32-g++ (see there).
#include <windows.h>
#include <wincodec.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* f = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&f));
    IWICBitmapDecoder* d = nullptr;
    if (SUCCEEDED(hr)) hr = f->CreateDecoderFromFilename(argv[1], nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad, &d);
    IWICBitmapFrameDecode* frame = nullptr;
    if (SUCCEEDED(hr)) hr = d->GetFrame(0, &frame);
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<BYTE> icc((std::istreambuf_iterator<char>(in)), {});
    IWICColorContext *from = nullptr, *to = nullptr;
    if (SUCCEEDED(hr)) hr = f->CreateColorContext(&from);
    if (SUCCEEDED(hr)) hr = from->InitializeFromMemory(icc.data(), static_cast<UINT>(icc.size()));
    if (SUCCEEDED(hr)) hr = f->CreateColorContext(&to);
    if (SUCCEEDED(hr)) hr = to->InitializeFromExifColorSpace(1);  // sRGB
    IWICColorTransform* t = nullptr;
    if (SUCCEEDED(hr)) hr = f->CreateColorTransformer(&t);
    if (SUCCEEDED(hr)) hr = t->Initialize(frame, from, to, GUID_WICPixelFormat32bppBGRA);
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr)) hr = t->GetSize(&w, &h);
    std::vector<BYTE> px(std::size_t{w} * h * 4);
    if (SUCCEEDED(hr)) hr = t->CopyPixels(nullptr, w * 4, static_cast<UINT>(px.size()), px.data());
    if (FAILED(hr)) {
        std::fprintf(stderr, "wic_colour: %08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    for (std::size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);  // BGRA to RGBA
    std::ofstream(argv[3], std::ios::binary).write(reinterpret_cast<const char*>(px.data()), px.size());
    return 0;
}
