#pragma once
// Image loading and the icon file writer, over the imaging interface.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/conversionsettings.h"
#include "engine/icon.h"
#include "engine/iconfailure.h"
#include "engine/imaging/imaging.h"
#include "engine/resample.h"

namespace qvl {

// The first frame of `path` scaled to width x height with `interpolationMode`
// and converted to `*pixelFormat`. A zero width or height keeps the source's;
// both zero skips scaling. Throws the failure exception on any failure.
Bitmap LoadBitmapFromFile(ImagingFactory& factory, const std::wstring& path, std::uint32_t width,
                          std::uint32_t height, const PixelFormat* pixelFormat,
                          std::int32_t interpolationMode);

// The same for several sizes at once, from one decoding of the file.
std::vector<Bitmap> LoadBitmapFromFile(ImagingFactory& factory, const std::wstring& path,
                                       std::span<const ScaleSize> sizes, const PixelFormat* pixelFormat,
                                       std::int32_t interpolationMode);

// The icon file for `source`: everything from the last "." replaced by ".ico".
std::wstring IconPathFor(const std::wstring& source);

// The square sizes the flags select (kFlaggedIconSizes), ascending.
std::vector<std::uint32_t> IconSizesOf(const IconSizeFlags& iconSizeFlags);

// The icon the settings describe: the sizes their flags select and their
// choices, a value outside a table taken as its default (the mode is kept
// as it is: the scaler refuses a bad one).
IconRequest RequestOf(const ConversionSettings& settings);

// Writes the icon file beside `path` that `request` describes. The new file
// replaces an older icon only once it is complete; on failure the older icon
// stays as it was and nothing is left behind.
void SaveImageAsIcon(ImagingFactory& factory, const std::wstring& path, const IconRequest& request);

// The same, written to `target` instead of beside the source.
void SaveImageAsIcon(ImagingFactory& factory, const std::wstring& path, const std::wstring& target,
                     const IconRequest& request);

// The same with the other choices at their defaults: PNG entries, stretched,
// one for each of `sizes` (square, 1 to 256), in the order given.
void SaveImageAsIcon(ImagingFactory& factory, const std::wstring& path, std::span<const std::uint32_t> sizes,
                     std::int32_t interpolationMode);

// The steps of SaveImageAsIcon, for writers that assemble one icon from
// several sources (combine.h).

// A source's first frame, opened: its size is known, its pixels not yet read.
struct OpenedFrame {
    std::shared_ptr<iBitmapDecoder> decoder;
    std::shared_ptr<iBitmapSource> frame;
};
// As stored.
OpenedFrame OpenFirstFrame(ImagingFactory& factory, const std::wstring& path);
// As it is shown: turned upright and made sRGB as `request` says (its size
// is the upright one).
OpenedFrame OpenFirstFrame(ImagingFactory& factory, const std::wstring& path, const IconRequest& request);

// The frame's pixels as decoded, in the frame's own format, unscaled.
Bitmap DecodeFrame(ImagingFactory& factory, OpenedFrame& opened);

// One square entry per size (1 to 256) from the frame, each filled and
// scaled as `request` says (its sizes are not looked at), in one pass over
// its rows; the frame is used up.
std::vector<Bitmap> IconEntriesOf(ImagingFactory& factory, OpenedFrame& opened, std::span<const std::uint32_t> sizes,
                                  const IconRequest& request);

// Told, on the thread that writes an icon, when all that is left of it is
// waiting for the disk (the flush, the rename, the folder's flush): a pool
// that keeps one file a core busy may start another meanwhile. Set for this
// thread until set again; none by default.
void SetDiskWaitNotice(void (*notice)(void* context), void* context) noexcept;

// Writes `entries` (square, either pixel format) as the icon file `target`:
// a temporary file beside it, flushed, then renamed over it. On failure the
// temporary file is removed and an older icon stays as it was; a failure
// message is thrown as an IconWriteFailure.
void WriteIconFile(ImagingFactory& factory, const std::wstring& target, std::vector<Bitmap>& entries,
                   EntryFormat format);

}  // namespace qvl
