// 3840 x 2160 pictures in every shading, with and without clouds, from synthetic 5400 x 2700
// rasters, against the memory floor of the same work: reading every source byte once and
// writing the output once, on the same number of threads. The projection and lighting passes
// are also measured alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "astronomy/time.h"
#include "output/device_renderer.h"
#include "renderer/lighting.h"
#include "renderer/map_renderer.h"
#include "renderer/projection.h"
#include "support/bench_maps.h"

namespace orbiscape {
namespace {

constexpr int kPictureWidth = 3840, kPictureHeight = 2160;

struct Scene {
  Ref<BenchLoader> day = Ref<BenchLoader>::Adopt(new BenchLoader(1, 1));
  Ref<BenchLoader> night = Ref<BenchLoader>::Adopt(new BenchLoader(0x4F424C4D, 2));
  Ref<BenchLoader> third = Ref<BenchLoader>::Adopt(new BenchLoader(0x4F424E4D, 3));
  Ref<BenchHost> host = Ref<BenchHost>::Adopt(new BenchHost);
  Ref<IDeviceRenderer> device;
  Scene() {
    CreateDeviceRenderer(device.Put());
    device->CreateBuffer(kPictureWidth, kPictureHeight, 32);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

int Threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Arguments: threads (0 one, 1 all), projection code, shading code, clouds (0/1).
void BM_Render(benchmark::State& state) {
  Scene& s = TheScene();
  Ref<IMapRenderer> renderer;
  CreateMapRenderer(s.host.get(), renderer.Put());
  const bool threads = state.range(0) != 0;
  renderer->SetProjection(static_cast<std::int32_t>(state.range(1)));
  renderer->SetShading(static_cast<std::int32_t>(state.range(2)));
  renderer->SetShowClouds(static_cast<std::int32_t>(state.range(3)));
  renderer->SetCloudIntensity(100);
  for (auto _ : state) {
    // The background is the caller's, drawn before the renderer is called.
    state.PauseTiming();
    s.device->Fill(0);
    state.ResumeTiming();
    const HRESULT hr = renderer->Render(s.day.get(), s.night.get(), s.third.get(), s.device.get(), nullptr, threads);
    if (hr != S_OK) state.SkipWithError("Render failed");
  }
  state.counters["threads"] = threads ? Threads() : 1;
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kPictureWidth) * kPictureHeight / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
// Every shading (Real, Full, Variable, No Moonlight, Daylight Only) with and without clouds,
// on the equirectangular map (1) and the globe (13), on one thread and on all.
BENCHMARK(BM_Render)
    ->ArgNames({"threads", "projection", "shading", "clouds"})
    ->ArgsProduct({{0, 1}, {1, 13}, {1, 3, 4, 5, 7}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole picture projected a row at a time, as one band projects its rows: markers into
// `pixels`, coordinates into `coordinates`, both kPictureWidth to a row.
void ProjectPicture(int code, const ProjectionView& view, std::uint32_t* pixels, MapCoordinate* coordinates) {
  const std::unique_ptr<RowProjector> projector = MakeRowProjector(code, view, 0, kPictureWidth);
  for (int row = 0; row < kPictureHeight; ++row) {
    const std::size_t at = static_cast<std::size_t>(row) * kPictureWidth;
    projector->ProjectRow(row, coordinates + at, reinterpret_cast<std::uint8_t*>(pixels + at));
  }
}

// The projection pass alone, one thread, into buffers already in use (no page faults).
void BM_ProjectionPass(benchmark::State& state) {
  const ProjectionView view{kPictureWidth, kPictureHeight, 0, 0, 1, false};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kPictureWidth) * kPictureHeight);
  std::vector<MapCoordinate> coordinates(pixels.size());
  for (auto _ : state) {
    ProjectPicture(static_cast<int>(state.range(0)), view, pixels.data(), coordinates.data());
    benchmark::DoNotOptimize(coordinates.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ProjectionPass)->ArgName("projection")->Arg(1)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lighting pass alone, one thread, Real Moonlight with clouds on the equirectangular
// map, by path (0 scalar, 1 AVX2, 2 AVX-512).
void BM_LightingPass(benchmark::State& state) {
  const auto path = static_cast<LightingPath>(state.range(0));
  if (!LightingPathAvailable(path)) {
    state.SkipWithError("path not available");
    return;
  }
  Scene& s = TheScene();
  const ProjectionView view{kPictureWidth, kPictureHeight, 0, 0, 1, false};
  std::vector<std::uint32_t> marked(static_cast<std::size_t>(kPictureWidth) * kPictureHeight);
  std::vector<MapCoordinate> coordinates(marked.size());
  ProjectPicture(1, view, marked.data(), coordinates.data());
  std::vector<std::uint32_t> pixels(marked.size());
  auto b = std::make_unique<BandLighting>();
  b->shading = 1;
  b->night_light = b->real_moon = true;
  b->lit_fraction = 0.98;
  b->sun = SubPoint::FromDegrees(1.8, -120);
  b->moon = SubPoint::FromDegrees(-2, 60);
  std::vector<double> cosines(2 * 65536);
  FillLongitudeCosines(b->sun, cosines.data());
  FillLongitudeCosines(b->moon, cosines.data() + 65536);
  b->sun_cos = cosines.data();
  b->moon_cos = cosines.data() + 65536;
  auto raster = [](const BenchLoader& l) {
    return SourceRaster{l.raster().data(), 3 * (kMapWidth + 1), kMapWidth - 1.0, kMapHeight - 1.0};
  };
  b->day = raster(*s.day);
  b->night = raster(*s.night);
  b->third = raster(*s.third);
  b->clouds = true;
  b->cloud = {s.host->clouds().data(), kCloudWidth, kCloudWidth - 4.0, kCloudHeight - 4.0};
  for (int c = 0; c < 256; ++c) b->opacity[c] = CloudOpacity(c, 100, 100);
  const ShadeRowFunction shade = SelectShadeRow(*b, path);
  for (auto _ : state) {
    state.PauseTiming();
    pixels = marked;
    state.ResumeTiming();
    for (int r = 0; r < kPictureHeight; ++r)
      shade(*b, r, kPictureWidth, coordinates.data() + static_cast<std::ptrdiff_t>(r) * kPictureWidth,
            pixels.data() + static_cast<std::ptrdiff_t>(r) * kPictureWidth);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_LightingPass)->ArgName("path")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: every byte of the three rasters and the cloud image read once, every output
// pixel written once, split over the threads in equal parts.
void BM_MemoryFloor(benchmark::State& state) {
  Scene& s = TheScene();
  const int n = state.range(0) ? Threads() : 1;
  const std::vector<const std::vector<std::uint8_t>*> sources = {&s.day->raster(), &s.night->raster(),
                                                                 &s.third->raster(), &s.host->clouds()};
  std::uint8_t* out = s.device->GetBits();
  const std::size_t out_bytes = static_cast<std::size_t>(s.device->GetBufferSize());
  for (auto _ : state) {
    std::vector<std::uint64_t> sums(n, 0);
    auto work = [&](int k) {
      std::uint64_t sum = 0;
      for (const auto* src : sources) {
        const std::size_t begin = src->size() * k / n, end = src->size() * (k + 1) / n;
        const std::uint8_t* p = src->data();
        for (std::size_t i = begin; i + 8 <= end; i += 8) {
          std::uint64_t v;
          std::memcpy(&v, p + i, 8);
          sum += v;
        }
      }
      std::memset(out + out_bytes * k / n, static_cast<int>(sum & 0x7F), out_bytes * (k + 1) / n - out_bytes * k / n);
      sums[k] = sum;
    };
    std::vector<std::thread> workers;
    for (int k = 1; k < n; ++k) workers.emplace_back(work, k);
    work(0);
    for (std::thread& t : workers) t.join();
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = n;
}
BENCHMARK(BM_MemoryFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orbiscape
