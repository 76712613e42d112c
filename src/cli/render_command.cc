#include "cli/render_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "astronomy/time.h"
#include "cli/view_options.h"
#include "clouds/cloud_raster.h"
#include "maps/map_cache.h"
#include "maps/map_kinds.h"
#include "maps/map_manager.h"
#include "output/device_renderer.h"
#include "renderer/map_renderer.h"
#include "toolbox/callback.h"
#include "toolbox/files.h"
#include "toolbox/sync.h"

namespace orbiscape::cli {
namespace {

// What the renderer asks of its surroundings, for one picture of the command line: the
// picture moment, no distributed rendering, and the cloud raster behind a reader-writer lock
// as the cloud manager keeps it.
class CliRenderHost final : public ComObject<IRenderHost> {
 public:
  explicit CliRenderHost(TimeValue now) : now_(now) {}

  // Reads the cloud image into the raster; the result of BuildCloudRaster.
  HRESULT LoadClouds(const std::string& path) {
    std::unique_lock lock(clouds_lock_);
    if (!clouds_) {
      if (HRESULT hr = CreateDeviceRenderer(clouds_.Put()); hr != S_OK) return hr;
    }
    HRESULT hr = BuildCloudRaster(path, clouds_.get());
    loaded_ = hr == S_OK;
    return hr;
  }

  bool IsDistributedRenderingEnabled() override { return false; }
  bool IsPreferencesWindowOpen() override { return false; }
  void LockCloudLayer(CloudLayer* layer) override {
    clouds_lock_.lock_shared();
    *layer = CloudLayer{};
    if (loaded_ && clouds_ && clouds_->GetBits() != nullptr)
      *layer = {clouds_->GetBits(), clouds_->GetWidth(), clouds_->GetHeight(), clouds_->GetStride()};
  }
  void UnlockCloudLayer() override { clouds_lock_.unlock_shared(); }
  TimeValue GetCurrentTime() override { return now_; }
  log4cpp::Category* GetLog() override { return nullptr; }

 private:
  const TimeValue now_;
  ReaderWriterLock clouds_lock_;
  Ref<IDeviceRenderer> clouds_;
  bool loaded_ = false;
};

// Progress of the cache building on stderr: on a terminal one line rewritten with the
// percentage of all the caches together, elsewhere one line per map as its building starts.
class BuildProgress {
 public:
  explicit BuildProgress(std::size_t maps) : terminal_(::isatty(2) == 1), maps_(std::max<std::size_t>(maps, 1)) {}
  ~BuildProgress() { Finish(); }

  static std::int32_t Handler(ICallback*, void* context, std::intptr_t argument) {
    static_cast<BuildProgress*>(context)->Show(reinterpret_cast<IMapLoader*>(argument));
    return 0;
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    if (terminal_ && shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  void Show(IMapLoader* loader) {
    const std::int32_t percent = loader->GetProgress();
    std::lock_guard lock(mutex_);
    auto it = std::find_if(seen_.begin(), seen_.end(), [loader](const auto& s) { return s.first == loader; });
    const bool first = it == seen_.end();
    if (first) {
      seen_.emplace_back(loader, percent);
      if (!terminal_) {
        IOrbiscapeMap* map = loader->GetMap();
        std::fprintf(stderr, "Preparing Map Cache: %s\n", map ? map->GetDisplayName() : "");
      }
    } else {
      it->second = percent;
    }
    if (!terminal_) return;
    std::int32_t sum = 0;
    for (const auto& s : seen_) sum += s.second;
    const int overall = static_cast<int>(sum / static_cast<std::int32_t>(maps_));
    if (overall == last_overall_) return;
    last_overall_ = overall;
    std::fprintf(stderr, "\rPreparing Map Cache: %3d%%\033[K", overall);
    shown_ = true;
  }

  const bool terminal_;
  const std::size_t maps_;
  std::mutex mutex_;
  std::vector<std::pair<IMapLoader*, std::int32_t>> seen_;
  int last_overall_ = -1;
  bool shown_ = false;
};

// The folder of `path`, "." for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Message(const char* what, HRESULT hr) { return std::string(what) + " (error " + std::to_string(hr) + ")"; }

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

const char* MimeTypeForPath(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return nullptr;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == "png") return kMimePng;
  if (ext == "jpg" || ext == "jpeg") return kMimeJpeg;
  if (ext == "bmp") return kMimeBmp;
  return nullptr;
}

int RunRenderCommand(Arguments& args) {
  std::string output;
  args.TakeValue("--output", &output);
  const ViewOptions view = TakeViewOptions(args);
  args.Finish();

  // Everything that can be checked cheaply is checked before the work.
  const char* mime = MimeTypeForPath(output);
  if (output.empty() || mime == nullptr)
    throw UsageError("--output: expected a file name ending in .png, .jpg, .jpeg or .bmp, got \"" + output + "\"");
  if (IsFolder(output)) throw std::runtime_error("cannot write \"" + output + "\": it is a folder");
  const std::string output_folder = FolderOf(output);
  if (!IsFolder(output_folder) || ::access(output_folder.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error("cannot write \"" + output + "\": the folder \"" + output_folder +
                             "\" does not exist or is not writable");
  const DisplaySettings& s = view.settings;

  std::string maps_folder = view.maps_folder;
  if (maps_folder.empty() && !GetProgramFolder(&maps_folder))
    throw std::runtime_error("cannot find the program's folder (give --maps DIR)");
  if (maps_folder.back() != '/') maps_folder += '/';
  if (s.MapActive && !IsFolder(maps_folder + "Maps"))
    throw std::runtime_error("no Maps folder in \"" + maps_folder + "\" (build the orbiscape-data target or give --maps DIR)");

  Ref<CliRenderHost> host = Ref<CliRenderHost>::Adopt(new CliRenderHost(view.time));
  if (s.MapActive && s.MapShowClouds) {
    const std::string clouds = view.clouds_path.empty() ? DefaultCloudImagePath() : view.clouds_path;
    if (HRESULT hr = host->LoadClouds(clouds); hr != S_OK) {
      if (view.clouds_given)
        throw std::runtime_error(Message(("cannot read the cloud image \"" + clouds + "\"").c_str(), hr));
      // The preference file asks for clouds that were never downloaded: a picture without.
      std::fprintf(stderr, "%s: no cloud image at \"%s\"; drawing without clouds\n", kProgramName, clouds.c_str());
    }
  }

  // The monitor's device with its background.
  Ref<IDeviceRenderer> device;
  if (HRESULT hr = CreateDeviceRenderer(device.Put()); hr != S_OK) throw std::runtime_error(Message("cannot make the picture", hr));
  if (HRESULT hr = device->CreateBuffer(view.width, view.height, 32); hr != S_OK)
    throw std::runtime_error(Message("cannot make a picture of that size", hr));
  if (s.MapOverlay) {
    device->Fill(view.background_color & 0xFFFFFF);
    if (!s.MapWinDesktopPicture && !s.MapUserBackground.empty()) {
      const HRESULT hr = PlaceBackgroundPicture(s.MapUserBackground.c_str(), device.get(), nullptr,
                                                BackgroundPlacement(s.MapBackgroundStyle));
      if (hr != S_OK)
        throw std::runtime_error(Message(("cannot draw the background picture \"" + s.MapUserBackground + "\"").c_str(), hr));
    }
  }  // else black: a new buffer is zero-filled

  if (s.MapActive) {
    double latitude = 0, longitude = 0;
    ComputeViewCenter(view, &latitude, &longitude);

    // The map caches this picture needs, built through a map manager of its own.
    MapKindOptions kind_options;
    kind_options.folder = maps_folder;
    if (view.map_size) {
      kind_options.image = *view.map_size;
      kind_options.tile = MapSize{view.map_size->width, view.map_size->height / 6};
    }
    kind_options.month = DateFromTime(view.time).month;  // the seasonal image of the picture's month
    // The picture's three kinds, registered as the program registers them, and their
    // loaders taken as the rendering task takes them.
    const MapPairing pairing = PairMapKinds(s.MapGraphic);
    Ref<IMapManager> manager;
    if (HRESULT hr = CreateMapManager(manager.Put()); hr != S_OK) throw std::runtime_error(Message("cannot make the map manager", hr));
    for (std::uint32_t kind : {pairing.day, pairing.night, pairing.city_lights}) {
      Ref<IOrbiscapeMap> map;
      HRESULT hr = CreateOrbiscapeMap(kind, kind_options, map.Put());
      if (hr == S_OK) hr = manager->AddMap(map.get(), static_cast<std::int32_t>(kind));
      if (hr != S_OK) throw std::runtime_error(Message("cannot set up the map kinds", hr));
    }
    MapSources sources;
    if (HRESULT hr = GetMapSources(manager.get(), s.MapGraphic, &sources); hr != S_OK)
      throw std::runtime_error(Message("cannot set up the map kinds", hr));
    // Only the caches that the renderer reads in this shading are built; the other sources
    // are handed over all the same, since their presence sets the moonlight.
    const BandSources read =
        SelectBandSources(sources.day->GetMap()->GetKind(), s.MapShading, sources.night.get(), sources.city_lights.get());
    std::vector<IMapLoader*> builds{sources.day.get()};
    for (IMapLoader* loader : {read.night, read.third})
      if (loader && std::find(builds.begin(), builds.end(), loader) == builds.end()) builds.push_back(loader);
    for (IMapLoader* loader : builds) {
      // A missing strip is named before any work is done.
      IOrbiscapeMap* map = loader->GetMap();
      const std::int32_t strips = map->GetTileRowCount() * map->GetTileColumnCount();
      for (std::int32_t index = 0; index < strips; ++index) {
        char strip[4096] = "";
        map->GetTileFileName(index, strip, sizeof strip);
        if (!IsFile(strip))
          throw std::runtime_error(std::string("missing map strip \"") + strip + "\" of the " + map->GetDisplayName());
      }
    }
    Ref<ICallback> progress_callback;
    BuildProgress progress(builds.size());
    CallbackRegistration registration = 0;
    if (CreateCallback(progress_callback.Put()) != S_OK ||
        progress_callback->Register(BuildProgress::Handler, &progress, &registration) != S_OK)
      progress_callback.Reset();
    // The caches are independent of each other: built side by side, one loader per thread
    // (as many at a time as --threads allows).
    std::vector<HRESULT> results(builds.size(), S_OK);
    auto build = [&](std::size_t i) { results[i] = builds[i]->BuildCache(progress_callback.get()); };
    const std::size_t workers =
        view.threads > 0 ? static_cast<std::size_t>(view.threads) : std::max(1u, std::thread::hardware_concurrency());
    if (workers == 1) {
      for (std::size_t i = 0; i < builds.size(); ++i) build(i);
    } else {
      std::atomic<std::size_t> next{0};
      std::vector<std::thread> threads;
      for (std::size_t t = 0; t < std::min(workers, builds.size()); ++t)
        threads.emplace_back([&] {
          for (std::size_t i; (i = next.fetch_add(1)) < builds.size();) build(i);
        });
      for (std::thread& t : threads) t.join();
    }
    for (std::size_t i = 0; i < builds.size(); ++i) {
      if (results[i] == S_OK) continue;
      progress.Finish();
      IOrbiscapeMap* map = builds[i]->GetMap();
      const std::string name = map->GetDisplayName();
      // A positive code is the system's, from the cache file; the others come from the strips.
      if (results[i] > 0)
        throw std::runtime_error("cannot write the map cache of the " + name + " in \"" + GetMapCacheFolder() +
                                 "\": " + std::strerror(results[i]));
      char strip[4096] = "";
      map->GetTileFileName(0, strip, sizeof strip);
      throw std::runtime_error(Message(("cannot build the map cache of the " + name + " from \"" + FolderOf(strip) +
                                        "\": a strip is corrupt or unreadable")
                                           .c_str(),
                                       results[i]));
    }
    progress.Finish();

    // The renderer, set as the rendering task sets a monitor's renderer.
    Ref<IMapRenderer> renderer;
    if (HRESULT hr = CreateMapRenderer(host.get(), renderer.Put()); hr != S_OK)
      throw std::runtime_error(Message("cannot make the renderer", hr));
    renderer->SetCloudIntensity(s.MapCloudIntensity);
    renderer->SetUpdateInterval(s.UpdateFrequency);
    renderer->SetInvert(s.MapInvert);
    renderer->SetProjection(s.MapProjection);
    renderer->SetShading(s.MapShading);
    renderer->SetShowClouds(s.MapShowClouds);
    renderer->SetZoom(s.MapZoom);
    renderer->SetContrast(s.Contrast);
    renderer->SetCenter(latitude, longitude);
    renderer->SetDistributed(0);

    // Every run starts from the background: the disc projections blend their rims into
    // what the device holds.
    const int runs = std::max(1, view.repeat);
    Ref<IDeviceRenderer> background;
    if (runs > 1) {
      HRESULT hr = CreateDeviceRenderer(background.Put());
      if (hr == S_OK) hr = background->CreateBuffer(view.width, view.height, 32);
      if (hr == S_OK) hr = device->BlitTo(background.get(), 0, 0, view.width, view.height);
      if (hr != S_OK) throw std::runtime_error(Message("cannot keep the background for --repeat", hr));
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      if (run > 0) {
        if (HRESULT hr = background->BlitTo(device.get(), 0, 0, view.width, view.height); hr != S_OK)
          throw std::runtime_error(Message("cannot restore the background for --repeat", hr));
      }
      const auto start = std::chrono::steady_clock::now();
      const HRESULT hr = renderer->Render(sources.day.get(), sources.night.get(), sources.city_lights.get(),
                                          device.get(), nullptr,
                                          view.threads == 0 ? 1 : view.threads == 1 ? 0 : view.threads);
      times.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
      if (hr != S_OK) throw std::runtime_error(Message("rendering failed", hr));
    }
    if (view.repeat > 0) {
      std::vector<double> sorted = times;
      std::sort(sorted.begin(), sorted.end());
      const std::size_t n = sorted.size();
      const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
      std::fprintf(stderr, "render_ms median=%.1f min=%.1f max=%.1f\n", median, sorted.front(), sorted.back());
    }
  }

  if (HRESULT hr = device->SaveImageFile(output.c_str(), mime); hr != S_OK)
    throw std::runtime_error(Message(("cannot write \"" + output + "\"").c_str(), hr));
  return kExitOk;
}

}  // namespace orbiscape::cli
