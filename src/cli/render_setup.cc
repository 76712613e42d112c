/*
 * Sets up what the picture commands need before drawing. CliRenderHost serves the renderer a fixed
 * moment and a cloud raster guarded by a reader-writer lock. MapsFolder locates the map images.
 * PrepareMaps registers each view's map kinds, collects the loaders the renderer will read and
 * verifies every strip file exists. It then builds those caches on worker threads, reporting
 * through a callback into BuildProgress, and fails with the first loader's error. The output-path
 * checks and the "(error N)" message helper close the file.
 */
#include "cli/render_setup.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/view_options.h"
#include "clouds/cloud_raster.h"
#include "output/image.h"
#include "maps/map_cache.h"
#include "maps/map_kinds.h"
#include "renderer/map_renderer.h"
#include "toolbox/callback.h"
#include "toolbox/files.h"

namespace orbiscape::cli {
namespace {

// Progress of the cache building on stderr: on a terminal one line rewritten with the
// percentage of all the caches together, elsewhere one line per map as its building starts.
class BuildProgress {
 public:
  // Checks whether stderr is a terminal. maps_ is at least 1, so Show never divides by zero even
  // with no builds.
  explicit BuildProgress(std::size_t maps) : terminal_(::isatty(2) == 1), maps_(std::max<std::size_t>(maps, 1)) {}
  // Clears the terminal line even when PrepareMaps leaves through an exception.
  ~BuildProgress() { Finish(); }

  // Registered with the BuildProgress object as `context`; the callback argument carries the
  // reporting loader's pointer.
  static std::int32_t Handler(ICallback*, void* context, std::intptr_t argument) {
    static_cast<BuildProgress*>(context)->Show(reinterpret_cast<IMapLoader*>(argument));
    return 0;
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    // Carriage return plus ANSI erase-to-end wipes the percentage line, and only when one was
    // actually written to a terminal.
    if (terminal_ && shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  // Called concurrently from the build threads; the loader's progress is read before taking the
  // lock.
  void Show(IMapLoader* loader) {
    const std::int32_t percent = loader->GetProgress();
    std::lock_guard lock(mutex_);
    auto it = std::find_if(seen_.begin(), seen_.end(), [loader](const auto& s) { return s.first == loader; });
    const bool first = it == seen_.end();
    if (first) {
      // A loader's first report; off a terminal this is the only line it ever prints.
      seen_.emplace_back(loader, percent);
      if (!terminal_) {
        IOrbiscapeMap* map = loader->GetMap();
        // A loader without a map prints an empty name.
        std::fprintf(stderr, "Preparing Map Cache: %s\n", map ? map->GetDisplayName() : "");
      }
    } else {
      it->second = percent;
    }
    if (!terminal_) return;
    std::int32_t sum = 0;
    for (const auto& s : seen_) sum += s.second;
    // Averages over every map, counting unseen ones as 0: with 3 maps, reports of 100 and 50 give
    // 150/3 = 50.
    const int overall = static_cast<int>(sum / static_cast<std::int32_t>(maps_));
    // The line is rewritten only when the whole percentage changes, which keeps terminal output
    // small.
    if (overall == last_overall_) return;
    last_overall_ = overall;
    std::fprintf(stderr, "\rPreparing Map Cache: %3d%%\033[K", overall);
    shown_ = true;
  }

  const bool terminal_;
  const std::size_t maps_;
  std::mutex mutex_;
  std::vector<std::pair<IMapLoader*, std::int32_t>> seen_;
  // Starts at -1 so that an initial 0% is still printed.
  int last_overall_ = -1;
  bool shown_ = false;
};

}  // namespace

// The exclusive lock makes LockCloudLayer readers wait while the raster is replaced. The device is
// created once and reused on later loads.
HRESULT CliRenderHost::LoadClouds(const std::string& path) {
  std::unique_lock lock(clouds_lock_);
  if (!clouds_) {
    if (HRESULT hr = CreateDeviceRenderer(clouds_.Put()); hr != S_OK) return hr;
  }
  HRESULT hr = BuildCloudRaster(path, clouds_.get());
  // A failed load clears loaded_, so readers get an empty layer even though the device exists.
  loaded_ = hr == S_OK;
  return hr;
}

void CliRenderHost::LoadCloudsFor(const std::string& path, bool given) {
  // An empty path (no --clouds, or "auto") means the data folder's default image.
  const std::string clouds = path.empty() ? DefaultCloudImagePath() : path;
  if (HRESULT hr = LoadClouds(clouds); hr != S_OK) {
    if (given) throw std::runtime_error(Message(("cannot read the cloud image \"" + clouds + "\"").c_str(), hr));
    // The preference file asks for clouds that were never downloaded: a picture without.
    std::fprintf(stderr, "%s: no cloud image at \"%s\"; drawing without clouds\n", kProgramName, clouds.c_str());
  }
}

// The shared lock stays held after return and is released only by UnlockCloudLayer, so every call
// must be paired with one. The layer stays empty unless a load succeeded and the raster has bits.
void CliRenderHost::LockCloudLayer(CloudLayer* layer) {
  clouds_lock_.lock_shared();
  *layer = CloudLayer{};
  if (loaded_ && clouds_ && clouds_->GetBits() != nullptr)
    *layer = {clouds_->GetBits(), clouds_->GetWidth(), clouds_->GetHeight(), clouds_->GetStride()};
}

std::string MapsFolder(const std::string& given, bool need_maps) {
  std::string folder = given;
  if (folder.empty() && !GetProgramFolder(&folder))
    throw std::runtime_error("cannot find the program's folder (give --maps DIR)");
  // Ensures a trailing slash so that "Maps" can be appended, e.g. "/opt/x" becomes "/opt/x/".
  if (folder.back() != '/') folder += '/';
  if (need_maps && !IsFolder(folder + "Maps"))
    throw std::runtime_error("no Maps folder in \"" + folder + "\" (build the orbiscape-data target or give --maps DIR)");
  return folder;
}

Ref<IMapManager> PrepareMaps(const std::string& maps_folder, const std::optional<MapSize>& map_size, TimeValue time,
                             int threads, std::span<const MapNeed> needs) {
  MapKindOptions kind_options;
  kind_options.folder = maps_folder;
  if (map_size) {
    // Tiles are the full width and a sixth of the height, e.g. 3600x1800 gives 3600x300 tiles;
    // TakeViewOptions guarantees the height divides by 6.
    kind_options.image = *map_size;
    kind_options.tile = MapSize{map_size->width, map_size->height / 6};
  }
  kind_options.month = DateFromTime(time).month;  // the seasonal image of the picture's month
  Ref<IMapManager> manager;
  if (HRESULT hr = CreateMapManager(manager.Put()); hr != S_OK) throw std::runtime_error(Message("cannot make the map manager", hr));
  // Each view's three kinds, registered as the program registers them. Only the caches that
  // the renderer reads in a view's shading are built; the other sources are handed over all
  // the same, since their presence sets the moonlight.
  std::vector<IMapLoader*> builds;
  std::vector<Ref<IMapLoader>> held;
  for (const MapNeed& need : needs) {
    const MapPairing pairing = PairMapKinds(need.graphic);
    // The day, night and city-lights kinds of the graphic. A kind that an earlier need already
    // registered is skipped, so views sharing kinds register it only once.
    for (std::uint32_t kind : {pairing.day, pairing.night, pairing.city_lights}) {
      Ref<IMapLoader> present;
      if (manager->GetLoader(static_cast<std::int32_t>(kind), present.Put()) == S_OK) continue;
      Ref<IOrbiscapeMap> map;
      HRESULT hr = CreateOrbiscapeMap(kind, kind_options, map.Put());
      if (hr == S_OK) hr = manager->AddMap(map.get(), static_cast<std::int32_t>(kind));
      if (hr != S_OK) throw std::runtime_error(Message("cannot set up the map kinds", hr));
    }
    MapSources sources;
    if (HRESULT hr = GetMapSources(manager.get(), need.graphic, &sources); hr != S_OK)
      throw std::runtime_error(Message("cannot set up the map kinds", hr));
    // Decides from the day map's kind and the shading which night and third loaders the renderer
    // reads; either may be null.
    const BandSources reads =
        SelectBandSources(sources.day->GetMap()->GetKind(), need.shading, sources.night.get(), sources.city_lights.get());
    // Collects loaders without duplicates across needs, so each cache is built once.
    for (IMapLoader* loader : {sources.day.get(), reads.night, reads.third})
      if (loader && std::find(builds.begin(), builds.end(), loader) == builds.end()) builds.push_back(loader);
    // Keeps the loaders referenced until the function ends, because `builds` holds only raw
    // pointers.
    held.insert(held.end(), {sources.day, sources.night, sources.city_lights});
  }
  for (IMapLoader* loader : builds) {
    // A missing strip is named before any work is done.
    IOrbiscapeMap* map = loader->GetMap();
    // Every strip file of the map, rows times columns, must exist before any cache is built.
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
  // When the callback cannot be created or registered, it is reset, and the builds run without
  // progress output.
  if (CreateCallback(progress_callback.Put()) != S_OK ||
      progress_callback->Register(BuildProgress::Handler, &progress, &registration) != S_OK)
    progress_callback.Reset();
  // The caches are independent of each other: built side by side, one loader per thread.
  std::vector<HRESULT> results(builds.size(), S_OK);
  // Each index writes only its own slot of `results`, so the threads need no lock for them.
  auto build = [&](std::size_t i) { results[i] = builds[i]->BuildCache(progress_callback.get()); };
  const std::size_t workers =
      threads > 0 ? static_cast<std::size_t>(threads) : std::max(1u, std::thread::hardware_concurrency());
  // A single worker builds the caches in order on the calling thread.
  if (workers == 1) {
    for (std::size_t i = 0; i < builds.size(); ++i) build(i);
  } else {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers_run;
    // Never starts more threads than loaders; with no loaders, none start.
    for (std::size_t t = 0; t < std::min(workers, builds.size()); ++t)
      workers_run.emplace_back([&] {
        // fetch_add hands out each index exactly once across all threads.
        for (std::size_t i; (i = next.fetch_add(1)) < builds.size();) build(i);
      });
    // All threads are joined before `results` is read.
    for (std::thread& t : workers_run) t.join();
  }
  // Only the first failing loader is reported; any later failures are not shown.
  for (std::size_t i = 0; i < builds.size(); ++i) {
    if (results[i] == S_OK) continue;
    // Clears the progress line before the error text reaches stderr.
    progress.Finish();
    IOrbiscapeMap* map = builds[i]->GetMap();
    const std::string name = map->GetDisplayName();
    // A positive code is the system's, from the cache file; the others come from the strips.
    if (results[i] > 0)
      throw std::runtime_error("cannot write the map cache of the " + name + " in \"" + GetMapCacheFolder() +
                               "\": " + std::strerror(results[i]));
    char strip[4096] = "";
    // Strip 0's folder names the directory holding the map's strips.
    map->GetTileFileName(0, strip, sizeof strip);
    throw std::runtime_error(Message(("cannot build the map cache of the " + name + " from \"" + FolderOf(strip) +
                                      "\": a strip is corrupt or unreadable")
                                         .c_str(),
                                     results[i]));
  }
  // A second Finish from the destructor does nothing, since shown_ is already false.
  progress.Finish();
  return manager;
}

const char* MimeTypeForPath(const std::string& path) {
  // A slash after the last dot means the dot belongs to a folder name, e.g. "out.d/picture" yields
  // nullptr.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return nullptr;
  std::string ext = path.substr(dot + 1);
  // ASCII lower-casing, so "Earth.JPG" matches "jpg".
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == "png") return kMimePng;
  if (ext == "jpg" || ext == "jpeg") return kMimeJpeg;
  if (ext == "bmp") return kMimeBmp;
  return nullptr;
}

const char* CheckOutputPath(const std::string& output) {
  const char* mime = MimeTypeForPath(output);
  if (output.empty() || mime == nullptr)
    throw UsageError("--output: expected a file name ending in .png, .jpg, .jpeg or .bmp, got \"" + output + "\"");
  if (IsFolder(output)) throw std::runtime_error("cannot write \"" + output + "\": it is a folder");
  const std::string output_folder = FolderOf(output);
  // Needs write and search permission on the folder; a bare name checks ".".
  if (!IsFolder(output_folder) || ::access(output_folder.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error("cannot write \"" + output + "\": the folder \"" + output_folder +
                             "\" does not exist or is not writable");
  return mime;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/x.png" gives "/", "a/b/c.png" gives "a/b" and "x.png" gives ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// E.g. ("rendering failed", -5) gives "rendering failed (error -5)".
std::string Message(const char* what, HRESULT hr) { return std::string(what) + " (error " + std::to_string(hr) + ")"; }

}  // namespace orbiscape::cli
