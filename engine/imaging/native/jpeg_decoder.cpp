// JPEG frames through libjpeg-turbo, decoded from the file's bytes in memory
// and streamed row by row into the caller's rows.
//
// libjpeg reports errors by calling a function that must not return, so ours
// longjmps back into the small Trapped* functions below. Those hold no C++
// objects and do nothing after the jump but report failure; once a trap has
// sprung the decompressor is only ever destroyed.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <memory>

#include <jpeglib.h>
#include <jerror.h>  // after jpeglib.h: its message list depends on jconfig.h

#include "engine/imaging/jpegscans.h"
#include "engine/imaging/native/codecs.h"
#include "engine/imaging/pixels.h"

namespace qvl::native {
namespace {

// libjpeg's own buffers may use as much as the largest frame we produce; the
// margin covers its small working tables next to a full coefficient buffer.
constexpr std::uint64_t kCoefficientBudget = kMaxFramePixels * 4u;
constexpr long kLibjpegMemoryLimit = static_cast<long>(kCoefficientBudget + (std::uint64_t{64} << 20));

// Junk before a marker that still counts as padding: ten times the most
// seen from a camera (100 bytes before EOI), far below what damage leaves
// (the rest of a scan: 10^5 bytes and more in a photo).
constexpr int kMaxPaddingBytes = 1024;

// What our handlers put in Trap::code besides libjpeg's message codes.
constexpr int kTooManyScans = -1;

struct Trap {
    jpeg_error_mgr mgr;  // first: libjpeg hands it back as cinfo->err
    std::jmp_buf jump;
    int code;
};

Trap& TrapOf(j_common_ptr cinfo) noexcept { return *reinterpret_cast<Trap*>(cinfo->err); }

[[noreturn]] void Spring(j_common_ptr cinfo, int code) noexcept {
    Trap& trap = TrapOf(cinfo);
    trap.code = code;
    std::longjmp(trap.jump, 1);
}

void OnError(j_common_ptr cinfo) { Spring(cinfo, cinfo->err->msg_code); }

// Warnings after which libjpeg carries on with guessed data (grey for a cut
// file, zeros for a damaged segment). We want the failure instead.
bool LosesData(const jpeg_error_mgr& err) noexcept {
    switch (err.msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
        return true;
    case JWRN_EXTRANEOUS_DATA: {
        // A little padding before EOI or the next scan is a quirk of some
        // cameras and encoders that loses nothing. More than that means the
        // scan ended before its data did: bytes damaged in place (zeros over
        // a stretch of a photo) decode as codes that use up the scan early,
        // and what is left of it is skipped as "extraneous". Before a restart
        // marker it means the interval before it did not decode as written.
        const int count = err.msg_parm.i[0];
        const int marker = err.msg_parm.i[1];
        return count > kMaxPaddingBytes || (marker >= 0xD0 && marker <= 0xD7);
    }
    default:
        return false;
    }
}

void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    if (LosesData(*cinfo->err)) Spring(cinfo, cinfo->err->msg_code);
    ++cinfo->err->num_warnings;
}

void OnOutput(j_common_ptr) {}  // never print

// The scans were counted before decoding; this holds the same budget should
// libjpeg ever find more of them than our count did.
void OnProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto& d = *reinterpret_cast<j_decompress_ptr>(cinfo);
    const std::uint64_t pixels = std::uint64_t{d.image_width} * d.image_height;
    if (Failed(CheckScanWork(ScanWork(static_cast<std::uint64_t>(d.input_scan_number), pixels))))
        Spring(cinfo, kTooManyScans);
}

bool TrappedCreate(jpeg_decompress_struct& cinfo, Trap& trap) noexcept {
    if (setjmp(trap.jump)) return false;
    jpeg_create_decompress(&cinfo);
    return true;
}

bool TrappedReadHeader(jpeg_decompress_struct& cinfo, Trap& trap, const std::uint8_t* data,
                       unsigned long size) noexcept {
    if (setjmp(trap.jump)) return false;
    jpeg_mem_src(&cinfo, data, size);
    return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
}

bool TrappedCalcOutput(jpeg_decompress_struct& cinfo, Trap& trap) noexcept {
    if (setjmp(trap.jump)) return false;
    jpeg_calc_output_dimensions(&cinfo);
    return true;
}

bool TrappedStart(jpeg_decompress_struct& cinfo, Trap& trap) noexcept {
    if (setjmp(trap.jump)) return false;
    return jpeg_start_decompress(&cinfo) == TRUE;
}

// The loop lives outside the function that calls setjmp, so nothing it
// changes is live across the jump.
bool ReadRows(jpeg_decompress_struct& cinfo, JSAMPROW* rows, JDIMENSION count) noexcept {
    JDIMENSION done = 0;
    while (done < count) {
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows + done, count - done);
        if (got == 0) return false;  // cannot suspend on memory input: damage
        done += got;
    }
    return true;
}

bool TrappedReadRows(jpeg_decompress_struct& cinfo, Trap& trap, JSAMPROW* rows, JDIMENSION count) noexcept {
    if (setjmp(trap.jump)) return false;
    return ReadRows(cinfo, rows, count);
}

HRESULT HeaderStatus(int code) noexcept {
    switch (code) {
    case JERR_OUT_OF_MEMORY:
        return status::outOfMemory;
    case JERR_IMAGE_TOO_BIG:
        return status::imageSizeOutOfRange;
    case JERR_BAD_PRECISION:     // 12-bit samples
    case JERR_SOF_UNSUPPORTED:   // lossless, hierarchical
    case JERR_NOT_COMPILED:
    case JERR_ARITH_NOTIMPL:
        return status::unsupportedPixelFormat;
    default:
        return status::badHeader;
    }
}

HRESULT DataStatus(int code) noexcept {
    switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:  // over max_memory_to_use
        return status::outOfMemory;
    default:
        return status::badImage;
    }
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) noexcept {
    return step == 0 ? value : (value + step - 1) / step * step;
}

// Bytes of the whole-image coefficient buffer libjpeg keeps for a file of
// several scans (progressive, or components sent in separate scans); zero for
// a single interleaved scan, which is decoded a row of blocks at a time.
std::uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) noexcept {
    if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) return 0;
    std::uint64_t total = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& comp = cinfo.comp_info[i];
        const std::uint64_t blocks = RoundUp(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                                     RoundUp(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor));
        total += blocks * sizeof(JBLOCK);
    }
    return total;
}

// CMYK as libjpeg delivers it, 4 bytes a pixel. Adobe's writers store the
// inks inverted (255 = no ink); others store them as they are.

// Becomes BGRA in place, by the rough rule that an ink takes its share of
// the light: each channel is (255 - ink) * (255 - black) / 255.
void CmykRowToBgra(std::uint8_t* row, std::uint32_t width, bool inverted) noexcept {
    for (std::uint32_t x = 0; x < width; ++x, row += 4) {
        std::uint32_t c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255u - c;
            m = 255u - m;
            y = 255u - y;
            k = 255u - k;
        }
        row[0] = MulDiv255(y, k);
        row[1] = MulDiv255(m, k);
        row[2] = MulDiv255(c, k);
        row[3] = 255;
    }
}

// Becomes the inks themselves (PixelFormat::Cmyk32: 0 = no ink), in place,
// for a colour profile to convert.
void CmykRowToInk(std::uint8_t* row, std::uint32_t width, bool inverted) noexcept {
    if (!inverted) return;
    for (std::size_t i = 0; i < std::size_t{width} * 4u; ++i) row[i] = static_cast<std::uint8_t>(255u - row[i]);
}

class JpegFrame final : public DecodedFrame {
public:
    JpegFrame(ByteSpan file, std::shared_ptr<const void> keepAlive) noexcept
        : file_(file), keepAlive_(std::move(keepAlive)) {}

    ~JpegFrame() override {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }

    JpegFrame(const JpegFrame&) = delete;
    JpegFrame& operator=(const JpegFrame&) = delete;

    HRESULT open() noexcept {
        jpeg_std_error(&trap_.mgr);
        trap_.mgr.error_exit = OnError;
        trap_.mgr.emit_message = OnMessage;
        trap_.mgr.output_message = OnOutput;
        trap_.code = 0;
        cinfo_.err = &trap_.mgr;
        created_ = true;  // destroying a half-created decompressor is safe
        if (!TrappedCreate(cinfo_, trap_)) return status::outOfMemory;
        cinfo_.mem->max_memory_to_use = kLibjpegMemoryLimit;
        progress_.progress_monitor = OnProgress;
        cinfo_.progress = &progress_;

        if (!TrappedReadHeader(cinfo_, trap_, file_.data(), static_cast<unsigned long>(file_.size())))
            return HeaderStatus(trap_.code);

        const HRESULT size = CheckFrameSize(cinfo_.image_width, cinfo_.image_height);
        if (Failed(size)) return size;
        if (CoefficientBytes(cinfo_) > kCoefficientBudget) return status::imageSizeOutOfRange;
        // Every scan goes over the whole image: refuse a file of too many
        // before the first is decoded.
        JpegScanCounter scans;
        scans.feed(file_);
        const HRESULT work = scans.check();
        if (Failed(work)) return work;

        switch (cinfo_.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
            // libjpeg-turbo expands grey and writes alpha 255 itself.
            cinfo_.out_color_space = JCS_EXT_BGRA;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo_.out_color_space = JCS_CMYK;
            cmyk_ = true;
            invertedInk_ = cinfo_.saw_Adobe_marker == TRUE;
            break;
        default:
            return status::unsupportedPixelFormat;
        }
        width_ = cinfo_.image_width;
        height_ = cinfo_.image_height;
        return status::ok;
    }

    // The IDCT can deliver 1/8 to 8/8 of the size for a fraction of the
    // work: take the smallest scale that still covers the request.
    HRESULT setMinimumSize(std::uint32_t width, std::uint32_t height) override {
        if (started_) return status::wrongState;
        if (Failed(failure_)) return failure_;
        unsigned num = 8;
        for (unsigned n = 1; n < 8; ++n) {
            const std::uint64_t w = (std::uint64_t{cinfo_.image_width} * n + 7) / 8;
            const std::uint64_t h = (std::uint64_t{cinfo_.image_height} * n + 7) / 8;
            if (w >= width && h >= height) {
                num = n;
                break;
            }
        }
        cinfo_.scale_num = num;
        cinfo_.scale_denom = 8;
        if (!TrappedCalcOutput(cinfo_, trap_)) return failure_ = HeaderStatus(trap_.code);  // sticks, as in readRows
        width_ = cinfo_.output_width;
        height_ = cinfo_.output_height;
        return status::ok;
    }

    HRESULT requestInk() override {
        if (!cmyk_) return status::notImplemented;
        if (started_) return status::wrongState;
        format_ = PixelFormat::Cmyk32;
        return status::ok;
    }

private:
    // A failure sticks: after a trap the decompressor is in no state to continue.
    HRESULT readRows(std::uint32_t count, std::uint8_t* dst, std::size_t stride) override {
        // Started on first use: for a progressive file this reads every scan.
        if (!started_) {
            if (!TrappedStart(cinfo_, trap_)) return DataStatus(trap_.code);
            started_ = true;
        }
        constexpr std::uint32_t kBatch = 16;
        JSAMPROW rows[kBatch];
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t n = count - done < kBatch ? count - done : kBatch;
            for (std::uint32_t i = 0; i < n; ++i) rows[i] = dst + std::size_t{done + i} * stride;
            if (!TrappedReadRows(cinfo_, trap_, rows, n)) return DataStatus(trap_.code);
            if (cmyk_)
                for (std::uint32_t i = 0; i < n; ++i) {
                    if (format_ == PixelFormat::Cmyk32)
                        CmykRowToInk(rows[i], width_, invertedInk_);
                    else
                        CmykRowToBgra(rows[i], width_, invertedInk_);
                }
            done += n;
        }
        return status::ok;
    }

    ByteSpan file_;
    std::shared_ptr<const void> keepAlive_;
    Trap trap_{};
    jpeg_decompress_struct cinfo_{};
    jpeg_progress_mgr progress_{};
    bool created_ = false;
    bool started_ = false;
    bool cmyk_ = false;
    bool invertedInk_ = false;
};

}  // namespace

HRESULT OpenJpegFrame(ByteSpan file, std::shared_ptr<const void> keepAlive, std::shared_ptr<iBitmapSource>& frame) {
    if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF) return status::componentNotFound;
    return OpenFrame<JpegFrame>(frame, file, std::move(keepAlive));
}

}  // namespace qvl::native
