// The device renderer: the system's bitmap, through which every picture passes. A buffer
// of width x height pixels at 1, 4, 8, 16, 24 or 32 bits, rows top to bottom, each row
// padded to a multiple of 4 bytes; a 32-bit pixel is the little-endian value 0x00RRGGBB.
// Buffers of 15 bits or fewer carry a colour table of greys. One recursive lock guards the
// pixels; LockBits/UnlockBits let a caller hold it across its own access.
#pragma once

#include <cstdint>

#include "output/image.h"
#include "toolbox/unknown.h"

namespace orbiscape {

// A rectangle: left, top inclusive; right, bottom exclusive.
struct DeviceRect {
  std::int32_t left, top, right, bottom;
};

// The kinds of image source the drawing operations take.
enum ImageSourceKind : std::int32_t {
  kSourceDevice = 0,    // an IDeviceRenderer*: a snapshot of its pixels is taken under its lock
  kSourceFile = 1,      // a const char* path (UTF-8): the picture is loaded from the file
  kSourceImage = 2,     // a const Image* of the caller's, used and left to the caller
  kSourceContext = 3,   // a device context: there are none here, so always -2114
  kSourceView = 4,      // a const ImageView* read in place: its pixels must not change meanwhile
  kSourceMaker = 255,   // the maker function is called with the source and makes the Image
};

class IDeviceRenderer;

// Makes the picture for a kind 255 source; 0 or a result code.
using ImageMaker = HRESULT (*)(const void* source, Image* image);

class IDeviceRenderer : public IUnknown {
 public:
  static constexpr GUID kIid{0x4D3EA45E, 0xA843, 0x4893, {0xBE, 0x48, 0xB5, 0x17, 0x2E, 0x90, 0xD6, 0x3A}};

  // Replaces the bitmap by a new zero-filled one; -50 for a size below 1 or an unknown
  // depth, -108 when memory cannot be had (the old bitmap is kept on failure).
  virtual HRESULT CreateBuffer(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel) = 0;
  // Sets every pixel to `value` (see the depths below); 0 and nothing done without pixels,
  // -2114 for a depth other than 8, 16, 24 or 32.
  virtual HRESULT Fill(std::uint32_t value) = 0;
  // Takes the lock and returns the pixels (null when there are none).
  virtual std::uint8_t* LockBits() = 0;
  virtual void UnlockBits() = 0;
  // The pixels without the lock.
  virtual std::uint8_t* GetBits() = 0;
  virtual std::int32_t GetWidth() = 0;
  virtual std::int32_t GetHeight() = 0;
  virtual std::uint16_t GetBitsPerPixel() = 0;
  // width x bits / 8, not rounded up to whole 4-byte units.
  virtual std::int32_t GetRowBytes() = 0;
  virtual std::int32_t GetBufferSize() = 0;
  // The bytes from one row to the next in memory (GetRowBytes rounded up to 4 bytes).
  virtual std::int32_t GetStride() = 0;
  // The colour table (2^bits entries for 15 bits or fewer, else none).
  virtual const ColorEntry* GetColorTable(std::int32_t* count) = 0;

  // Replaces the bitmap by one of the picture's size and depth (8 bits with its colour
  // table, 24, or 32 with premultiplied alpha) holding the picture. -50 for a null path,
  // -43 for a missing file, -2114 for an unknown format, -108 for a corrupt picture.
  virtual HRESULT LoadImageFile(const char* path) = 0;
  // Writes the bitmap with the encoder of `mime_type` ("image/jpeg", "image/png",
  // "image/bmp"); -50 for a null argument, -2114 without an encoder (no file written).
  // The file appears complete or not at all.
  virtual HRESULT SaveImageFile(const char* path, const char* mime_type) = 0;
  // Copies the top-left width x height pixels to (x, y) of `target` (plain copy); a width or
  // height of 0 copies nothing. -50 for a null target or a negative size.
  virtual HRESULT BlitTo(IDeviceRenderer* target, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t height) = 0;
  // Draws the part (source_x, source_y, source_width, source_height) of the source at its
  // own size with its top-left corner at (x, y); a part width or height of 0 means the
  // picture's. Every drawing operation: -50 for a null source or a kind 255 source without
  // maker, -2114 for another kind or a destination of fewer than 16 bits per pixel.
  virtual HRESULT DrawImagePart(const void* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                                std::int32_t source_x, std::int32_t source_y, std::int32_t source_width,
                                std::int32_t source_height, ImageMaker maker) = 0;
  // DrawImage into the rectangle.
  virtual HRESULT DrawImageInRect(const void* source, std::int32_t kind, const DeviceRect& rect,
                                  ImageMaker maker) = 0;
  // DrawImage at (x, y) at the picture's own size.
  virtual HRESULT DrawImageAt(const void* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                              ImageMaker maker) = 0;
  // Draws the whole picture scaled (bilinear) into (x, y, width, height); a width or height
  // of 0 means the picture's own. Alpha is blended over what the device holds.
  virtual HRESULT DrawImage(const void* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                            std::int32_t width, std::int32_t height, ImageMaker maker) = 0;
  // Rearranges a picture of the virtual desktop `desktop` (left and top <= 0, the device's
  // pixel (0, 0) at the desktop point (left, top)) so that tiling from the primary
  // monitor's corner shows every monitor its own part: pixel (x, y) moves to
  // ((x + left) mod W, (y + top) mod H). -50 for a rectangle that is not of that form.
  virtual HRESULT WrapForTiling(const DeviceRect& desktop) = 0;
};

// A new device renderer: 1 x 1 pixel at 1 bit, no pixels until CreateBuffer.
HRESULT CreateDeviceRenderer(IDeviceRenderer** out);

// Background placements (the `MapBackgroundStyle` menu values minus 3).
enum BackgroundPlacement : std::int32_t {
  kPlaceCentre = 0,
  kPlaceTile = 1,
  kPlaceStretch = 2,
  kPlaceStretchKeepingProportions = 3,
};

// Draws the picture file `path` into `device` over what it holds, by `placement` (any
// other value draws nothing and answers 0). With a `reference` rectangle (a preview), the
// picture is first scaled as the device is to the reference. -50 for a null path or
// device, -43 for a path that is missing or a folder, else the loading or drawing result.
HRESULT PlaceBackgroundPicture(const char* path, IDeviceRenderer* device, const DeviceRect* reference,
                               std::int32_t placement);

}  // namespace orbiscape
