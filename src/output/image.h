// Decoded pictures, the image file codecs (JPEG, PNG, BMP) and the graphics status table.
// Every reader of outside bytes here refuses absurd sizes and corrupt or truncated data
// with a result code; a picture is never half-decoded into its caller's hands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/result.h"

namespace orbiscape {

// A colour-table entry: blue, green, red, 0.
struct ColorEntry {
  std::uint8_t blue, green, red, reserved;
};

// The status values of the graphics layer, numbered as the system has always numbered them.
enum class GraphicsStatus : int {
  kOk = 0,
  kGenericError = 1,
  kInvalidParameter = 2,
  kOutOfMemory = 3,
  kObjectBusy = 4,
  kInsufficientBuffer = 5,
  kNotImplemented = 6,
  kWin32Error = 7,
  kWrongState = 8,
  kAborted = 9,
  kFileNotFound = 10,
  kValueOverflow = 11,
  kAccessDenied = 12,
  kUnknownImageFormat = 13,
  kFontFamilyNotFound = 14,
  kFontStyleNotFound = 15,
  kNotTrueTypeFont = 16,
  kUnsupportedVersion = 17,
  kNotInitialized = 18,
  kPropertyNotFound = 19,
  kPropertyNotSupported = 20,
};

// The one table from a graphics status to a result code; kWin32Error gives `system_error`
// (the errno of the failed call).
HRESULT ResultFromGraphicsStatus(int status, int system_error = 0);

// The largest picture the codecs accept: each side and the pixel count.
inline constexpr std::int32_t kMaxImageSide = 32767;
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 28;
// The largest image file read into memory.
inline constexpr std::int64_t kMaxImageFileBytes = std::int64_t{1} << 30;

// Pixels of any depth the device renderer holds, as a read-only view: rows top to bottom,
// `stride` bytes apart; 32 bits are B, G, R, X/A; 24 bits B, G, R; 16 bits X1R5G5B5;
// 1, 4 and 8 bits index `colors`.
struct ImageView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits_per_pixel = 0;
  std::int32_t stride = 0;
  const std::uint8_t* pixels = nullptr;
  const ColorEntry* colors = nullptr;
  std::int32_t color_count = 0;
  bool has_alpha = false;  // 32 bits: the fourth byte is a premultiplied alpha
};

// A decoded picture: 8 bits (indexes into `palette`), 24 bits (B, G, R) or 32 bits
// (B, G, R, A with premultiplied alpha); rows padded to 4 bytes.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits_per_pixel = 0;
  std::int32_t stride = 0;
  bool has_alpha = false;
  std::vector<std::uint8_t> pixels;
  std::vector<ColorEntry> palette;

  ImageView View() const {
    return {width, height, bits_per_pixel, stride, pixels.data(), palette.data(),
            static_cast<std::int32_t>(palette.size()), has_alpha};
  }
};

// Bytes from row to row for `width` pixels of `bits`, padded to 4 bytes.
constexpr std::int64_t PaddedStride(std::int64_t width, std::int64_t bits) { return (width * bits + 31) / 32 * 4; }

// A failure of the toolbox's file reading or replacement (a system error, or kErrParam) as
// the picture files report it: -43 when the file or its folder is missing or the path is a
// folder, -5000 when access is denied, -108 when the file is too large or memory cannot be
// had, else the system error itself.
HRESULT ResultFromFileError(HRESULT file_result);

// Decodes a JPEG, PNG or BMP picture held in memory. -2114 for another format, -108 for a
// corrupt, truncated or oversized picture; `image` is untouched on failure.
HRESULT DecodeImage(const std::uint8_t* data, std::size_t size, Image* image);
// Reads the file (at most kMaxImageFileBytes, failures as ResultFromFileError), then
// DecodeImage.
HRESULT LoadImage(const char* path, Image* image);

// The size of a JPEG picture from its header; false when it is no readable JPEG.
bool JpegSize(const std::uint8_t* data, std::size_t size, std::int32_t* width, std::int32_t* height);
// Decodes a colour or grey JPEG of exactly width x height pixels as 24-bit B, G, R rows
// `pitch` bytes apart, straight into `destination`. -2114 when the size differs, -108
// for corrupt or truncated data (what was decoded may have been written).
HRESULT DecodeJpegInto(const std::uint8_t* data, std::size_t size, std::int32_t width, std::int32_t height,
                       std::uint8_t* destination, std::size_t pitch);

// The MIME types the encoders answer to.
inline constexpr const char* kMimeJpeg = "image/jpeg";
inline constexpr const char* kMimePng = "image/png";
inline constexpr const char* kMimeBmp = "image/bmp";
// True when an encoder has exactly this MIME type.
bool HasEncoder(const char* mime_type);

// Encodes the pixels with the encoder of `mime_type` (JPEG at its default quality 75,
// PNG, BMP at the view's own depth). -2114 without an encoder, -50 for an empty view.
HRESULT EncodeImage(const ImageView& view, const char* mime_type, std::vector<std::uint8_t>* out);
// EncodeImage, then ReplaceFile with a temporary name that ends in the same extension, so
// that no partial file is ever left at `path`. Mode 0644; failures as ResultFromFileError.
HRESULT SaveImage(const ImageView& view, const char* path, const char* mime_type);

// One row of any depth as 32-bit B, G, R, 0xFF pixels (`out` holds width x 4 bytes).
void ExpandRow(const ImageView& view, std::int32_t y, std::uint8_t* out);

}  // namespace orbiscape
