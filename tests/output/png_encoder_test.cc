// PNG output is lossless at every depth the device holds: each picture is encoded and read
// back with libpng's own reader, pixel by pixel.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "output/image.h"

namespace orbiscape {
namespace {

// 0x00RRGGBB of each pixel, rows top to bottom, as libpng decodes `bytes`; empty when it
// refuses them.
std::vector<std::uint32_t> DecodeWithLibpng(const std::vector<std::uint8_t>& bytes, int* width, int* height) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return {};
  png.format = PNG_FORMAT_BGR;
  std::vector<std::uint8_t> bgr(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bgr.data(), 0, nullptr)) return {};
  *width = static_cast<int>(png.width);
  *height = static_cast<int>(png.height);
  std::vector<std::uint32_t> pixels(png.width * png.height);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = bgr[3 * i] | bgr[3 * i + 1] << 8 | std::uint32_t(bgr[3 * i + 2]) << 16;
  return pixels;
}

// A view of `bits` per pixel over `storage`, filled from `next` byte by byte; rows padded
// to 4 bytes. Its expected colours come from the raw bytes by the depth's own rule.
struct TestPicture {
  std::vector<std::uint8_t> storage;
  std::vector<ColorEntry> palette;
  ImageView view;

  std::uint32_t Expected(int x, int y) const {
    const std::uint8_t* row = storage.data() + static_cast<std::size_t>(y) * view.stride;
    auto entry = [&](unsigned index) {
      const ColorEntry& e = palette[index];
      return e.blue | e.green << 8 | std::uint32_t(e.red) << 16;
    };
    switch (view.bits_per_pixel) {
      case 32:
      case 24: {
        const std::uint8_t* p = row + x * view.bits_per_pixel / 8;
        return p[0] | p[1] << 8 | std::uint32_t(p[2]) << 16;
      }
      case 16: {  // X1R5G5B5, each 5 bits widened by repeating the high bits
        const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
        auto widen = [](unsigned c) { return c << 3 | c >> 2; };
        return widen(v & 31) | widen(v >> 5 & 31) << 8 | widen(v >> 10 & 31) << 16;
      }
      case 8:
        return entry(row[x]);
      case 4:
        return entry(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
      default:
        return entry(row[x / 8] >> (7 - x % 8) & 1);
    }
  }
};

TestPicture MakePicture(int width, int height, int bits, const std::function<std::uint8_t(std::size_t)>& next) {
  TestPicture t;
  const std::int32_t stride = static_cast<std::int32_t>(PaddedStride(width, bits));
  t.storage.resize(static_cast<std::size_t>(stride) * height);
  for (std::size_t i = 0; i < t.storage.size(); ++i) t.storage[i] = next(i);
  if (bits <= 8) {
    t.palette.resize(std::size_t{1} << bits);
    for (std::size_t i = 0; i < t.palette.size(); ++i)
      t.palette[i] = {next(3 * i), next(3 * i + 1), next(3 * i + 2), 0};
  }
  t.view.width = width;
  t.view.height = height;
  t.view.bits_per_pixel = bits;
  t.view.stride = stride;
  t.view.pixels = t.storage.data();
  t.view.colors = t.palette.empty() ? nullptr : t.palette.data();
  t.view.color_count = static_cast<std::int32_t>(t.palette.size());
  return t;
}

TEST(PngEncoder, LosslessAtEveryDepth) {
  std::mt19937 random(20240320);
  auto noise = [&](std::size_t) { return static_cast<std::uint8_t>(random()); };
  // Neighbours that differ by large steps either way, so the filtered differences wrap.
  auto steps = [](std::size_t i) { return static_cast<std::uint8_t>(i % 7 == 0 ? 0 : i % 5 == 0 ? 255 : i * 37); };
  // Long runs of one colour and then a smooth ramp, as a rendered Earth on black has.
  auto runs = [](std::size_t i) { return static_cast<std::uint8_t>(i < 3000 ? 0 : (i / 3) & 0xFF); };
  struct Case {
    const char* name;
    int width, height, bits;
    std::function<std::uint8_t(std::size_t)> next;
  };
  const Case cases[] = {
      {"32 bits, noise", 37, 23, 32, noise},   {"24 bits, noise", 37, 23, 24, noise},
      {"24 bits, steps", 61, 9, 24, steps},    {"32 bits, runs", 257, 40, 32, runs},
      {"16 bits, noise", 19, 11, 16, noise},   {"8 bits, palette", 13, 7, 8, noise},
      {"4 bits, palette", 13, 7, 4, noise},    {"1 bit, palette", 13, 7, 1, noise},
      {"one pixel", 1, 1, 32, noise},          {"one column", 1, 50, 24, steps},
      {"one row", 3000, 1, 24, noise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestPicture picture = MakePicture(c.width, c.height, c.bits, c.next);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(EncodeImage(picture.view, kMimePng, &bytes), S_OK);
    int width = 0, height = 0;
    const std::vector<std::uint32_t> decoded = DecodeWithLibpng(bytes, &width, &height);
    ASSERT_FALSE(decoded.empty()) << "libpng refused the file";
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if (decoded[static_cast<std::size_t>(y) * c.width + x] != picture.Expected(x, y) && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y;
    EXPECT_EQ(wrong, 0);
  }
}

// Every chunk is whole and in order: signature, IHDR of an 8-bit RGB picture, IDAT, IEND.
TEST(PngEncoder, ChunksAreWellFormed) {
  std::mt19937 random(7);
  const TestPicture picture = MakePicture(300, 200, 32, [&](std::size_t) { return std::uint8_t(random()); });
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(EncodeImage(picture.view, kMimePng, &bytes), S_OK);
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
  auto big32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
  };
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = big32(at);
    types.emplace_back(bytes.begin() + at + 4, bytes.begin() + at + 8);
    if (types.size() == 1) {
      EXPECT_EQ(length, 13u);
      EXPECT_EQ(big32(at + 8), 300u);
      EXPECT_EQ(big32(at + 12), 200u);
      EXPECT_EQ(bytes[at + 16], 8);  // bits per sample
      EXPECT_EQ(bytes[at + 17], 2);  // RGB
    }
    at += 12 + std::size_t{length};
  }
  EXPECT_EQ(at, bytes.size());
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
}

}  // namespace
}  // namespace orbiscape
