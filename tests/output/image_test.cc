/*
 * Exercises picture decoding, encoding and the device's file load and save. It checks the graphics
 * status table, round trips per format and depth, 8-bit BMP and grey JPEG colour tables, and CMYK
 * JPEG conversion. It also checks that unsupported types, damaged bytes and unreadable paths are
 * refused with exact codes, and that premultiplied PNG alpha blends correctly. The helpers
 * Encoded, PutBig16, PutBig32 and JpegFrame damage a valid encoding at known header offsets. Each
 * test builds its own TempFolder and devices, so no state passes between tests.
 */
#include "output/image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "output/device_renderer.h"
#include "output_test_support.h"

namespace orbiscape {
namespace {

using testing_support::MakeImage;
using testing_support::NewDevice;
using testing_support::PixelAt;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// Several statuses share one code: generic error, object busy and wrong state all give -2519, and
// out of memory and insufficient buffer both give -108.
TEST(GraphicsStatus, MapsEveryStatusByTheTable) {
  struct Row {
    GraphicsStatus status;
    HRESULT result;
  };
  const Row rows[] = {
      {GraphicsStatus::kOk, 0},
      {GraphicsStatus::kGenericError, -2519},
      {GraphicsStatus::kInvalidParameter, -50},
      {GraphicsStatus::kOutOfMemory, -108},
      {GraphicsStatus::kObjectBusy, -2519},
      {GraphicsStatus::kInsufficientBuffer, -108},
      {GraphicsStatus::kNotImplemented, -4},
      {GraphicsStatus::kWrongState, -2519},
      {GraphicsStatus::kAborted, -128},
      {GraphicsStatus::kFileNotFound, -43},
      {GraphicsStatus::kValueOverflow, -147},
      {GraphicsStatus::kAccessDenied, -5000},
      {GraphicsStatus::kUnknownImageFormat, -2114},
      {GraphicsStatus::kFontFamilyNotFound, -8796},
      {GraphicsStatus::kFontStyleNotFound, -8791},
      {GraphicsStatus::kNotTrueTypeFont, -8796},
      {GraphicsStatus::kUnsupportedVersion, -5501},
      {GraphicsStatus::kNotInitialized, -900},
      {GraphicsStatus::kPropertyNotFound, -5604},
      {GraphicsStatus::kPropertyNotSupported, -5603},
  };
  // The function takes a plain int, so each enum value is cast; the streamed int names the failing
  // row.
  for (const Row& r : rows) EXPECT_EQ(ResultFromGraphicsStatus(static_cast<int>(r.status)), r.result) << int(r.status);
  EXPECT_EQ(ResultFromGraphicsStatus(7, 13), 13);  // the system's own error
  // Values outside the table, 21 above it and -1 below it, fall back to -2519, the generic-error
  // code.
  EXPECT_EQ(ResultFromGraphicsStatus(21), -2519);
  EXPECT_EQ(ResultFromGraphicsStatus(-1), -2519);
}

// Saving a device and loading the file back, per format and depth.
TEST(ImageFiles, RoundTripPerFormatAndDepth) {
  struct Row {
    const char* mime;
    int bits;         // the device saved
    int loaded_bits;  // the device after LoadImageFile
    int tolerance;    // largest difference of a colour channel
  };
  // A 32-bit PNG or JPEG comes back as 24 bits, while a 32-bit BMP stays 32. Only JPEG, which is
  // lossy, is allowed a channel error.
  const Row rows[] = {
      {kMimePng, 24, 24, 0}, {kMimePng, 32, 24, 0}, {kMimeBmp, 24, 24, 0},
      {kMimeBmp, 32, 32, 0}, {kMimeJpeg, 24, 24, 12}, {kMimeJpeg, 32, 24, 12},
  };
  TempFolder folder;
  // A smooth picture, so that JPEG stays close.
  auto colour = [](int x, int y) { return std::uint32_t((x * 4) << 16 | (y * 5) << 8 | (x + y) * 2); };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.mime) + " " + std::to_string(r.bits));
    // A 24-bit row of 37 pixels is 111 bytes, which is not a multiple of four.
    Ref<IDeviceRenderer> d = NewDevice(37, 23, r.bits);  // odd sizes exercise the row padding
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        // x * bits / 8 gives the pixel's first byte at both depths. The fourth byte of a 32-bit
        // pixel is left as CreateBuffer made it.
        std::uint8_t* p = d->GetBits() + y * d->GetStride() + x * r.bits / 8;
        const std::uint32_t c = colour(x, y);
        // Bytes are stored blue, green, red, the order PixelAt reads them back.
        p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
      }
    const std::string path = folder.File("picture");
    ASSERT_EQ(d->SaveImageFile(path.c_str(), r.mime), S_OK);
    // A 1x1 32-bit device is the target; LoadImageFile must replace its size and depth with the
    // file's, as the assertions below require.
    Ref<IDeviceRenderer> back = NewDevice(1, 1, 32);
    ASSERT_EQ(back->LoadImageFile(path.c_str()), S_OK);
    ASSERT_EQ(back->GetWidth(), 37);
    ASSERT_EQ(back->GetHeight(), 23);
    ASSERT_EQ(back->GetBitsPerPixel(), r.loaded_bits);
    int worst = 0;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const std::uint32_t a = colour(x, y), b = PixelAt(back.get(), x, y);
        // Shifts of 0, 8 and 16 compare blue, green and red separately; worst keeps the largest
        // absolute difference.
        for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
      }
    EXPECT_LE(worst, r.tolerance);
  }
}

TEST(ImageFiles, EightBitBmpKeepsItsIndexesAndColourTable) {
  TempFolder folder;
  Ref<IDeviceRenderer> d = NewDevice(5, 3, 8);
  // One byte per pixel: index i lies in row i / 5, column i % 5, and holds 0, 17, … 238.
  for (int i = 0; i < 15; ++i) d->GetBits()[(i / 5) * d->GetStride() + i % 5] = static_cast<std::uint8_t>(i * 17);
  const std::string path = folder.File("grey.bmp");
  ASSERT_EQ(d->SaveImageFile(path.c_str(), kMimeBmp), S_OK);
  Ref<IDeviceRenderer> back = NewDevice(1, 1, 32);
  ASSERT_EQ(back->LoadImageFile(path.c_str()), S_OK);
  ASSERT_EQ(back->GetBitsPerPixel(), 8);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(back->GetBits()[(i / 5) * back->GetStride() + i % 5], i * 17);
  std::int32_t count = 0;
  const ColorEntry* table = back->GetColorTable(&count);
  ASSERT_EQ(count, 256);
  EXPECT_EQ(table[200].green, 200);
}

TEST(ImageFiles, GreyJpegLoadsAsEightBitsWithGreyTable) {
  const int w = 16, h = 8;
  // A 16x8 single-channel buffer, pitch 16, every sample 77.
  std::vector<std::uint8_t> grey(w * h, 77);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, grey.data(), w, w, h, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 90, 0), 0);
  tjDestroy(tj);
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  TempFolder folder;
  WriteBytes(folder.File("grey.jpg"), bytes);
  Ref<IDeviceRenderer> d = NewDevice(1, 1, 32);
  ASSERT_EQ(d->LoadImageFile(folder.File("grey.jpg").c_str()), S_OK);
  // A one-component JPEG becomes an 8-bit device whose 256-entry table maps index 77 to red 77.
  // Quality 90 allows the sample one step of error.
  ASSERT_EQ(d->GetBitsPerPixel(), 8);
  EXPECT_NEAR(d->GetBits()[3 * d->GetStride() + 5], 77, 1);
  std::int32_t count = 0;
  const ColorEntry* table = d->GetColorTable(&count);
  ASSERT_EQ(count, 256);
  EXPECT_EQ(table[77].red, 77);
}

TEST(ImageFiles, CmykJpegIsTurnedIntoColour) {
  // Inverted CMYK as Adobe and libjpeg-turbo store it (libjpeg-turbo cmyk.h): 255 is no ink.
  struct Row {
    std::uint8_t c, m, y, k;
    std::uint32_t rgb;
  };
  // All channels at 255 give white, c 0 removes red (0x00FFFF), k 0 gives black, and m 0 removes
  // green (0xFF00FF).
  const Row rows[] = {{255, 255, 255, 255, 0xFFFFFF}, {0, 255, 255, 255, 0x00FFFF}, {255, 255, 255, 0, 0x000000},
                      {255, 0, 255, 255, 0xFF00FF}};
  for (const Row& r : rows) {
    std::vector<std::uint8_t> cmyk;
    for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {r.c, r.m, r.y, r.k});
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Pitch 64 is 16 pixels of four bytes. 4:4:4 at quality 100 keeps a flat colour within 3.
    ASSERT_EQ(tjCompress2(tj, cmyk.data(), 16, 64, 16, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 100, 0), 0);
    tjDestroy(tj);
    Image image;
    const HRESULT hr = DecodeImage(jpeg, size, &image);
    tjFree(jpeg);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(image.bits_per_pixel, 32);
    EXPECT_FALSE(image.has_alpha);
    // Pixel (5, 5) of the 32-bit result: row 5, byte 4 * 5, laid out blue, green, red.
    const std::uint8_t* p = &image.pixels[5 * image.stride + 4 * 5];
    const std::uint32_t got = p[2] << 16 | p[1] << 8 | p[0];
    for (int s = 0; s < 24; s += 8) EXPECT_NEAR(int((got >> s) & 0xFF), int((r.rgb >> s) & 0xFF), 3) << std::hex << r.rgb;
  }
}

TEST(ImageFiles, SavingWithoutEncoderWritesNothing) {
  TempFolder folder;
  Ref<IDeviceRenderer> d = NewDevice(4, 4, 32);
  const std::string path = folder.File("x.gif");
  EXPECT_EQ(d->SaveImageFile(path.c_str(), "image/gif"), kErrUnsupported);
  EXPECT_EQ(d->SaveImageFile(path.c_str(), "IMAGE/PNG"), kErrUnsupported);  // compared exactly
  EXPECT_EQ(d->SaveImageFile(nullptr, kMimePng), kErrParam);
  EXPECT_EQ(d->SaveImageFile(path.c_str(), nullptr), kErrParam);
  // No refusal may create even an empty file.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ImageFiles, SavingReplacesWholeFileAndLeavesNoTemporary) {
  TempFolder folder;
  const std::string path = folder.File("OrbiscapeWallpaper00000001.JPG");
  // 100000 bytes of 0xAB are far longer than an 8x8 JPEG. A save that only overwrote the start
  // would leave 0xAB at the end and fail the end-marker check.
  WriteBytes(path, std::vector<std::uint8_t>(100000, 0xAB));  // an older, larger file
  Ref<IDeviceRenderer> d = NewDevice(8, 8, 32);
  ASSERT_EQ(d->SaveImageFile(path.c_str(), kMimeJpeg), S_OK);
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), 4u);
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);  // ends with the end-of-image marker
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
  int files = 0;
  // A single regular file shows the save left no temporary file beside the picture.
  for (auto& e : std::filesystem::directory_iterator(folder.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  // A folder that does not exist, or a folder at the path: "file not found" and nothing
  // written.
  EXPECT_EQ(d->SaveImageFile(folder.File("missing/x.jpg").c_str(), kMimeJpeg), -43);
  // A directory named like the picture must be neither written into nor replaced.
  std::filesystem::create_directory(folder.File("album.jpg"));
  EXPECT_EQ(d->SaveImageFile(folder.File("album.jpg").c_str(), kMimeJpeg), -43);
  EXPECT_TRUE(std::filesystem::is_empty(folder.File("album.jpg")));
  files = 0;
  for (auto& e : std::filesystem::directory_iterator(folder.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// A valid small file of each format, to be damaged by the cases below.
std::vector<std::uint8_t> Encoded(const char* mime) {
  // 40x30 at 24 bits: green x * 6 up to 234, blue y * 8 up to 232, red 0.
  Image image = MakeImage(40, 30, 24, [](int x, int y) { return std::uint32_t(x * 6 << 8 | y * 8); });
  std::vector<std::uint8_t> bytes;
  // EXPECT rather than ASSERT, because this helper returns a value and a fatal assertion cannot be
  // used in it.
  EXPECT_EQ(EncodeImage(image.View(), mime, &bytes), S_OK);
  return bytes;
}

// Big-endian, the byte order of JPEG and PNG headers.
void PutBig16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void PutBig32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The JPEG frame header (SOF0..SOF2) where the height and width lie.
std::size_t JpegFrame(const std::vector<std::uint8_t>& b) {
  // The scan starts after the two-byte start-of-image marker. i + 9 < size keeps the height at
  // i+5..6 and the width at i+7..8 inside the buffer.
  for (std::size_t i = 2; i + 9 < b.size(); ++i)
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) return i;
  ADD_FAILURE() << "no frame header";
  return 0;
}

// Apart from empty input, text and run-length BMP, which get kErrUnsupported, every damaged file
// in the table is refused with kErrNoMemory.
TEST(ImageFiles, DamagedPicturesAreRefusedWithCodes) {
  struct Row {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    HRESULT result;
  };
  const Row rows[] = {
      {"empty", [] { return std::vector<std::uint8_t>(); }, kErrUnsupported},
      {"text", [] { return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}; }, kErrUnsupported},
      {"jpeg signature only", [] { return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}; }, kErrNoMemory},
      {"truncated jpeg",
       [] {
         auto b = Encoded(kMimeJpeg);
         b.resize(b.size() * 2 / 3);
         return b;
       },
       kErrNoMemory},
      {"jpeg of absurd size",
       [] {
         auto b = Encoded(kMimeJpeg);
         const std::size_t f = JpegFrame(b);
         PutBig16(b, f + 5, 65000);  // height
         PutBig16(b, f + 7, 65000);  // width
         return b;
       },
       kErrNoMemory},
      {"jpeg of zero width",
       [] {
         auto b = Encoded(kMimeJpeg);
         PutBig16(b, JpegFrame(b) + 7, 0);
         return b;
       },
       kErrNoMemory},
      {"truncated png",
       [] {
         auto b = Encoded(kMimePng);
         b.resize(b.size() - 30);
         return b;
       },
       kErrNoMemory},
      {"png of absurd size",
       [] {
         auto b = Encoded(kMimePng);
         PutBig32(b, 16, 1000000);  // IHDR width, with its checksum made valid again
         PutBig32(b, 20, 1000000);
         // The IHDR checksum covers the 4 type bytes and 13 data bytes starting at offset 12, so
         // 17 bytes, and is stored right after them at 12 + 17 = 29.
         PutBig32(b, 29, static_cast<std::uint32_t>(crc32(0, &b[12], 17)));
         return b;
       },
       kErrNoMemory},
      {"png with a bad checksum",
       [] {
         auto b = Encoded(kMimePng);
         // Byte 17 lies inside the IHDR width, and the checksum is left stale, so only the
         // checksum check catches the change.
         b[17] ^= 1;
         return b;
       },
       kErrNoMemory},
      {"truncated bmp",
       [] {
         auto b = Encoded(kMimeBmp);
         b.resize(b.size() / 2);
         return b;
       },
       kErrNoMemory},
      {"bmp of absurd size",
       [] {
         auto b = Encoded(kMimeBmp);
         // The BMP width is little-endian at offsets 18..21, so byte 21 is its high byte.
         b[21] = 0x7F;  // width 0x7F0000xx
         return b;
       },
       kErrNoMemory},
      {"compressed bmp",
       [] {
         auto b = Encoded(kMimeBmp);
         b[30] = 1;  // run-length coded
         return b;
       },
       kErrUnsupported},
  };
  TempFolder folder;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<std::uint8_t> bytes = r.make();
    Image image;
    // 99 is a sentinel that a failing decode must not overwrite.
    image.width = 99;
    EXPECT_EQ(DecodeImage(bytes.data(), bytes.size(), &image), r.result);
    EXPECT_EQ(image.width, 99);  // untouched on failure
    // Through a device: the failure is reported and the old bitmap stays.
    const std::string path = folder.File("damaged");
    WriteBytes(path, bytes);
    // After a failed load the device must keep its 3x3 bitmap.
    Ref<IDeviceRenderer> d = NewDevice(3, 3, 32);
    EXPECT_EQ(d->LoadImageFile(path.c_str()), r.result);
    EXPECT_EQ(d->GetWidth(), 3);
  }
}

// What cannot be read as a picture file is refused before any byte is read, with the code
// of the graphics status table; a FIFO is never waited on.
TEST(ImageFiles, MissingFilesFoldersAndFilesNotToRead) {
  TempFolder folder;
  WriteBytes(folder.File("plain"), {1, 2, 3});
  {
    // The file starts with the BMP signature and is then grown sparsely past kMaxImageFileBytes,
    // so only a size check can refuse it.
    std::ofstream sparse(folder.File("huge.bmp"), std::ios::binary);
    sparse << "BM";
  }
  std::filesystem::resize_file(folder.File("huge.bmp"), kMaxImageFileBytes + 1);
  ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
  struct Row {
    const char* name;
    HRESULT result;
  };
  // The empty name gives the folder path with a trailing slash, which is a directory rather than a
  // file.
  const Row rows[] = {
      {"none.png", -43},           // missing
      {"", -43},                   // the folder itself
      {"none/x.png", -43},         // a missing folder on the way
      {"plain/x.png", -43},        // a file where a folder should be
      {"huge.bmp", kErrNoMemory},  // larger than any picture the codecs take
      {"fifo", EINVAL},            // not a regular file
  };
  Ref<IDeviceRenderer> d = NewDevice(3, 3, 32);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(d->LoadImageFile(folder.File(r.name).c_str()), r.result);
    Image image;
    // The free LoadImage must give the same code as the device path.
    EXPECT_EQ(LoadImage(folder.File(r.name).c_str(), &image), r.result);
    EXPECT_EQ(d->GetWidth(), 3);
  }
  EXPECT_EQ(d->LoadImageFile(nullptr), kErrParam);
}

TEST(ImageFiles, PngAlphaIsPremultipliedAndBlendedOver) {
  // Half-transparent white and opaque red, as R, G, B, A.
  const std::uint8_t rgba[] = {255, 255, 255, 128, 255, 0, 0, 255};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 2;
  png.height = 1;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only reports the size needed; the second writes the file
  // into a buffer of that size.
  ASSERT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, rgba, 0, nullptr));
  std::vector<std::uint8_t> bytes(size);
  ASSERT_TRUE(png_image_write_to_memory(&png, bytes.data(), &size, 0, rgba, 0, nullptr));
  Image image;
  ASSERT_EQ(DecodeImage(bytes.data(), size, &image), S_OK);
  ASSERT_EQ(image.bits_per_pixel, 32);
  EXPECT_TRUE(image.has_alpha);
  // Premultiplied: 255 × 128 / 255 = 128 in every colour channel, with alpha 128 at byte 3.
  EXPECT_EQ(image.pixels[0], 128);  // 255 x 128 / 255
  EXPECT_EQ(image.pixels[3], 128);
  struct Row {
    std::uint32_t background, first, second;
  };
  // Over black the white half shows as mid grey; over white it stays white.
  const Row rows[] = {{0x000000, 0x808080, 0xFF0000}, {0xFFFFFF, 0xFFFFFF, 0xFF0000}};
  for (const Row& r : rows) {
    Ref<IDeviceRenderer> d = NewDevice(2, 1, 32);
    // Filling first makes the background under the half-transparent pixel known.
    ASSERT_EQ(d->Fill(r.background), S_OK);
    ASSERT_EQ(d->DrawImageAt(&image, kSourceImage, 0, 0, nullptr), S_OK);
    EXPECT_EQ(PixelAt(d.get(), 0, 0), r.first);
    EXPECT_EQ(PixelAt(d.get(), 1, 0), r.second);
  }
}

}  // namespace
}  // namespace orbiscape
