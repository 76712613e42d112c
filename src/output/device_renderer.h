// The device renderer: the system's bitmap, through which every picture passes. A buffer
// of width x height pixels at 1, 4, 8, 16, 24 or 32 bits, rows top to bottom, each row
// padded to a multiple of 4 bytes; a 32-bit pixel is the little-endian value 0x00RRGGBB.
// Buffers of 15 bits or fewer carry a colour table of greys. One recursive lock guards the
// pixels; LockBits/UnlockBits let a caller hold it across its own access.
#pragma once

#include <cstdint>

#include "toolbox/unknown.h"

namespace orbiscape {

// A colour-table entry: blue, green, red, 0.
struct ColorEntry {
  std::uint8_t blue, green, red, reserved;
};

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
};

// A new device renderer: 1 x 1 pixel at 1 bit, no pixels until CreateBuffer.
HRESULT CreateDeviceRenderer(IDeviceRenderer** out);

}  // namespace orbiscape
