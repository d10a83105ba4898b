#pragma once
// Icon entries as PNG datastreams of our own making, on every platform:
// libdeflate over rows filtered as libpng would filter them.

#include "engine/imaging/imaging.h"

namespace qvl {

// The entries larger than this (either side) are ours; the smaller ones,
// those of a default icon, the platform's encoder writes, as it always did.
inline constexpr std::uint32_t kPlatformEntryLargest = 32;
// The level ours are deflated at: 1.6 to 2.4 times as fast as zlib's level
// 4 through libpng, and smaller on real photos and icon art
// (bench/bench_png_entries.cpp).
inline constexpr int kEntryDeflateLevel = 6;

// `bitmap` (Pbgra32 or Bgra32) as one 8-bit RGBA PNG with straight alpha,
// unpremultiplied with StraightRow, into `stream` in one write: each row's
// filter chosen by the smallest sum of its bytes read as signed (or
// `onlyFilter`, 0-4, on every row), the image deflated whole by libdeflate at
// its `level` (1-12) into one IDAT chunk.
HRESULT EncodePngDeflated(iStream& stream, const Bitmap& bitmap, int level, int onlyFilter = -1);

}  // namespace qvl
