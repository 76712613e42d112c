#include "renderer/map_renderer.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "astronomy/moon.h"
#include "astronomy/sun.h"
#include "astronomy/time.h"
#include "renderer/lighting.h"
#include "renderer/processor.h"
#include "renderer/projection.h"
#include "toolbox/messages.h"
#include "toolbox/sync.h"

namespace orbiscape {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kLongestWaitMs = 0x7FFFFFFF;

bool IsDisc(int projection) { return projection == 12 || projection == 13; }

// The projections whose rows are not parallels: Van der Grinten, Transverse Mercator and the
// discs. Their pixels take the sines of their latitudes from a table.
bool CrossesParallels(int projection) {
  return projection == 2 || projection == 5 || projection == 12 || projection == 13;
}

// The bands interleave in blocks of rows: band k of n takes the blocks k, k + n, k + 2n, ...
// Neighbouring rows read the same source rows and write neighbouring picture lines; with
// single rows as bands, the processors would touch the same cache lines at the same moment
// and hand them back and forth. A block keeps each processor a few source rows away from
// the others, while the progress still rises evenly.
constexpr int kBlockRows = 16;

int FirstRowOfBand(int band) { return band * kBlockRows; }

int NextRowOfBand(int row, int count) {
  ++row;
  return row % kBlockRows == 0 ? row + (count - 1) * kBlockRows : row;
}

// The latitude sine table depends on nothing but the packing: made once, on first use, and
// kept for the process (1 MB).
const double* SharedLatitudeSines() {
  static const std::vector<double> table = [] {
    std::vector<double> t(2 * 65536);
    FillLatitudeSines(t.data());
    return t;
  }();
  return table.data();
}

// Sets the marker bytes of a row of `width` pixels to 0. The background seldom has any set:
// a run of pixels without one is only read, so that its lines are not written back.
void ClearMarkers(std::uint8_t* row, int width) {
  constexpr int kRun = 16;
  int c = 0;
  for (; c + kRun <= width; c += kRun) {
    std::uint32_t pixels[kRun];
    std::memcpy(pixels, row + 4 * c, sizeof pixels);
    std::uint32_t markers = 0;
    for (const std::uint32_t p : pixels) markers |= p;
    if ((markers & 0xFF000000u) == 0) continue;
    for (std::uint32_t& p : pixels) p &= 0x00FFFFFFu;
    std::memcpy(row + 4 * c, pixels, sizeof pixels);
  }
  for (; c < width; ++c) row[4 * c + 3] = 0;
}

// Copies a finished row of `bytes` bytes to the picture. On x86 the aligned middle goes out
// with non-temporal stores: the picture is far larger than the caches, its old contents are
// not needed, and the stores neither read the lines first nor push the source rows out of
// the caches. FinishRows orders them before anything another thread does after the band.
void WriteRow(std::uint8_t* out, const std::uint8_t* in, std::size_t bytes) {
#if defined(__SSE2__)
  const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16);
  std::memcpy(out, in, head);
  std::size_t k = head;
  for (; k + 16 <= bytes; k += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
  std::memcpy(out + k, in + k, bytes - k);
#else
  std::memcpy(out, in, bytes);
#endif
}

void FinishRows() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// A source with a map of a real size.
bool Usable(IMapLoader* loader) {
  if (loader == nullptr || loader->GetMap() == nullptr) return false;
  MapSize size{0, 0};
  return loader->GetMap()->GetImageSize(&size) == S_OK && size.width > 0 && size.height > 0;
}

// The settings of one Render, read once before the bands start.
struct Settings {
  int projection;
  int shading;
  bool distributed;
  int interval;
  bool show_clouds;
  double cloud_intensity;
  double contrast;
  ProjectionView view;
};

// One raster opened for reading: MapView, then BeginRead; closed in reverse on scope exit.
class OpenRaster {
 public:
  OpenRaster() = default;
  OpenRaster(const OpenRaster&) = delete;
  OpenRaster& operator=(const OpenRaster&) = delete;
  ~OpenRaster() { Close(); }

  HRESULT Open(IMapLoader* loader) {
    HRESULT hr = loader->MapView();
    if (hr != S_OK) return hr;
    loader_ = loader;
    mapped_ = true;
    pixels_ = loader->BeginRead();
    reading_ = true;
    return pixels_ ? S_OK : kErrNothing;
  }
  const std::uint8_t* pixels() const { return pixels_; }

  void Close() {
    if (reading_) loader_->EndRead();
    if (mapped_) loader_->UnmapView();
    reading_ = mapped_ = false;
  }

 private:
  IMapLoader* loader_ = nullptr;
  const std::uint8_t* pixels_ = nullptr;
  bool mapped_ = false, reading_ = false;
};

// Everything a band fixes before its rows: the lighting of the picture moment, the open
// rasters, the cloud layer's lock, the projection and the tables made from them. Filled in
// place by PrepareBand (the lighting points into the tables); its end gives back the
// rasters and the lock.
struct Band {
  Clock::time_point deadline, start;
  std::unique_ptr<BandLighting> lighting;
  struct CloudLock {
    IRenderHost* host = nullptr;
    ~CloudLock() {
      if (host) host->UnlockCloudLayer();
    }
  } cloud_lock;
  OpenRaster day_raster, night_raster, third_raster;
  std::unique_ptr<RowProjector> projector;
  ColumnTable column_table;
  std::vector<double> longitude_cosines;
  ShadeRowFunction shade = nullptr;
};

class CMapRenderer final : public ComObject<IMapRenderer> {
 public:
  explicit CMapRenderer(IRenderHost* host) : host_(Ref<IRenderHost>::Share(host)) {}

  ~CMapRenderer() override {
    cancel_.Set();
    idle_.Wait();
    cancel_.Reset();
  }

  HRESULT Render(IMapLoader* day, IMapLoader* night, IMapLoader* third, IDeviceRenderer* device,
                 ICallback* progress, std::int32_t allow_threads) override;

  std::int32_t IsRendering() override { return idle_.IsSet() ? 0 : 1; }
  std::int32_t GetProgress() override { return progress_.load(); }

  HRESULT Cancel() override {
    cancel_.Set();
    idle_.Wait();
    cancel_.Reset();
    return S_OK;
  }

  void SetDistributed(std::int32_t on) override { distributed_.exchange(on); }
  std::int32_t GetDistributed() override { return distributed_.load(); }
  void SetUpdateInterval(std::int32_t minutes) override { interval_.exchange(minutes); }
  std::int32_t GetUpdateInterval() override { return interval_.load(); }
  void SetProjection(std::int32_t code) override { projection_.exchange(code); }
  std::int32_t GetProjection() override;
  void SetShading(std::int32_t code) override { shading_.exchange(code); }
  std::int32_t GetShading() override { return shading_.load(); }
  void SetCloudIntensity(double percent) override {
    std::lock_guard lock(mutex_);
    cloud_intensity_ = percent;
  }
  double GetCloudIntensity() override {
    std::lock_guard lock(mutex_);
    return cloud_intensity_;
  }
  void SetShowClouds(std::int32_t on) override { show_clouds_.exchange(on); }
  std::int32_t GetShowClouds() override { return show_clouds_.load(); }
  void SetCenter(double latitude, double longitude) override {
    std::lock_guard lock(mutex_);
    center_latitude_ = latitude;
    center_longitude_ = longitude;
  }
  void GetCenter(double* latitude, double* longitude) override {
    std::lock_guard lock(mutex_);
    if (latitude) *latitude = center_latitude_;
    if (longitude) *longitude = center_longitude_;
  }
  void SetZoom(double zoom) override {
    std::lock_guard lock(mutex_);
    zoom_ = zoom;
  }
  double GetZoom() override {
    std::lock_guard lock(mutex_);
    return zoom_;
  }
  void SetInvert(std::int32_t on) override { invert_.exchange(on); }
  std::int32_t GetInvert() override { return invert_.load(); }
  void SetContrast(double percent) override {
    std::lock_guard lock(mutex_);
    contrast_ = percent;
  }
  double GetContrast() override {
    std::lock_guard lock(mutex_);
    return contrast_;
  }

 private:
  HRESULT Validate(IMapLoader* day, IMapLoader* night, IMapLoader* third, IDeviceRenderer* device, int shading);
  // RunBand with memory exhaustion turned into -108.
  HRESULT RunBandChecked(int band, int count, const Settings& settings) {
    try {
      return RunBand(band, count, settings);
    } catch (const std::bad_alloc&) {
      return kErrNoMemory;
    }
  }
  // One band: PrepareBand, then the rows.
  HRESULT RunBand(int band_index, int count, const Settings& settings);
  HRESULT PrepareBand(const Settings& settings, Band* band);
  bool PacingOn(const Settings& settings) {
    return settings.distributed && !(host_ && host_->IsPreferencesWindowOpen());
  }

  Ref<IRenderHost> host_;
  std::atomic<std::int32_t> distributed_{0};
  std::atomic<std::int32_t> interval_{5};
  std::atomic<std::int32_t> projection_{1};
  std::atomic<std::int32_t> shading_{1};
  double cloud_intensity_ = 0.0;
  std::atomic<std::int32_t> show_clouds_{0};
  double center_latitude_ = 0.0;
  double center_longitude_ = 0.0;
  double zoom_ = 1.0;
  std::atomic<std::int32_t> invert_{0};
  double contrast_ = 100.0;
  std::recursive_mutex mutex_;
  // Serialises whole Render calls: the settings lock is let go while workers run, and a
  // second Render must not take over the sources and buffers of the first meanwhile.
  std::mutex render_mutex_;
  Event cancel_{true, false};
  Event idle_{true, true};
  std::atomic<std::int32_t> progress_{0};
  int thread_count_ = 1;
  Ref<IMapLoader> day_, night_, third_;
  Ref<IDeviceRenderer> device_;
  Ref<ICallback> progress_callback_;
};

std::int32_t CMapRenderer::GetProjection() {
  std::lock_guard lock(mutex_);
  std::int32_t code = projection_.load();
  if (code != kProjectionCodeRandom) return code;
#if defined(__x86_64__) || defined(__i386__)
  std::srand(static_cast<unsigned>(__rdtsc() & 0xFFFFFFFFu));
#else
  std::srand(static_cast<unsigned>(Clock::now().time_since_epoch().count()));
#endif
  do {
    code = std::rand() % 13 + 1;
  } while (code == 6 || code == 11);
  return code;
}

// The shadings that need the night raster (1, 3, 4) and the city lights (1); the seasonal
// day map takes its night image from the city lights in shadings 1, 3 and 4.
HRESULT CMapRenderer::Validate(IMapLoader* day, IMapLoader* night, IMapLoader* third, IDeviceRenderer* device,
                               int shading) {
  if (day == nullptr || device == nullptr) return kErrParam;
  if (device->GetBitsPerPixel() != 32 || device->GetBits() == nullptr) return kErrParam;
  IOrbiscapeMap* day_map = day->GetMap();
  if (day_map == nullptr) return kErrNothing;
  if (!Usable(day)) return kErrParam;
  const bool seasonal = day_map->GetKind() == kMapKindSeasonal;
  const bool needs_night = shading == kShadingReal || shading == kShadingFull || shading == kShadingVariable;
  const bool needs_third = shading == kShadingReal || (seasonal && needs_night);
  if (needs_night && !seasonal && !Usable(night)) return kErrParam;
  if (needs_third && !Usable(third)) return kErrParam;
  return S_OK;
}

HRESULT CMapRenderer::Render(IMapLoader* day, IMapLoader* night, IMapLoader* third, IDeviceRenderer* device,
                             ICallback* progress, std::int32_t allow_threads) {
  std::lock_guard serial(render_mutex_);
  std::unique_lock lock(mutex_);
  idle_.Reset();
  HRESULT result = Validate(day, night, third, device, shading_.load());
  if (result == S_OK) {
    day_ = Ref<IMapLoader>::Share(day);
    night_ = Ref<IMapLoader>::Share(night);
    third_ = Ref<IMapLoader>::Share(third);
    device_ = Ref<IDeviceRenderer>::Share(device);
    progress_callback_ = Ref<ICallback>::Share(progress);
    progress_ = 0;
  }
  if (result == S_OK) {
    Settings settings{};
    settings.shading = shading_.load();
    settings.distributed = distributed_.load() != 0;
    settings.interval = interval_.load();
    settings.show_clouds = show_clouds_.load() != 0;
    settings.cloud_intensity = cloud_intensity_;
    settings.contrast = contrast_;
    settings.view = {static_cast<double>(static_cast<std::uint32_t>(device->GetWidth())),
                     static_cast<double>(static_cast<std::uint32_t>(device->GetHeight())),
                     center_latitude_,
                     center_longitude_,
                     zoom_,
                     invert_.load() != 0};

    const bool single = allow_threads == 0 || PacingOn(settings);
    // 1 means one band per processor; a larger value asks for that many bands.
    thread_count_ = single             ? 1
                    : allow_threads > 1 ? allow_threads
                                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    settings.projection = GetProjection();

    if (thread_count_ == 1) {
      if (!cancel_.IsSet()) result = RunBandChecked(0, 1, settings);
      if (cancel_.IsSet()) result = kErrCancelled;
    } else {
      const int n = thread_count_;
      std::vector<HRESULT> exits;
      std::vector<std::thread> workers;
      try {
        exits.assign(n, S_OK);
        workers.reserve(n);
      } catch (const std::bad_alloc&) {
        result = kErrNoMemory;
      }
      const bool idle_priority = host_ && host_->IsDistributedRenderingEnabled();
      for (int k = 0; k < n && result == S_OK; ++k) {
        try {
          workers.emplace_back([this, k, n, &settings, &exits, idle_priority] {
            if (idle_priority) SetCurrentThreadPriority(ThreadPriority::kIdle);
            if (cancel_.IsSet()) {
              exits[k] = kErrCancelled;
              return;
            }
            HRESULT hr = RunBandChecked(k, n, settings);
            exits[k] = cancel_.IsSet() ? kErrCancelled : hr;
          });
        } catch (const std::system_error& e) {
          result = e.code().value() ? e.code().value() : E_FAIL;
          break;
        }
      }
      if (result != S_OK) cancel_.Set();
      lock.unlock();
      for (std::thread& t : workers) t.join();
      lock.lock();
      if (result != S_OK) {
        cancel_.Reset();
      } else {
        for (HRESULT hr : exits)
          if (hr != S_OK) {
            result = hr;
            break;
          }
      }
    }
  }
  progress_ = 0;
  day_.Reset();
  night_.Reset();
  third_.Reset();
  device_.Reset();
  progress_callback_.Reset();
  idle_.Set();
  return result;
}

// The picture moment (one interval ahead when distributed) and its Sun and Moon; the
// sources, the cloud layer and the disc's rim; then, unless the rendering is cancelled, the
// rasters opened and the row function with its tables. The deadline of the pacing is taken
// first, its start just before the rasters are opened.
HRESULT CMapRenderer::PrepareBand(const Settings& settings, Band* band) {
  band->deadline = Clock::now() + std::chrono::minutes(settings.interval);
  TimeValue now = host_ ? host_->GetCurrentTime() : CurrentTime();
  if (settings.distributed) now += static_cast<TimeValue>(settings.interval) * 60u;
  const double moment = JulianDayFromTime(now);
  const BodyPosition sun = ComputeSunPosition(moment);
  const BodyPosition moon = ComputeMoonPosition(moment);
  const double lit = ComputeMoonIlluminatedFraction(moment);

  const int shading = settings.shading;
  const BandSources sources = SelectBandSources(day_->GetMap()->GetKind(), shading, night_.get(), third_.get());
  band->lighting = std::make_unique<BandLighting>();
  BandLighting& b = *band->lighting;
  b.shading = shading;
  b.moonlight = sources.moonlight == BandSources::Moonlight::kFull          ? 1.0
                : sources.moonlight == BandSources::Moonlight::kLitFraction ? lit
                                                                            : 0.0;
  b.lit_fraction = lit;
  b.sun = SubPoint::FromDegrees(sun.sub_latitude, sun.sub_longitude);
  b.moon = SubPoint::FromDegrees(moon.sub_latitude, moon.sub_longitude);
  b.night = b.third = BlackRaster();
  if (shading != kShadingDaylight && CrossesParallels(settings.projection)) b.latitude_sines = SharedLatitudeSines();

  if (settings.show_clouds && host_) {
    CloudLayer layer;
    host_->LockCloudLayer(&layer);
    band->cloud_lock.host = host_.get();
    if (layer.pixels && layer.width > 4 && layer.height > 4) {
      b.clouds = true;
      b.cloud = {layer.pixels, layer.row_bytes, static_cast<double>(layer.width - 4),
                 static_cast<double>(layer.height - 4)};
      for (int c = 0; c < 256; ++c) b.opacity[c] = CloudOpacity(c, settings.contrast, settings.cloud_intensity);
    }
  }
  if (IsDisc(settings.projection)) {
    b.rim = true;
    b.center_x = settings.view.width / 2;
    b.center_y = settings.view.height / 2;
    b.radius = settings.view.zoom * settings.view.height / 2;
  }

  band->start = Clock::now();
  if (cancel_.IsSet()) return kErrCancelled;
  // Every raster is sampled with its own size: the night images are made at the day
  // image's size, and one that is not must not be read beyond its end.
  auto raster = [](IMapLoader* loader, const std::uint8_t* p) {
    MapSize size{0, 0};
    loader->GetMap()->GetImageSize(&size);
    return SourceRaster{p, 3 * (static_cast<std::ptrdiff_t>(size.width) + 1), static_cast<double>(size.width - 1),
                        static_cast<double>(size.height - 1)};
  };
  HRESULT hr = band->day_raster.Open(day_.get());
  if (hr != S_OK) return hr;
  b.day = raster(day_.get(), band->day_raster.pixels());
  if (sources.night) {
    if ((hr = band->night_raster.Open(sources.night)) != S_OK) return hr;
    b.night = raster(sources.night, band->night_raster.pixels());
  }
  if (sources.third) {
    if ((hr = band->third_raster.Open(sources.third)) != S_OK) return hr;
    b.third = raster(sources.third, band->third_raster.pixels());
  }
  b.night_light = sources.night || sources.third;
  b.real_moon = sources.real_moon;

  const int width = device_->GetWidth();
  band->projector = MakeRowProjector(settings.projection, settings.view, 0, width);
  // The cylinders' rows share their columns' longitudes: their per-column lighting values
  // are computed once for the band.
  if (band->projector && !b.rim)
    if (const MapCoordinate* halves = band->projector->ColumnHalves()) {
      FillColumnTable(b, halves, width, &band->column_table);
      b.columns = &band->column_table;
    }
  // The cosines of every longitude step, unless the column table holds all that are needed.
  if (shading != kShadingDaylight && LongitudeTablesNeeded(b)) {
    const bool moon_table = shading == kShadingReal;
    band->longitude_cosines.resize(moon_table ? 2 * 65536 : 65536);
    FillLongitudeCosines(b.sun, band->longitude_cosines.data());
    b.sun_cos = band->longitude_cosines.data();
    if (moon_table) {
      FillLongitudeCosines(b.moon, band->longitude_cosines.data() + 65536);
      b.moon_cos = band->longitude_cosines.data() + 65536;
    }
  }
  band->shade = SelectShadeRow(b);
  return S_OK;
}

// Projects and lights the band's rows, one row after the other: the row's markers are
// cleared under the device's lock, the pixels that show the Earth marked and placed, then
// lit, while the row is still in the cache. With distributed rendering the rows are spread
// evenly over what remains of the interval: after row r the band waits until
// start + (r + 1) (deadline - start) / height.
HRESULT CMapRenderer::RunBand(int band_index, int count, const Settings& settings) {
  Band band;
  if (HRESULT hr = PrepareBand(settings, &band); hr != S_OK) return hr;
  const BandLighting& b = *band.lighting;
  RowProjector* const projector = band.projector.get();
  const ShadeRowFunction shade = band.shade;
  IDeviceRenderer* device = device_.get();
  const int width = device->GetWidth(), height = device->GetHeight();
  const std::ptrdiff_t row_bytes = device->GetRowBytes();

  // The row's coordinates; unmarked pixels may keep any earlier row's, which are never used.
  std::vector<MapCoordinate> coordinates(static_cast<std::size_t>(width));
  // A cylinder's row is on the map in every column or in none. One that is on it replaces
  // its picture row whole, so the picture row is not read: the row is projected and lit in
  // a row of the band's own and then written out.
  const bool whole_rows = b.columns != nullptr;
  std::vector<std::uint32_t> own_row(whole_rows ? static_cast<std::size_t>(width) : 0);
  struct Fence {
    bool on;
    ~Fence() {
      if (on) FinishRows();
    }
  } fence{whole_rows};
  const bool pacing_setting = settings.distributed;
  const Clock::time_point start = band.start;
  const auto span = band.deadline - start;
  for (int r = FirstRowOfBand(band_index); r < height; r = NextRowOfBand(r, count)) {
    if (whole_rows && projector->ProjectRow(r, coordinates.data(), reinterpret_cast<std::uint8_t*>(own_row.data()))) {
      shade(b, r, width, coordinates.data(), own_row.data());
      std::uint8_t* const row = device->LockBits() + r * row_bytes;
      device->UnlockBits();
      WriteRow(row, reinterpret_cast<const std::uint8_t*>(own_row.data()), 4 * static_cast<std::size_t>(width));
    } else {
      std::uint8_t* const row = device->LockBits() + r * row_bytes;
      ClearMarkers(row, width);
      device->UnlockBits();
      if (projector && !whole_rows) {
        projector->ProjectRow(r, coordinates.data(), row);
        shade(b, r, width, coordinates.data(), reinterpret_cast<std::uint32_t*>(row));
      }
    }
    progress_ = height > 1 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(r) * 100u /
                                                       static_cast<std::uint32_t>(height - 1))
                           : 100;
    if (progress_callback_) progress_callback_->Invoke(reinterpret_cast<std::intptr_t>(static_cast<IMapRenderer*>(this)), nullptr);
    std::int64_t wait_ms = 0;
    if (pacing_setting && PacingOn(settings)) {
      const auto until = start + span * (r + 1) / height;
      wait_ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      wait_ms = std::clamp<std::int64_t>(wait_ms, 0, kLongestWaitMs);
    }
    // Without a wait the event is only looked at: a timed wait of 0 still sleeps until its
    // timer fires (tens of microseconds after every row).
    if (wait_ms == 0 ? cancel_.IsSet() : cancel_.Wait(static_cast<std::uint32_t>(wait_ms))) return kErrCancelled;
  }
  return S_OK;
}

std::once_flag g_probe_once;

}  // namespace

// The night colour comes from the moonlit image in the moonlit shadings (1, 3, 4), the city
// lights from the third source in Real Moonlight and, where there is one, in Variable and No
// Moonlight. The seasonal day map takes its night colour from the city lights in the moonlit
// shadings, with the Moon's lit fraction as its moonlight in Real Moonlight.
BandSources SelectBandSources(std::uint32_t day_kind, std::int32_t shading, IMapLoader* night, IMapLoader* third) {
  if (!Usable(night)) night = nullptr;
  if (!Usable(third)) third = nullptr;
  BandSources sources;
  if (night && shading == kShadingFull) sources.moonlight = BandSources::Moonlight::kFull;
  if (night && shading == kShadingVariable) sources.moonlight = BandSources::Moonlight::kLitFraction;
  const bool moonlit = shading == kShadingReal || shading == kShadingFull || shading == kShadingVariable;
  if (day_kind == kMapKindSeasonal && moonlit) {
    night = third;
    if (shading == kShadingReal) sources.moonlight = BandSources::Moonlight::kLitFraction;
  }
  sources.night = moonlit ? night : nullptr;
  const bool city_lights =
      shading == kShadingReal || shading == kShadingVariable || shading == kShadingNone;
  sources.third = city_lights ? third : nullptr;
  sources.real_moon = shading == kShadingReal && sources.night != nullptr;
  return sources;
}

HRESULT CreateMapRenderer(IRenderHost* host, IMapRenderer** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  std::call_once(g_probe_once, [host] {
    const ProcessorInfo info = ProbeProcessor();
    if (log4cpp::Category* log = host ? host->GetLog() : nullptr)
      log->info("CPU: %s [%s]\n", info.vendor.c_str(), info.features.c_str());
  });
  auto* renderer = new (std::nothrow) CMapRenderer(host);
  if (renderer == nullptr) return E_OUTOFMEMORY;
  *out = renderer;
  return S_OK;
}

}  // namespace orbiscape
