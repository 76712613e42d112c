// Encoding a 3840x2160 picture as PNG and as JPEG, the work of `orbiscape-render --output`
// after rendering. The picture is synthetic but shaped like a rendered Earth: smooth colour
// fields with fine texture, and a black band where the map leaves the background. The file
// size is reported as the counter "bytes".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "output/image.h"

namespace orbiscape {
namespace {

constexpr int kWidth = 3840, kHeight = 2160;

const Image& Picture() {
  static const Image picture = [] {
    Image image;
    image.width = kWidth;
    image.height = kHeight;
    image.bits_per_pixel = 32;
    image.stride = kWidth * 4;
    image.pixels.assign(static_cast<std::size_t>(image.stride) * kHeight, 0);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> texture(-3, 3);
    for (int y = 120; y < kHeight - 120; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const double u = x * 6.283 / kWidth, v = y * 3.1416 / kHeight;
        const double land = std::sin(3 * u) * std::sin(2 * v) + 0.5 * std::sin(7 * u + 2 * v);
        const double light = 0.5 + 0.5 * std::cos(u - 1.0);
        std::uint8_t* p = &image.pixels[static_cast<std::size_t>(y) * image.stride + 4 * x];
        const int base[3] = {land > 0 ? 40 : 120, land > 0 ? 110 : 60, land > 0 ? 60 : 20};
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(base[c] * light) + texture(random), 0, 255));
      }
    return image;
  }();
  return picture;
}

void Encode(benchmark::State& state, const char* mime) {
  const ImageView view = Picture().View();
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    if (EncodeImage(view, mime, &bytes) != S_OK) {
      state.SkipWithError("encoding failed");
      return;
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_EncodePng4K(benchmark::State& state) { Encode(state, kMimePng); }
void BM_EncodeJpeg4K(benchmark::State& state) { Encode(state, kMimeJpeg); }
BENCHMARK(BM_EncodePng4K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeJpeg4K)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orbiscape
