// The decode floor of a conversion: each file decoded once by its own
// library, the most direct way it offers, to the 8-bit BGRA rows an icon is
// made from (a JPEG at the smallest DCT scale that still covers twice the
// largest entry, as the conversion decodes it), the pixels thrown away. For
// the formats we decode ourselves (BMP, DDS) the floor is a copy of the
// file's bytes. Prints the total seconds, best of 3.
//
//   build/linux/bench/qvl-bench-floor --largest N FILE...

// jpeglib.h needs FILE declared first.
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Loads a whole file into memory, so the decoders given the result work from a buffer rather than
// from disk. A file that can't be opened gives an empty buffer, not an error.
Bytes Read(const char* path) {
    Bytes bytes;
    if (std::FILE* f = std::fopen(path, "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes.resize(static_cast<std::size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        // Shrinks the buffer to what was really read, so a short read leaves no zero bytes at the
        // end.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    return bytes;
}

// The handler gets only libjpeg's pointer to mgr and casts it back to JpegError, so mgr must stay
// the first member.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

bool Jpeg(const Bytes& file, unsigned need) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg's default error_exit ends the process; this one jumps back into Jpeg, so a bad file
    // becomes a false return.
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // Tries scales of n/8 from the smallest up, rounding sizes up as libjpeg does, and stays at
    // full size when none below it covers `need` both ways. With need 512, a 4096x3072 photo gives
    // 512x384 at 1/8, too low, then 1024x768 at 2/8, so num is 2.
    unsigned num = 8;
    for (unsigned n = 1; n < 8; ++n)
        if ((cinfo.image_width * n + 7) / 8 >= need && (cinfo.image_height * n + 7) / 8 >= need) {
            num = n;
            break;
        }
    cinfo.scale_num = num;
    cinfo.scale_denom = 8;
    // libjpeg has no conversion from CMYK or YCCK to BGRA, so those come out as CMYK, also four
    // bytes a pixel.
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    // The output size is known only after jpeg_start_decompress has applied the scale. One row is
    // enough, since each overwrites the last.
    std::vector<JSAMPLE> row(std::size_t{cinfo.output_width} * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct PngInput {
    const Bytes* file;
    std::size_t at;
};

bool Png(const Bytes& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    PngInput in{&file, 0};
    // libpng expects exactly n bytes from each call. png_error doesn't return: it jumps to the
    // setjmp above.
    png_set_read_fn(png, &in, [](png_structp p, png_bytep out, std::size_t n) {
        auto* src = static_cast<PngInput*>(png_get_io_ptr(p));
        if (src->at + n > src->file->size()) png_error(p, "short");
        std::memcpy(out, src->file->data() + src->at, n);
        src->at += n;
    });
    png_read_info(png, info);
    // The transforms to 8-bit BGRA that any reader of these files needs.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    // Must come before png_read_update_info, as the other transforms do. It gives 1 for a plain
    // image and 7 for an Adam7 one.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // The row size counts the transforms only because png_read_update_info has run.
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    if (passes == 1) {
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, row.data(), nullptr);
    } else {
        // Later passes fill in pixels between those of earlier ones, so an interlaced image needs
        // all its rows kept until the end.
        std::vector<png_byte> image(row.size() * h);
        std::vector<png_bytep> rows(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = image.data() + y * row.size();
        png_read_image(png, rows.data());
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct GifInput {
    const Bytes* file;
    std::size_t at;
};

bool Gif(const Bytes& file) {
    GifInput in{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, [](GifFileType* g, GifByteType* out, int n) {
        auto* src = static_cast<GifInput*>(g->UserData);
        // Near the end this hands over fewer bytes than asked, which giflib takes as a read error.
        // `at` never passes the size, so the subtraction can't wrap.
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), src->file->size() - src->at);
        std::memcpy(out, src->file->data() + src->at, take);
        src->at += take;
        return static_cast<int>(take);
    }, &error);
    if (gif == nullptr) return false;
    // Decompresses every image in the file, not just the first, into palette indexes.
    const bool ok = DGifSlurp(gif) == GIF_OK;
    DGifCloseFile(gif, &error);
    return ok;
}

// Takes the path rather than a buffer: libtiff opens and reads the file itself, so that reading is
// part of the time here too.
bool Tiff(const char* path) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path, "r");
    if (tif == nullptr) return false;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> pixels(std::size_t{w} * h);
    // The final 0 lets libtiff carry on past a read error instead of stopping at the first.
    const bool ok = TIFFReadRGBAImageOriented(tif, w, h, pixels.data(), ORIENTATION_TOPLEFT, 0) != 0;
    TIFFClose(tif);
    return ok;
}

bool Webp(const Bytes& file) {
    int w = 0, h = 0;
    std::uint8_t* pixels = WebPDecodeBGRA(file.data(), file.size(), &w, &h);
    WebPFree(pixels);
    return pixels != nullptr;
}

// A volatile write counts as a visible effect, so the compiler can't drop the copy in Copied as
// unused.
volatile unsigned char gSink;

bool Copied(const Bytes& file) {
    const Bytes copy(file);
    if (!copy.empty()) gSink = copy[copy.size() / 2];
    return true;
}

// Ignores case in `s` only, so `end` must be given in lower case. The length test comes first to
// keep the subtraction from wrapping on a name shorter than the ending.
bool EndsWith(const std::string& s, const char* end) {
    std::string lower = s;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.size() >= std::strlen(end) && lower.compare(lower.size() - std::strlen(end), std::string::npos, end) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--largest") {
        std::fputs("usage: qvl-bench-floor --largest N FILE...\n", stderr);
        return 2;
    }
    // Twice the largest entry: --largest 256 asks Jpeg for at least 512 pixels each way.
    const unsigned need = 2 * static_cast<unsigned>(std::stoul(argv[2]));
    double best = 1e9;
    // Each run goes through all the files and the quickest whole run counts, not the best time of
    // each file. Reading is inside the timing.
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int a = 3; a < argc; ++a) {
            const std::string name = argv[a];
            bool ok = true;
            if (EndsWith(name, ".tif") || EndsWith(name, ".tiff")) {
                ok = Tiff(argv[a]);
            } else {
                const Bytes file = Read(argv[a]);
                if (EndsWith(name, ".jpg") || EndsWith(name, ".jpeg")) ok = Jpeg(file, need);
                else if (EndsWith(name, ".png")) ok = Png(file);
                else if (EndsWith(name, ".gif")) ok = Gif(file);
                else if (EndsWith(name, ".webp")) ok = Webp(file);
                else ok = Copied(file);  // ours: the read and a copy
            }
            // One failure ends the benchmark without a figure, since a total that left a file out
            // couldn't be compared with others.
            if (!ok) {
                std::fprintf(stderr, "%s: not decoded\n", argv[a]);
                return 1;
            }
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%.4f\n", best);
    return 0;
}
