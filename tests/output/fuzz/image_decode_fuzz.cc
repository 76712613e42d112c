// libFuzzer target: picture files from outside (JPEG, PNG, BMP) must decode or be refused
// with a code, never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orbiscape;
  Image image;
  if (DecodeImage(data, size, &image) == S_OK) {
    // A decoded picture is whole: every row is there.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4096) sum = static_cast<std::uint8_t>(sum ^ image.pixels[i]);
    volatile std::uint8_t sink = sum;
    (void)sink;
  }
  // The in-place decode of map strips, into a buffer of the announced size when small.
  std::int32_t w = 0, h = 0;
  if (JpegSize(data, size, &w, &h) && w > 0 && h > 0 && std::int64_t{w} * h <= 1 << 20) {
    const std::size_t pitch = 3 * static_cast<std::size_t>(w) + 3;
    std::vector<std::uint8_t> rows(pitch * h);
    DecodeJpegInto(data, size, w, h, rows.data(), pitch);
  }
  return 0;
}
