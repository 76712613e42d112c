// The cloud raster: the cloud JPEG as 8-bit grey (0 clear, 255 densest) in a surface four
// pixels wider and taller than the image, with a seam column so that a reader can
// interpolate across the image's left-right edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/device_renderer.h"
#include "toolbox/result.h"

namespace orbiscape {

// Bounds on a cloud image: the published ones are 2048 x 1024 to 8192 x 4096.
inline constexpr int kMaxCloudImageSide = 16384;
inline constexpr std::int64_t kMaxCloudImagePixels = std::int64_t{8192} * 8192;
// The largest cloud image file read: far above the published images (a few megabytes), far
// below what a damaged or planted file could make the reader hold.
inline constexpr std::size_t kMaxCloudFileBytes = std::size_t{64} << 20;

// The decoded image, one byte per pixel, rows `width` bytes apart.
struct CloudImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> grey;
};

// Whether `bytes` can be a complete JPEG file: longer than 2 bytes and ending with FF D9.
bool IsCompleteJpeg(const std::uint8_t* bytes, std::size_t length);

// Decodes a JPEG into grey. 0; -50 for a missing argument; -108 for data that is not a
// complete, decodable JPEG (see IsCompleteJpeg; corrupt, CMYK, no memory); -2114 for a width or height below 1
// or above the bounds above.
HRESULT DecodeCloudImage(const std::uint8_t* bytes, std::size_t length, CloudImage* out);

// Gives `surface` a new 8-bit buffer 4 pixels larger each way, the image at its top-left
// corner, then the seam: the last row becomes a copy of the row above it, and in every row
// the last 4 bytes become copies of its first 4. Surface errors pass through (the old buffer
// is kept when the new one cannot be made); -50 for a missing argument or an empty image.
HRESULT FillCloudRaster(const CloudImage& image, IDeviceRenderer* surface);

// Reads the JPEG file at `path` (refused unread, EFBIG, when larger than kMaxCloudFileBytes)
// and decodes it: the file's system error (ENOENT when there is none), else as
// DecodeCloudImage.
HRESULT ReadCloudImage(const std::string& path, CloudImage* out);

// Reads the JPEG file at `path` and fills `surface` from it: as ReadCloudImage, then as
// FillCloudRaster.
HRESULT BuildCloudRaster(const std::string& path, IDeviceRenderer* surface);

}  // namespace orbiscape
