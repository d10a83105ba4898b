#include "engine/helper.h"

#include <algorithm>
#include <memory>
#include <new>

#include "engine/icon.h"
#include "engine/imaging/colour.h"
#include "engine/imaging/pngentry.h"
#include "engine/imaging/upright.h"
#include "foundation/failure.h"

namespace qvl {
namespace {

// Rows pulled from a source at a time: enough to amortise the calls, but
// never more than a few MiB, so a source millions of pixels wide costs one row.
constexpr std::uint32_t kBandRows = 16;
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

struct DiskWaitNotice {
    void (*notice)(void*) = nullptr;
    void* context = nullptr;
};
thread_local DiskWaitNotice tDiskWait;

}  // namespace

OpenedFrame OpenFirstFrame(ImagingFactory& factory, const std::wstring& path) {
    QVL_FUNCTION("qvl::LoadBitmapFromFile");
    OpenedFrame opened;
    QVL_CHECK(factory->createDecoderFromFilename(path, opened.decoder));
    QVL_CHECK(opened.decoder->getFrame(0, opened.frame));
    return opened;
}

OpenedFrame OpenFirstFrame(ImagingFactory& factory, const std::wstring& path, const IconRequest& request) {
    QVL_FUNCTION("qvl::LoadBitmapFromFile");
    OpenedFrame opened = OpenFirstFrame(factory, path);
    if (request.orientation == SourceOrientation::Ignore && request.colour == SourceColour::Ignore) return opened;
    SourceTags tags;
    QVL_CHECK(opened.decoder->getSourceTags(tags));
    // Colour first: it may ask the decoder for a CMYK frame's inks, which
    // only the decoder's own frame can give.
    if (request.colour == SourceColour::Auto) QVL_CHECK(ToSrgb(opened.frame, tags, opened.frame));
    if (request.orientation == SourceOrientation::Auto) opened.frame = Upright(std::move(opened.frame), tags.orientation);
    return opened;
}

namespace {

Bitmap AllocateBitmap(std::uint32_t width, std::uint32_t height, PixelFormat format) {
    QVL_FUNCTION("qvl::LoadBitmapFromFile");
    try {
        return Bitmap(width, height, format);
    } catch (const std::bad_alloc&) {
        QVL_THROW(status::outOfMemory);
    }
    return {};
}

// The frame's pixels in the requested format, scaled to each of `sizes`
// (none: the frame's own size).
std::vector<Bitmap> ConvertAndScale(ImagingFactory& factory, OpenedFrame& opened, std::span<const ScaleSize> sizes,
                                    const PixelFormat* pixelFormat, std::int32_t interpolationMode) {
    QVL_FUNCTION("qvl::LoadBitmapFromFile");
    if (pixelFormat == nullptr) QVL_THROW(status::invalidArg);
    std::shared_ptr<iFormatConverter> converter;
    QVL_CHECK(factory->createFormatConverter(converter));

    std::vector<Bitmap> results;
    if (sizes.empty()) {
        std::uint32_t w = 0, h = 0;
        QVL_CHECK(converter->initialize(opened.frame, *pixelFormat));
        QVL_CHECK(converter->getSize(w, h));
        results.push_back(AllocateBitmap(w, h, *pixelFormat));
        QVL_CHECK(converter->copyNextRows(h, results.back().data(), results.back().stride()));
        return results;
    }

    // Scaling takes straight pixels and premultiplies at its own precision;
    // every size is made in one pass over the decoded rows, which
    // stream through in bands and are never held whole.
    if (interpolationMode != static_cast<std::int32_t>(ScaleMode::NearestNeighbor)) {
        // Filters lose nothing from a source twice the largest target, so a
        // decoder that can shrink while it decodes may do so. Nearest
        // neighbour must pick real source pixels, so it never asks.
        std::uint32_t maxW = 0, maxH = 0;
        for (const ScaleSize& size : sizes) {
            maxW = std::max(maxW, size.width);
            maxH = std::max(maxH, size.height);
        }
        QVL_CHECK(opened.frame->setMinimumSize(2 * maxW, 2 * maxH));
    }
    std::uint32_t w = 0, h = 0;
    QVL_CHECK(opened.frame->getSize(w, h));
    QVL_CHECK(converter->initialize(opened.frame, PixelFormat::Bgra32));
    std::unique_ptr<Resampler> scaler;
    QVL_CHECK(Resampler::create(w, h, sizes, interpolationMode, scaler));
    const std::size_t stride = static_cast<std::size_t>(w) * 4u;
    const std::uint32_t bandRows =
        std::min(h, std::clamp(static_cast<std::uint32_t>(std::min<std::size_t>(kBandBytes / stride, kBandRows)), 1u, kBandRows));
    std::vector<std::uint8_t> band;
    try {
        band.resize(stride * bandRows);
    } catch (const std::bad_alloc&) {
        QVL_THROW(status::outOfMemory);
    }
    for (std::uint32_t y = 0; y < h;) {
        const std::uint32_t rows = std::min(bandRows, h - y);
        QVL_CHECK(converter->copyNextRows(rows, band.data(), stride));
        QVL_CHECK(scaler->pushRows(band.data(), rows, stride));
        y += rows;
    }
    converter.reset();
    opened = {};  // the source is done with before the results are finished
    QVL_CHECK(scaler->finish(results));

    if (*pixelFormat != PixelFormat::Bgra32) {
        for (Bitmap& scaled : results) {
            std::shared_ptr<iFormatConverter> toTarget;
            QVL_CHECK(factory->createFormatConverter(toTarget));
            QVL_CHECK(toTarget->initialize(std::make_shared<BitmapRowSource>(scaled), *pixelFormat));
            Bitmap converted = AllocateBitmap(scaled.width(), scaled.height(), *pixelFormat);
            QVL_CHECK(toTarget->copyNextRows(converted.height(), converted.data(), converted.stride()));
            scaled = std::move(converted);
        }
    }
    return results;
}

void WritePngEntry(ImagingFactory& factory, const std::shared_ptr<iFileStream>& stream, const Bitmap& image) {
    QVL_FUNCTION("qvl::SaveImageAsIcon");
    // Above the default sizes deflate was half of a conversion: those are
    // ours, the same on both platforms (the platform's encoder cannot be
    // told a faster level).
    if (image.width() > kPlatformEntryLargest || image.height() > kPlatformEntryLargest) {
        QVL_CHECK(EncodePngDeflated(*stream, image, kEntryDeflateLevel));
        return;
    }
    PixelFormat pixelFormat = image.format();
    std::shared_ptr<iBitmapEncoder> encoder;
    QVL_CHECK(factory->createPngEncoder(encoder));
    QVL_CHECK(encoder->initialize(stream));
    std::shared_ptr<iFrameEncode> frame;
    QVL_CHECK(encoder->createNewFrame(frame));
    QVL_CHECK(frame->initialize());
    QVL_CHECK(frame->setPixelFormat(pixelFormat));
    QVL_CHECK(frame->setSize(image.width(), image.height()));
    QVL_CHECK(frame->writeSource(image));
    QVL_CHECK(frame->commit());
    QVL_CHECK(encoder->commit());
}

// Writes the whole container into `stream` from its start: one entry per
// bitmap (square, 1 to 256 px, straight or premultiplied as its format says),
// in order, of `format`. Its failures are reported as this unit's, as they
// always were. Each bitmap is released once written.
void WriteIcon(ImagingFactory& factory, const std::shared_ptr<iFileStream>& stream, std::vector<Bitmap>& bitmaps,
               EntryFormat format) {
    QVL_FUNCTION("qvl::SaveImageAsIcon");
    if (bitmaps.size() > 0xFFFF) QVL_THROW(status::invalidArg);
    IconHeader header;
    header.count = static_cast<std::uint16_t>(bitmaps.size());
    const auto headerBytes = ToBytes(header);
    QVL_CHECK(stream->write(headerBytes.data(), headerBytes.size()));

    // The directory is written twice: first to make room, then with the
    // payloads' offsets and lengths once they are known.
    std::vector<IconEntry> entries;
    for (const Bitmap& image : bitmaps) {
        const std::uint32_t size = image.width();
        if (size == 0 || size > 256 || image.height() != size) QVL_THROW(status::invalidArg);
        IconEntry entry;
        if (size != 256) {
            entry.width = static_cast<std::uint8_t>(size);
            entry.height = static_cast<std::uint8_t>(size);
        }
        entry.planes = 1;
        entry.bitCount = 32;
        const auto bytes = ToBytes(entry);
        QVL_CHECK(stream->write(bytes.data(), bytes.size()));
        entries.push_back(entry);
    }
    if (entries.empty()) return;

    // The PNG images go first, the DIBs after them. GdkPixbuf's loader reads
    // the file front to back as far as the header of its favourite entry
    // (the largest: a PNG at 256); finding it compressed, it falls back to
    // the best DIB but takes that one's pixels from where it stopped
    // reading, so a DIB stored before the PNG comes out as garbage. The
    // directory keeps the order given.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_partition(order.begin(), order.end(),
                          [&](std::size_t i) { return !IsDibEntry(format, bitmaps[i].width()); });
    for (std::size_t n = 0; n < order.size(); ++n) {
        const std::size_t i = order[n];
        std::uint64_t start = 0, end = 0;
        QVL_CHECK(stream->seek(0, SeekOrigin::Current, &start));
        if (IsDibEntry(format, bitmaps[i].width())) {
            const std::vector<std::uint8_t> dib = DibEntryBytes(bitmaps[i]);
            QVL_CHECK(stream->write(dib.data(), dib.size()));
        } else {
            WritePngEntry(factory, stream, bitmaps[i]);
        }
        QVL_CHECK(stream->seek(0, SeekOrigin::Current, &end));
        entries[i].imageOffset = static_cast<std::uint32_t>(start);
        entries[i].bytesInRes = static_cast<std::uint32_t>(end - start);
        // The file ends where the last entry does.
        if (n + 1 == order.size()) QVL_CHECK(stream->setSize(end));
        bitmaps[i] = Bitmap();  // this entry's pixels are done with
    }

    QVL_CHECK(stream->seek(static_cast<std::int64_t>(kIconHeaderBytes), SeekOrigin::Set, nullptr));
    for (const IconEntry& entry : entries) {
        const auto bytes = ToBytes(entry);
        QVL_CHECK(stream->write(bytes.data(), bytes.size()));
    }
}

}  // namespace

std::vector<Bitmap> LoadBitmapFromFile(ImagingFactory& factory, const std::wstring& path,
                                       std::span<const ScaleSize> sizes, const PixelFormat* pixelFormat,
                                       std::int32_t interpolationMode) {
    OpenedFrame opened = OpenFirstFrame(factory, path);
    return ConvertAndScale(factory, opened, sizes, pixelFormat, interpolationMode);
}

Bitmap LoadBitmapFromFile(ImagingFactory& factory, const std::wstring& path, std::uint32_t width,
                          std::uint32_t height, const PixelFormat* pixelFormat,
                          std::int32_t interpolationMode) {
    QVL_FUNCTION("qvl::LoadBitmapFromFile");
    OpenedFrame opened = OpenFirstFrame(factory, path);
    if (width == 0 && height == 0)
        return std::move(ConvertAndScale(factory, opened, {}, pixelFormat, interpolationMode).front());
    if (width == 0 || height == 0) {
        // The zero dimension keeps the source's.
        std::uint32_t w = 0, h = 0;
        QVL_CHECK(opened.frame->getSize(w, h));
        if (width == 0) width = w;
        if (height == 0) height = h;
    }
    const ScaleSize size{width, height};
    return std::move(
        ConvertAndScale(factory, opened, std::span(&size, 1), pixelFormat, interpolationMode).front());
}

std::wstring IconPathFor(const std::wstring& source) {
    std::wstring target = source;
    const auto dot = target.rfind(L'.');
    if (dot != std::wstring::npos) target.erase(dot);
    return target + L".ico";
}

std::vector<std::uint32_t> IconSizesOf(const IconSizeFlags& iconSizeFlags) {
    // The table is ascending, so the sizes are too.
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < kIconSizeFlagCount; ++i)
        if (iconSizeFlags.test(i)) sizes.push_back(kFlaggedIconSizes[i]);
    return sizes;
}

IconRequest RequestOf(const ConversionSettings& settings) {
    IconRequest request;
    request.sizes = IconSizesOf(settings.iconSizeFlags);
    const auto pick = [](const ChoiceGroup& group, std::int32_t value, auto fallback) {
        return group.byValue(value) != nullptr ? static_cast<decltype(fallback)>(value) : fallback;
    };
    request.format = pick(kEntryFormats, settings.entryFormat, request.format);
    request.fit = pick(kFits, settings.fit, request.fit);
    request.interpolationMode = settings.interpolationMode;
    request.orientation = pick(kSourceOrientations, settings.orientation, request.orientation);
    request.colour = pick(kSourceColours, settings.colour, request.colour);
    return request;
}

Bitmap DecodeFrame(ImagingFactory& factory, OpenedFrame& opened) {
    QVL_FUNCTION("qvl::LoadBitmapFromFile");
    PixelFormat own = PixelFormat::Unknown;
    QVL_CHECK(opened.frame->getPixelFormat(own));
    return std::move(ConvertAndScale(factory, opened, {}, &own, 0).front());
}

std::vector<Bitmap> IconEntriesOf(ImagingFactory& factory, OpenedFrame& opened, std::span<const std::uint32_t> sizes,
                                  const IconRequest& request) {
    QVL_FUNCTION("qvl::SaveImageAsIcon");
    const Fit fit = request.fit;
    if (sizes.empty()) return {};
    PixelFormat pixelFormat = PixelFormat::Bgra32;
    std::uint32_t w = 0, h = 0;
    // Only padding needs the source's shape; stretching never asks.
    if (fit != Fit::Stretch) QVL_CHECK(opened.frame->getSize(w, h));
    std::vector<Placement> placements;
    std::vector<ScaleSize> scaleSizes;
    for (std::uint32_t size : sizes) {
        placements.push_back(PlaceInSquare(size, w, h, fit));
        scaleSizes.push_back({placements.back().width, placements.back().height});
    }
    std::vector<Bitmap> bitmaps = ConvertAndScale(factory, opened, scaleSizes, &pixelFormat, request.interpolationMode);
    for (std::size_t i = 0; i < bitmaps.size(); ++i)
        if (bitmaps[i].width() != sizes[i] || bitmaps[i].height() != sizes[i])
            bitmaps[i] = PadToSquare(bitmaps[i], placements[i], sizes[i]);
    return bitmaps;
}

void WriteIconFile(ImagingFactory& factory, const std::wstring& target, std::vector<Bitmap>& entries,
                   EntryFormat format) {
    QVL_FUNCTION("qvl::SaveImageAsIcon");
    // A new file beside the target replaces it only when complete, so a failure
    // never costs an older icon. A failure from here on is the icon's.
    std::shared_ptr<iFileStream> stream;
    QVL_CHECK(factory->createStream(stream));
    IconStep step = IconStep::create;
    std::wstring temporary;
    try {
        QVL_CHECK(stream->initializeTemporaryBeside(target, temporary));
        step = IconStep::write;
        WriteIcon(factory, stream, entries, format);
        if (tDiskWait.notice != nullptr) tDiskWait.notice(tDiskWait.context);
        QVL_CHECK(stream->commit());
        step = IconStep::replace;
        QVL_CHECK(factory->replaceFile(temporary, target));
    } catch (...) {
        if (step != IconStep::create) factory->deleteFile(temporary);
        RethrowAsIconFailure(target, step);
    }
}

void SetDiskWaitNotice(void (*notice)(void* context), void* context) noexcept { tDiskWait = {notice, context}; }

void SaveImageAsIcon(ImagingFactory& factory, const std::wstring& path, const std::wstring& target,
                     const IconRequest& request) {
    QVL_FUNCTION("qvl::SaveImageAsIcon");
    const std::vector<std::uint32_t>& sizes = request.sizes;
    if (sizes.size() > 0xFFFF) QVL_THROW(status::invalidArg);
    for (std::uint32_t size : sizes)
        if (size == 0 || size > 256) QVL_THROW(status::invalidArg);

    // One decoding of the source serves every size. It comes first, so a
    // file is created only once there is something to write.
    std::vector<Bitmap> bitmaps;
    if (!sizes.empty()) {
        OpenedFrame opened = OpenFirstFrame(factory, path, request);
        bitmaps = IconEntriesOf(factory, opened, sizes, request);
    }
    WriteIconFile(factory, target, bitmaps, request.format);
}

void SaveImageAsIcon(ImagingFactory& factory, const std::wstring& path, const IconRequest& request) {
    SaveImageAsIcon(factory, path, IconPathFor(path), request);
}

void SaveImageAsIcon(ImagingFactory& factory, const std::wstring& path, std::span<const std::uint32_t> sizes,
                     std::int32_t interpolationMode) {
    IconRequest request;
    request.sizes.assign(sizes.begin(), sizes.end());
    request.interpolationMode = interpolationMode;
    SaveImageAsIcon(factory, path, request);
}

}  // namespace qvl
