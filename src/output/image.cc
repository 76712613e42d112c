/*
 * Reads JPEG, PNG and uncompressed BMP bytes into an Image, writes an ImageView back out as JPEG,
 * PNG or BMP, and reports every failure as an HRESULT through one status table. DecodeImage looks
 * at the leading bytes and hands off to a decoder for that format. Each decoder checks the size
 * with AcceptableSize, sizes its rows with Allocate, and fills a local Image that is moved into
 * the caller's only on success. On output, EncodeImage checks the view and MIME type. The JPEG and
 * PNG encoders first bring every depth to B, G, R rows through BgrxRows and ExpandRow, while the
 * BMP encoder copies rows at their own depth. LoadImage and SaveImage wrap this around the
 * toolbox's file reading and replacement, and library handles sit in small owner structs that free
 * them on every return.
 */
#include "output/image.h"

#include <libdeflate.h>
#include <png.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "toolbox/files.h"

namespace orbiscape {
namespace {

// Maps a status to its result code through the same table the public ResultFromGraphicsStatus
// uses, with no system error.
HRESULT Status(GraphicsStatus s) { return ResultFromGraphicsStatus(static_cast<int>(s)); }
const HRESULT kCorrupt = Status(GraphicsStatus::kOutOfMemory);         // -108, as the system always did
const HRESULT kUnknownFormat = Status(GraphicsStatus::kUnknownImageFormat);  // -2114

// The sides are 64-bit so the product cannot overflow. For example, 32767 x 32767 passes each side
// test but is 1,073,676,289 pixels, over the 2^28 limit, so it is refused.
bool AcceptableSize(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// Allocates the pixels of `image` for its width, height and depth; false without memory.
bool Allocate(Image* image) {
  // The stride is stored first so decoders write rows at the padded pitch. For example, 10 pixels
  // at 24 bits give (240 + 31) / 32 * 4 = 32 bytes.
  image->stride = static_cast<std::int32_t>(PaddedStride(image->width, image->bits_per_pixel));
  try {
    // The product is taken in size_t so a large stride times height does not wrap in 32 bits; the
    // pixels start zeroed.
    image->pixels.assign(static_cast<std::size_t>(image->stride) * image->height, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Each index maps to the grey of the same value, so 8-bit grey pixels read as palette indexes like
// any indexed picture.
std::vector<ColorEntry> GreyRamp() {
  std::vector<ColorEntry> p(256);
  for (int i = 0; i < 256; ++i) p[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
  return p;
}

// ---- JPEG -------------------------------------------------------------------------------

struct TjHandle {
  // Owns a TurboJPEG handle and destroys it when the holder leaves scope, so every early return in
  // the JPEG paths releases it.
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

// Truncated data ends the decode with an error instead of a grey remainder; progressive
// files with absurd scan counts are refused.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// Subsampling is read and dropped. Sizes above 32 bits are refused because the library takes the
// length as unsigned long, which may be 32 bits wide, and callers later cast the same size.
bool JpegHeader(tjhandle h, const std::uint8_t* data, std::size_t size, int* w, int* h_out, int* colorspace) {
  if (size > 0xFFFFFFFFu) return false;
  int subsamp = 0;
  return tjDecompressHeader3(h, data, static_cast<unsigned long>(size), w, h_out, &subsamp, colorspace) == 0;
}

HRESULT DecodeJpeg(const std::uint8_t* data, std::size_t size, Image* out) {
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Status(GraphicsStatus::kOutOfMemory);
  int w = 0, h = 0, cs = 0;
  // An unreadable header and a refused size give the same kCorrupt to the caller.
  if (!JpegHeader(tj.h, data, size, &w, &h, &cs)) return kCorrupt;
  if (!AcceptableSize(w, h)) return kCorrupt;
  Image image;
  image.width = w;
  image.height = h;
  // Grey stays one byte a pixel with the grey-ramp palette, and CMYK or YCCK decode to four bytes.
  // Every other colour space is requested as 24-bit B, G, R.
  const bool grey = cs == TJCS_GRAY;
  const bool cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;
  // CMYK pictures are decoded as four bytes a pixel and turned into B, G, R in place.
  image.bits_per_pixel = grey ? 8 : cmyk ? 32 : 24;
  if (!Allocate(&image)) return Status(GraphicsStatus::kOutOfMemory);
  // Decodes straight into the padded rows, with the image stride as pitch. With stop-on-warning, a
  // truncated file fails here and the partly filled local image is dropped.
  if (tjDecompress2(tj.h, data, static_cast<unsigned long>(size), image.pixels.data(), w, image.stride, h,
                    grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_BGR, kDecodeFlags) != 0)
    return kCorrupt;
  if (grey) image.palette = GreyRamp();
  if (cmyk) {
    // The values are stored inverted (as Adobe writes them): R = C K / 255, and so on.
    for (std::uint8_t* p = image.pixels.data(); p < image.pixels.data() + image.pixels.size(); p += 4) {
      // At 32 bits the stride equals width x 4, so walking the whole buffer in steps of 4 touches
      // only pixels. Example: c = 255 and k = 255 give red (65025 + 127) / 255 = 255, while k = 0
      // gives black whatever c is; the +127 rounds to nearest.
      const unsigned c = p[0], m = p[1], y = p[2], k = p[3];
      p[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
      p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
      p[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
      // has_alpha stays false, so the fourth byte is simply made opaque.
      p[3] = 0xFF;
    }
  }
  *out = std::move(image);
  return S_OK;
}

// ---- PNG --------------------------------------------------------------------------------

HRESULT DecodePng(const std::uint8_t* data, std::size_t size, Image* out) {
  // The simplified libpng API expects a zeroed struct with only its version set before the read
  // begins.
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // The struct holds library memory only once this succeeds, which is why the free guard is built
  // after it.
  if (!png_image_begin_read_from_memory(&png, data, size)) return kCorrupt;
  struct Free {
    png_image* p;
    ~Free() { png_image_free(p); }
  } free_png{&png};
  // The 32-bit unsigned sides widen to int64 here, so no value wraps before the check.
  if (!AcceptableSize(png.width, png.height)) return kCorrupt;
  Image image;
  image.width = static_cast<std::int32_t>(png.width);
  image.height = static_cast<std::int32_t>(png.height);
  // The output format is picked from the file's own: any alpha gives BGRA, colour or palette gives
  // BGR, and the rest gives one grey byte. libpng converts to the picked format during
  // finish_read.
  if (png.format & PNG_FORMAT_FLAG_ALPHA) {
    png.format = PNG_FORMAT_BGRA;
    image.bits_per_pixel = 32;
    image.has_alpha = true;
  } else if (png.format & (PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_COLORMAP)) {
    png.format = PNG_FORMAT_BGR;
    image.bits_per_pixel = 24;
  } else {
    png.format = PNG_FORMAT_GRAY;
    image.bits_per_pixel = 8;
    image.palette = GreyRamp();
  }
  if (!Allocate(&image)) return Status(GraphicsStatus::kOutOfMemory);
  // A positive row stride makes libpng write the first row first, matching the Image's top-down
  // rows. Corrupt or truncated data fails here.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), image.stride, nullptr)) return kCorrupt;
  if (image.has_alpha) {
    // Premultiply, as drawing with alpha expects.
    for (std::int32_t y = 0; y < image.height; ++y) {
      std::uint8_t* p = &image.pixels[static_cast<std::size_t>(y) * image.stride];
      for (std::int32_t x = 0; x < image.width; ++x, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        // Example: a channel of 200 at a = 128 becomes (25600 + 127) / 255 = 100. Opaque pixels
        // are skipped because the formula would leave them unchanged.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
      }
    }
  }
  *out = std::move(image);
  return S_OK;
}

// ---- BMP --------------------------------------------------------------------------------

std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
// Little-endian 16-bit read. U32 above widens its top byte before shifting by 24 so the shift
// stays clear of int's sign bit.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Writes the low byte first, as BMP stores its integers.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Uncompressed BMP files of 1, 4, 8, 24 and 32 bits (32 bits read as opaque).
HRESULT DecodeBmp(const std::uint8_t* data, std::size_t size, Image* out) {
  // 54 bytes are the 14-byte file header plus the smallest accepted info header of 40, so every
  // fixed field read below lies inside the data.
  if (size < 54) return kCorrupt;
  // Standard BMP field offsets: pixel data offset at 10, info header size at 14, width at 18,
  // height at 22, bit count at 28, compression at 30 and colours used at 46.
  const std::uint32_t offset = U32(data + 10);
  const std::uint32_t header = U32(data + 14);
  // The sum is taken in 64 bits so a huge header size cannot wrap past the check.
  if (header < 40 || 14 + std::uint64_t{header} > size) return kCorrupt;
  const std::int32_t w = static_cast<std::int32_t>(U32(data + 18));
  const std::int32_t raw_h = static_cast<std::int32_t>(U32(data + 22));
  const int bits = U16(data + 28);
  const std::uint32_t compression = U32(data + 30);
  std::uint32_t colors = U32(data + 46);
  // A negative height marks top-down rows. Negating in 64 bits keeps INT32_MIN from overflowing.
  const bool top_down = raw_h < 0;
  const std::int64_t h = top_down ? -std::int64_t{raw_h} : raw_h;
  if (!AcceptableSize(w, h)) return kCorrupt;
  // Compression 3 is accepted only at 32 bits. Its masks are not read, and the bytes are taken as
  // B, G, R, X.
  const bool bitfields32 = compression == 3 && bits == 32;
  if ((compression != 0 && !bitfields32) || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    return kUnknownFormat;
  const std::int64_t src_stride = PaddedStride(w, bits);
  // The pixel bytes are compared against size - offset only after offset <= size, so nothing
  // wraps. For example, 10 x 10 at 24 bits needs 10 rows of 32 bytes after the offset.
  if (offset > size || static_cast<std::uint64_t>(src_stride) * h > size - offset) return kCorrupt;
  Image image;
  image.width = w;
  image.height = static_cast<std::int32_t>(h);
  // Depths of 8 bits or fewer are unpacked to one index byte a pixel.
  image.bits_per_pixel = bits <= 8 ? 8 : bits == 24 ? 24 : 32;
  if (bits <= 8) {
    const std::uint32_t max = 1u << bits;
    // A colours-used count of 0 or above 2^bits means the full table; for example, 4 bits with 0
    // gives 16 entries.
    if (colors == 0 || colors > max) colors = max;
    const std::uint64_t table = 14 + std::uint64_t{header};
    // The table of 4-byte entries must end at or before the pixel data.
    if (table + 4ull * colors > offset) return kCorrupt;
    // Padded to 256 zero entries so an 8-bit index past the file's count reads black instead of
    // running off the palette.
    image.palette.resize(256, ColorEntry{0, 0, 0, 0});
    for (std::uint32_t i = 0; i < colors; ++i) {
      const std::uint8_t* e = data + table + 4 * i;
      image.palette[i] = {e[0], e[1], e[2], 0};
    }
  }
  if (!Allocate(&image)) return Status(GraphicsStatus::kOutOfMemory);
  for (std::int64_t y = 0; y < h; ++y) {
    // Top-down files give row y directly. Bottom-up files store the last row first, so the row is
    // counted from the end.
    const std::uint8_t* src = data + offset + src_stride * (top_down ? y : h - 1 - y);
    std::uint8_t* dst = &image.pixels[static_cast<std::size_t>(y) * image.stride];
    if (bits >= 8) {
      // Copies exactly w pixels; the padding bytes of the output row stay zero.
      std::memcpy(dst, src, static_cast<std::size_t>(w) * bits / 8);
      // The fourth byte is made opaque, since has_alpha stays false for BMP.
      if (bits == 32)
        for (std::int32_t x = 0; x < w; ++x) dst[4 * x + 3] = 0xFF;
    } else {
      const int per_byte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (std::int32_t x = 0; x < w; ++x) {
        // The leftmost pixel sits in the high bits. With 4 bits, x = 0 shifts by 4 and x = 3 takes
        // the low nibble of byte 1. With 1 bit, x = 0 shifts by 7.
        const int shift = 8 - bits * (x % per_byte + 1);
        dst[x] = static_cast<std::uint8_t>((src[x / per_byte] >> shift) & mask);
      }
    }
  }
  *out = std::move(image);
  return S_OK;
}

// ---- Encoders ---------------------------------------------------------------------------

// The view's rows as B, G, R, X pixels: the view itself for 32 bits, else expanded here.
struct BgrxRows {
  // Holds the expanded rows for depths other than 24 and 32; it stays empty otherwise.
  std::vector<std::uint8_t> storage;
  // For 24 and 32 bits this points into the view, so the view's pixels must outlive this object.
  const std::uint8_t* pixels;
  std::size_t stride;
  bool packed24;  // rows are B, G, R (the view's own 24-bit rows)

  // Depths of 24 and 32 bits are borrowed as they are. Every other depth is expanded row by row
  // through ExpandRow into width x 4 bytes, so palette and 16-bit pixels reach the encoders as
  // opaque B, G, R, X.
  explicit BgrxRows(const ImageView& v) {
    if (v.bits_per_pixel == 32 || v.bits_per_pixel == 24) {
      pixels = v.pixels;
      stride = static_cast<std::size_t>(v.stride);
      packed24 = v.bits_per_pixel == 24;
      return;
    }
    stride = static_cast<std::size_t>(v.width) * 4;
    storage.resize(stride * v.height);
    for (std::int32_t y = 0; y < v.height; ++y) ExpandRow(v, y, &storage[y * stride]);
    pixels = storage.data();
    packed24 = false;
  }
};

HRESULT EncodeJpeg(const ImageView& v, std::vector<std::uint8_t>* out) {
  BgrxRows rows(v);
  TjHandle tj(tjInitCompress());
  if (!tj.h) return Status(GraphicsStatus::kOutOfMemory);
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // Uses 4:2:0 chroma subsampling at quality 75 with no flags, and the library allocates the
  // output buffer itself.
  const int rc = tjCompress2(tj.h, rows.pixels, v.width, static_cast<int>(rows.stride), v.height,
                             rows.packed24 ? TJPF_BGR : TJPF_BGRX, &jpeg, &jpeg_size, TJSAMP_420, 75, 0);
  // Hands the library's buffer to tjFree on whichever return follows, success or failure.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> hold(jpeg, tjFree);
  if (rc != 0) return Status(GraphicsStatus::kGenericError);
  try {
    out->assign(jpeg, jpeg + jpeg_size);
  } catch (const std::bad_alloc&) {
    return Status(GraphicsStatus::kOutOfMemory);
  }
  return S_OK;
}

// PNG output: 8-bit RGB, every row with the Sub filter, one zlib stream by libdeflate at
// its fastest level. A picture of the Earth changes smoothly along a row, so the difference
// to the pixel on the left compresses well; choosing among the five filters per row at
// zlib's default level (libpng's defaults) makes the file some 11 % smaller at over ten
// times the cost (bench/render/compare.sh measures both).
constexpr int kPngDeflateLevel = 1;
// The largest chunk of a PNG file; its length is a 31-bit number.
constexpr std::size_t kPngMaxChunk = 0x7FFFFFFF;

// Most significant byte first, as PNG stores every integer.
void PutBig32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Writes a chunk's length and type at `p` (its data follows) and the CRC of type and data
// after the data.
void FramePngChunk(std::uint8_t* p, const char (&type)[5], std::size_t size) {
  // Needs 12 + size bytes at p: length, type, data and CRC. The CRC covers the type and data but
  // not the length.
  PutBig32(p, static_cast<std::uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  PutBig32(p + 8 + size, libdeflate_crc32(0, p + 4, 4 + size));
}

// The rows of `rows` as PNG scanlines: the filter byte 1 (Sub), then each byte of R, G, B
// minus the same byte of the pixel on its left (0 left of the first).
void SubFilteredRows(const BgrxRows& rows, std::int32_t width, std::int32_t height, std::uint8_t* out) {
  // Borrowed 24-bit rows step 3 bytes a pixel. 32-bit and expanded rows step 4 and skip the fourth
  // byte.
  const std::size_t step = rows.packed24 ? 3 : 4;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rows.pixels + y * rows.stride;
    *out++ = 1;
    // Restarting at zero on each row stores the first pixel of every row unchanged.
    std::uint8_t r0 = 0, g0 = 0, b0 = 0;
    for (std::int32_t x = 0; x < width; ++x, src += step, out += 3) {
      // Source bytes are B, G, R but PNG wants R, G, B, so the channels are swapped as they are
      // written. Red 10 then 13 gives 10 then 3, and 13 then 10 wraps to 253.
      const std::uint8_t b = src[0], g = src[1], r = src[2];
      out[0] = static_cast<std::uint8_t>(r - r0);
      out[1] = static_cast<std::uint8_t>(g - g0);
      out[2] = static_cast<std::uint8_t>(b - b0);
      r0 = r;
      g0 = g;
      b0 = b;
    }
  }
}

struct DeflateCompressor {
  libdeflate_compressor* c;
  // A null compressor means allocation failed, which EncodePng reports as out of memory.
  explicit DeflateCompressor(int level) : c(libdeflate_alloc_compressor(level)) {}
  ~DeflateCompressor() {
    if (c) libdeflate_free_compressor(c);
  }
};

// The file is laid out in `out` as it is made: signature and IHDR, then the zlib stream
// compressed straight into the IDAT chunk's place, then IEND.
HRESULT EncodePng(const ImageView& v, std::vector<std::uint8_t>* out) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // IHDR follows the 8-byte signature with 12 framing and 13 data bytes, so IDAT begins at 8 + 25
  // = 33.
  constexpr std::size_t kIhdrAt = 8, kIdatAt = kIhdrAt + 12 + 13;
  out->clear();
  DeflateCompressor deflate(kPngDeflateLevel);
  if (!deflate.c) return Status(GraphicsStatus::kOutOfMemory);
  try {
    // A filter byte plus 3 bytes a pixel; for example, width 100 gives 301 bytes per scanline.
    const std::size_t line = 1 + 3 * static_cast<std::size_t>(v.width);
    const std::size_t raw_size = line * static_cast<std::size_t>(v.height);
    std::unique_ptr<std::uint8_t[]> scanlines(new std::uint8_t[raw_size]);
    // The temporary BgrxRows lives until this statement ends, which is long enough for the filter
    // to read it.
    SubFilteredRows(BgrxRows(v), v.width, v.height, scanlines.get());
    const std::size_t bound = libdeflate_zlib_compress_bound(deflate.c, raw_size);
    // Sized for the worst case: IDAT's 8-byte header, the compression bound, its 4-byte CRC and
    // the 12-byte IEND. The vector is trimmed to the real length at the end.
    out->resize(kIdatAt + 8 + bound + 4 + 12);
    std::uint8_t* file = out->data();
    std::memcpy(file, kSignature, sizeof kSignature);
    std::uint8_t* header = file + kIhdrAt + 8;
    PutBig32(header, static_cast<std::uint32_t>(v.width));
    PutBig32(header + 4, static_cast<std::uint32_t>(v.height));
    header[8] = 8;  // bits per sample
    header[9] = 2;  // colour type RGB; compression, filter method and interlace 0
    header[10] = header[11] = header[12] = 0;
    FramePngChunk(file + kIhdrAt, "IHDR", 13);
    // Compresses into IDAT's data area directly, so there is no second copy. libdeflate returns 0
    // when the output would exceed the bound.
    const std::size_t stream = libdeflate_zlib_compress(deflate.c, scanlines.get(), raw_size, file + kIdatAt + 8, bound);
    if (stream == 0) {
      out->clear();
      return Status(GraphicsStatus::kGenericError);
    }
    // A chunk length must fit in 31 bits.
    if (stream > kPngMaxChunk) {
      out->clear();
      return Status(GraphicsStatus::kValueOverflow);
    }
    FramePngChunk(file + kIdatAt, "IDAT", stream);
    // IEND follows IDAT's data plus its 12 framing bytes.
    const std::size_t iend_at = kIdatAt + 12 + stream;
    FramePngChunk(file + iend_at, "IEND", 0);
    out->resize(iend_at + 12);
  } catch (const std::bad_alloc&) {
    out->clear();
    return Status(GraphicsStatus::kOutOfMemory);
  }
  return S_OK;
}

// A bottom-up BMP at the view's own depth with its colour table (16 bits as X1R5G5B5).
HRESULT EncodeBmp(const ImageView& v, std::vector<std::uint8_t>* out) {
  const int bits = v.bits_per_pixel;
  // Indexed depths get a full table of 2^bits entries. For example, 8 bits at width 3 gives offset
  // 14 + 40 + 1024 = 1078 and rows of 4 bytes.
  const std::uint32_t colors = bits <= 8 ? 1u << bits : 0;
  const std::uint64_t stride = static_cast<std::uint64_t>(PaddedStride(v.width, bits));
  const std::uint64_t offset = 14 + 40 + 4ull * colors;
  const std::uint64_t total = offset + stride * v.height;
  // The file-size field is 32 bits, so larger files are refused before any allocation.
  if (total > 0xFFFFFFFFu) return Status(GraphicsStatus::kValueOverflow);
  try {
    out->assign(total, 0);
  } catch (const std::bad_alloc&) {
    return Status(GraphicsStatus::kOutOfMemory);
  }
  std::uint8_t* p = out->data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, static_cast<std::uint32_t>(total));
  Put32(p + 10, static_cast<std::uint32_t>(offset));
  Put32(p + 14, 40);
  Put32(p + 18, static_cast<std::uint32_t>(v.width));
  // A positive height marks the rows as bottom-up, which the row loop below follows. Compression
  // at offset 30 stays 0 from the zero fill.
  Put32(p + 22, static_cast<std::uint32_t>(v.height));
  Put16(p + 26, 1);
  Put16(p + 28, static_cast<std::uint16_t>(bits));
  Put32(p + 34, static_cast<std::uint32_t>(stride * v.height));
  Put32(p + 38, 3780);  // 96 dots per inch
  Put32(p + 42, 3780);
  // Table entries beyond the view's own colour count stay zero, and so does each entry's fourth
  // byte.
  for (std::uint32_t i = 0; i < colors && i < static_cast<std::uint32_t>(v.color_count); ++i) {
    std::uint8_t* e = p + 54 + 4 * i;
    e[0] = v.colors[i].blue;
    e[1] = v.colors[i].green;
    e[2] = v.colors[i].red;
  }
  const std::size_t row_bytes = static_cast<std::size_t>(PaddedStride(v.width, bits));
  // Copies no more than the view's stride, so a stride shorter than the padded row is not read
  // past; the rest of the row stays zero.
  const std::size_t copy = std::min<std::size_t>(row_bytes, static_cast<std::size_t>(v.stride));
  // View row y goes to file row height - 1 - y, so the top row ends up last in the file.
  for (std::int32_t y = 0; y < v.height; ++y)
    std::memcpy(p + offset + stride * (v.height - 1 - y), v.pixels + static_cast<std::size_t>(y) * v.stride, copy);
  return S_OK;
}

}  // namespace

// Values outside the enumeration fall through to kErrGraphics. kWin32Error passes system_error
// through unchanged.
HRESULT ResultFromGraphicsStatus(int status, int system_error) {
  switch (static_cast<GraphicsStatus>(status)) {
    case GraphicsStatus::kOk: return S_OK;
    case GraphicsStatus::kGenericError:
    case GraphicsStatus::kObjectBusy:
    case GraphicsStatus::kWrongState: return kErrGraphics;
    case GraphicsStatus::kInvalidParameter: return kErrParam;
    case GraphicsStatus::kOutOfMemory:
    case GraphicsStatus::kInsufficientBuffer: return kErrNoMemory;
    case GraphicsStatus::kNotImplemented: return -4;
    case GraphicsStatus::kWin32Error: return system_error;
    case GraphicsStatus::kAborted: return kErrCancelled;
    case GraphicsStatus::kFileNotFound: return -43;
    case GraphicsStatus::kValueOverflow: return -147;
    case GraphicsStatus::kAccessDenied: return -5000;
    case GraphicsStatus::kUnknownImageFormat: return kErrUnsupported;
    case GraphicsStatus::kFontFamilyNotFound:
    case GraphicsStatus::kNotTrueTypeFont: return -8796;
    case GraphicsStatus::kFontStyleNotFound: return -8791;
    case GraphicsStatus::kUnsupportedVersion: return -5501;
    case GraphicsStatus::kNotInitialized: return kErrNothing;
    case GraphicsStatus::kPropertyNotFound: return -5604;
    case GraphicsStatus::kPropertyNotSupported: return -5603;
  }
  return kErrGraphics;
}

HRESULT ResultFromFileError(HRESULT file_result) {
  // Zero or negative values are already result codes and pass unchanged; positive values are errno
  // numbers mapped below.
  if (file_result <= 0) return file_result;
  switch (file_result) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR: return Status(GraphicsStatus::kFileNotFound);
    case EACCES:
    case EPERM: return Status(GraphicsStatus::kAccessDenied);
    case EFBIG:
    case ENOMEM: return Status(GraphicsStatus::kOutOfMemory);
    // Any other errno goes through the kWin32Error case, which returns the errno itself.
    default: return ResultFromGraphicsStatus(static_cast<int>(GraphicsStatus::kWin32Error), file_result);
  }
}

HRESULT DecodeImage(const std::uint8_t* data, std::size_t size, Image* image) {
  // Null data is allowed only with size 0, which then matches no signature and yields
  // kUnknownFormat.
  if (image == nullptr || (data == nullptr && size != 0)) return kErrParam;
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The three signatures differ in their first byte, so the order of these tests does not matter.
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return DecodeJpeg(data, size, image);
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return DecodePng(data, size, image);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size, image);
  return kUnknownFormat;
}

HRESULT LoadImage(const char* path, Image* image) {
  if (path == nullptr || image == nullptr) return kErrParam;
  std::vector<std::uint8_t> bytes;
  // Any read result other than S_OK, including the file-size cap, is translated by
  // ResultFromFileError.
  if (HRESULT hr = ReadFile(path, kMaxImageFileBytes, &bytes); hr != S_OK) return ResultFromFileError(hr);
  return DecodeImage(bytes.data(), bytes.size(), image);
}

bool JpegSize(const std::uint8_t* data, std::size_t size, std::int32_t* width, std::int32_t* height) {
  // Only the first two signature bytes are checked here, where DecodeImage checks three.
  if (data == nullptr || size < 3 || data[0] != 0xFF || data[1] != 0xD8) return false;
  TjHandle tj(tjInitDecompress());
  int w = 0, h = 0, cs = 0;
  if (!tj.h || !JpegHeader(tj.h, data, size, &w, &h, &cs)) return false;
  *width = w;
  *height = h;
  return true;
}

HRESULT DecodeJpegInto(const std::uint8_t* data, std::size_t size, std::int32_t width, std::int32_t height,
                       std::uint8_t* destination, std::size_t pitch) {
  // The pitch must hold 3 bytes a pixel for the B, G, R output and fit in int, since it is passed
  // to the library as int.
  if (data == nullptr || destination == nullptr || pitch < 3 * static_cast<std::size_t>(width) ||
      pitch > 0x7FFFFFFF)
    return kErrParam;
  TjHandle tj(tjInitDecompress());
  if (!tj.h) return Status(GraphicsStatus::kOutOfMemory);
  int w = 0, h = 0, cs = 0;
  if (!JpegHeader(tj.h, data, size, &w, &h, &cs)) return kCorrupt;
  // A readable picture of the wrong size gives kUnknownFormat, which keeps it apart from corrupt
  // data.
  if (w != width || h != height) return kUnknownFormat;
  if (tjDecompress2(tj.h, data, static_cast<unsigned long>(size), destination, w, static_cast<int>(pitch), h,
                    TJPF_BGR, kDecodeFlags) != 0)
    return kCorrupt;
  return S_OK;
}

bool HasEncoder(const char* mime) {
  // The comparison is exact and case-sensitive.
  return mime != nullptr &&
         (std::strcmp(mime, kMimeJpeg) == 0 || std::strcmp(mime, kMimePng) == 0 || std::strcmp(mime, kMimeBmp) == 0);
}

HRESULT EncodeImage(const ImageView& view, const char* mime, std::vector<std::uint8_t>* out) {
  if (mime == nullptr || out == nullptr) return kErrParam;
  // The MIME type is checked before the view, so an unknown type reports kErrUnsupported even for
  // an empty view.
  if (!HasEncoder(mime)) return kErrUnsupported;
  if (view.pixels == nullptr || view.width < 1 || view.height < 1) return kErrParam;
  const int b = view.bits_per_pixel;
  // 16 bits is accepted here although no decoder produces it; ExpandRow and EncodeBmp both handle
  // it.
  if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return kErrUnsupported;
  if (std::strcmp(mime, kMimeJpeg) == 0) return EncodeJpeg(view, out);
  if (std::strcmp(mime, kMimePng) == 0) return EncodePng(view, out);
  // After HasEncoder, BMP is the only type left.
  return EncodeBmp(view, out);
}

HRESULT SaveImage(const ImageView& view, const char* path, const char* mime) {
  if (path == nullptr || mime == nullptr) return kErrParam;
  std::vector<std::uint8_t> bytes;
  if (HRESULT hr = EncodeImage(view, mime, &bytes); hr != S_OK) return hr;
  // The temporary file keeps the extension, so that a save cut short by a crash is
  // cleaned up with the older pictures.
  const std::string target(path);
  // Examples: "/pics/a.JPG" gives ".JPG"; "/pics.d/a" has its last dot before the last slash and
  // gets no suffix; "/pics/.JPG" has the dot right after the slash and gets none.
  const std::size_t slash = target.rfind('/');
  const std::size_t dot = target.rfind('.');
  ReplaceOptions options;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
    options.temp_suffix = target.substr(dot);
  return ResultFromFileError(ReplaceFile(target, bytes, options));
}

void ExpandRow(const ImageView& v, std::int32_t y, std::uint8_t* out) {
  const std::uint8_t* row = v.pixels + static_cast<std::size_t>(y) * v.stride;
  for (std::int32_t x = 0; x < v.width; ++x, out += 4) {
    std::uint8_t b = 0, g = 0, r = 0;
    switch (v.bits_per_pixel) {
      case 32:
      case 24: {
        // 24 and 32 bits share this path and read only the first three bytes, so any alpha is
        // dropped.
        const std::uint8_t* p = row + x * (v.bits_per_pixel / 8);
        b = p[0];
        g = p[1];
        r = p[2];
        break;
      }
      case 16: {
        // A little-endian 16-bit pixel; its top bit is ignored.
        const unsigned px = row[2 * x] | row[2 * x + 1] << 8;
        const unsigned r5 = (px >> 10) & 31, g5 = (px >> 5) & 31, b5 = px & 31;
        // Repeats the high bits into the low ones to fill 8 bits: 31 gives 248 | 7 = 255, and 16
        // gives 128 | 4 = 132.
        r = static_cast<std::uint8_t>(r5 << 3 | r5 >> 2);
        g = static_cast<std::uint8_t>(g5 << 3 | g5 >> 2);
        b = static_cast<std::uint8_t>(b5 << 3 | b5 >> 2);
        break;
      }
      default: {
        const int bits = v.bits_per_pixel;
        unsigned index = 0;
        if (bits == 8) {
          index = row[x];
        } else if (bits == 4 || bits == 1) {
          const int per_byte = 8 / bits;
          // The same packing as the BMP decoder: the leftmost pixel sits in the high bits.
          index = (row[x / per_byte] >> (8 - bits * (x % per_byte + 1))) & ((1u << bits) - 1);
        }
        // An index with no table entry, or an unhandled depth, leaves the pixel black.
        if (v.colors != nullptr && index < static_cast<unsigned>(v.color_count)) {
          b = v.colors[index].blue;
          g = v.colors[index].green;
          r = v.colors[index].red;
        }
      }
    }
    out[0] = b;
    out[1] = g;
    out[2] = r;
    out[3] = 0xFF;
  }
}

}  // namespace orbiscape
