// Shared helpers of the output tests: a private temporary folder and small pictures.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "output/device_renderer.h"
#include "output/image.h"

namespace orbiscape::testing_support {

// A folder of its own under the temporary folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orb-output-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    EXPECT_FALSE(path_.empty());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A 24- or 32-bit picture whose pixel (x, y) is colour(x, y) as 0x00RRGGBB.
inline Image MakeImage(int width, int height, int bits, const std::function<std::uint32_t(int, int)>& colour) {
  Image image;
  image.width = width;
  image.height = height;
  image.bits_per_pixel = bits;
  image.stride = static_cast<std::int32_t>(PaddedStride(width, bits));
  image.pixels.assign(static_cast<std::size_t>(image.stride) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = colour(x, y);
      std::uint8_t* p = &image.pixels[y * image.stride + x * bits / 8];
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
      if (bits == 32) p[3] = 0xFF;
    }
  return image;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The 0x00RRGGBB colour of pixel (x, y) of a 24- or 32-bit device.
inline std::uint32_t PixelAt(IDeviceRenderer* d, int x, int y) {
  const std::uint8_t* p = d->GetBits() + y * d->GetStride() + x * d->GetBitsPerPixel() / 8;
  return p[0] | p[1] << 8 | p[2] << 16;
}

inline Ref<IDeviceRenderer> NewDevice(int width, int height, int bits) {
  Ref<IDeviceRenderer> d;
  EXPECT_EQ(CreateDeviceRenderer(d.Put()), S_OK);
  EXPECT_EQ(d->CreateBuffer(width, height, bits), S_OK);
  return d;
}

}  // namespace orbiscape::testing_support
