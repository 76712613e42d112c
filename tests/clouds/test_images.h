// Cloud JPEGs made by the tests themselves with TurboJPEG.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orbiscape::testing {

// The grey value of the test pattern at (x, y): smooth, so that JPEG keeps it within a few
// levels at quality 100.
inline std::uint8_t PatternAt(int x, int y, int width, int height) {
  return static_cast<std::uint8_t>(40 + 160 * x / width / 2 + 80 * y / height);
}

inline std::string MakeCloudJpeg(int width, int height) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) grey[static_cast<std::size_t>(y) * width + x] = PatternAt(x, y, width, height);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, grey.data(), width, width, height, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 100, 0);
  std::string bytes(reinterpret_cast<char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(tj);
  return bytes;
}

// The same JPEG claiming another size in its frame header (SOF0: FF C0, length, precision,
// height, width).
inline std::string WithClaimedSize(std::string jpeg, int width, int height) {
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xC0) {
      jpeg[i + 5] = static_cast<char>(height >> 8);
      jpeg[i + 6] = static_cast<char>(height & 0xFF);
      jpeg[i + 7] = static_cast<char>(width >> 8);
      jpeg[i + 8] = static_cast<char>(width & 0xFF);
      break;
    }
  }
  return jpeg;
}

inline const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace orbiscape::testing
