/*
 * Turns cloud JPEG bytes into a grey image and copies that image into an 8-bit render surface with
 * a wrap-around margin. DecodeCloudImage checks the end marker and the header size limits before
 * allocating, and decodes strictly; ReadCloudImage and BuildCloudRaster chain file reading,
 * decoding and filling.
 */
#include "clouds/cloud_raster.h"

#include <turbojpeg.h>

#include <cstring>
#include <new>

#include "toolbox/files.h"

namespace orbiscape {

bool IsCompleteJpeg(const std::uint8_t* bytes, std::size_t length) {
  // Checks for the JPEG end-of-image marker in the last two bytes; it needs at least three bytes,
  // and null gives false.
  return bytes != nullptr && length > 2 && bytes[length - 2] == 0xFF && bytes[length - 1] == 0xD9;
}

HRESULT DecodeCloudImage(const std::uint8_t* bytes, std::size_t length, CloudImage* out) {
  if (bytes == nullptr || out == nullptr) return kErrParam;
  *out = CloudImage();
  // The library takes the length as unsigned long, hence the cap at 32 bits.
  if (!IsCompleteJpeg(bytes, length) || length > 0xFFFFFFFFu) return kErrNoMemory;
  tjhandle tj = tjInitDecompress();
  if (tj == nullptr) return kErrNoMemory;
  HRESULT hr = S_OK;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // Only the header is read first, so that oversized images are refused before any pixel memory is
  // allocated.
  if (tjDecompressHeader3(tj, bytes, static_cast<unsigned long>(length), &width, &height, &subsampling,
                          &colorspace) != 0) {
    hr = kErrNoMemory;
  } else if (width < 1 || height < 1 || width > kMaxCloudImageSide || height > kMaxCloudImageSide ||
             std::int64_t{width} * height > kMaxCloudImagePixels) {
    hr = kErrUnsupported;
  } else {
    try {
      // One byte per grey pixel, so the row pitch passed below is the width.
      out->grey.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
      hr = kErrNoMemory;
    }
    // Strict: a warning (a premature end of the data, corrupt data) is a refusal too, so
    // that a damaged download never passes for a picture.
    if (hr == S_OK && tjDecompress2(tj, bytes, static_cast<unsigned long>(length), out->grey.data(), width,
                                    width, height, TJPF_GRAY, TJFLAG_STOPONWARNING) != 0) {
      hr = kErrNoMemory;
    }
  }
  // Released on every path, success or failure.
  tjDestroy(tj);
  if (hr != S_OK) {
    *out = CloudImage();
    return hr;
  }
  out->width = width;
  out->height = height;
  return S_OK;
}

HRESULT FillCloudRaster(const CloudImage& image, IDeviceRenderer* surface) {
  if (surface == nullptr || image.width < 1 || image.height < 1 ||
      image.grey.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
    return kErrParam;
  // Four extra pixels in each direction for the seam below.
  HRESULT hr = surface->CreateBuffer(image.width + 4, image.height + 4, 8);
  if (hr != S_OK) return hr;
  std::uint8_t* bits = surface->LockBits();
  if (bits == nullptr) {
    // Unlocked even when no pixels came back, so the surface is not left locked.
    surface->UnlockBits();
    return kErrGraphics;
  }
  const std::size_t stride = static_cast<std::size_t>(surface->GetStride());
  const std::size_t row_bytes = static_cast<std::size_t>(surface->GetRowBytes());  // width + 4
  const std::size_t rows = static_cast<std::size_t>(surface->GetHeight());         // height + 4
  for (int y = 0; y < image.height; ++y)
    std::memcpy(bits + stride * y, image.grey.data() + static_cast<std::size_t>(image.width) * y,
                static_cast<std::size_t>(image.width));
  // The seam. Rows are addressed by the stride (rows are padded to 4 bytes), the patched
  // bytes are the last 4 of each row's pixels.
  std::memcpy(bits + stride * (rows - 1), bits + stride * (rows - 2), row_bytes);
  // Each row's first four pixels are repeated in its last four; for width 2048 (row_bytes 2052),
  // bytes 2048 to 2051 receive bytes 0 to 3.
  for (std::size_t y = 0; y < rows; ++y) std::memcpy(bits + stride * y + row_bytes - 4, bits + stride * y, 4);
  surface->UnlockBits();
  return S_OK;
}

HRESULT ReadCloudImage(const std::string& path, CloudImage* out) {
  if (out == nullptr) return kErrParam;
  *out = CloudImage();
  std::vector<std::uint8_t> bytes;
  // Reads at most kMaxCloudFileBytes.
  if (HRESULT hr = ReadFile(path, kMaxCloudFileBytes, &bytes); hr != S_OK) return hr;
  return DecodeCloudImage(bytes.data(), bytes.size(), out);
}

HRESULT BuildCloudRaster(const std::string& path, IDeviceRenderer* surface) {
  if (surface == nullptr) return kErrParam;
  CloudImage image;
  if (HRESULT hr = ReadCloudImage(path, &image); hr != S_OK) return hr;
  return FillCloudRaster(image, surface);
}

}  // namespace orbiscape
