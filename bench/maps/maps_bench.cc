// Building the seven map caches from the real strips, as the program does at every start.
// The strips are looked for in $ORBISCAPE_MAPS_DIR/Maps, else /tmp/mapsout/Maps (where
// data/build-maps.sh puts them); without them the benchmarks are skipped.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "maps/map_cache.h"
#include "maps/map_kinds.h"
#include "maps/map_manager.h"

namespace orbiscape {
namespace {

// The folder comes back with a trailing slash, or empty when it has no Maps subfolder. An unset or
// empty variable falls back to /tmp/mapsout, so ORBISCAPE_MAPS_DIR=/data gives "/data/" only if
// /data/Maps is a directory.
std::string MapsFolder() {
  const char* dir = std::getenv("ORBISCAPE_MAPS_DIR");
  std::string folder = dir && *dir ? dir : "/tmp/mapsout";
  if (folder.back() != '/') folder += '/';
  return std::filesystem::is_directory(folder + "Maps") ? folder : std::string();
}

// mkdtemp replaces the six X's in place inside pattern's buffer, so on success pattern already
// holds the folder it made. On failure the result is empty.
std::string CacheFolder() {
  std::string pattern = GetMapCacheFolder() + "orb-maps-bench-XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
}

// The first month that has seasonal strips, so that the seasonal map can be built.
std::int32_t SeasonalMonth(const std::string& folder) {
  for (int month = 1; month <= 12; ++month) {
    char name[64];
    // %.2d pads to two digits, so month 3 looks for "Maps/NAT-03-1.jpg".
    std::snprintf(name, sizeof name, "Maps/NAT-%.2d-1.jpg", month);
    if (std::filesystem::exists(folder + name)) return month;
  }
  // When no month has strips, the search ends on month 1.
  return 1;
}

void BM_BuildAllSevenCaches(benchmark::State& state) {
  const std::string maps = MapsFolder();
  if (maps.empty()) {
    state.SkipWithError("no map strips (run data/build-maps.sh into /tmp/mapsout)");
    return;
  }
  const std::string cache = CacheFolder();
  Ref<IMapManager> manager;
  CreateMapManager(cache, manager.Put());
  MapKindOptions options;
  options.folder = maps;
  options.month = SeasonalMonth(maps);
  // Every kind is registered before timing starts, so the loop below times only the builds.
  for (std::uint32_t kind : kMapKindsInPreparationOrder) {
    Ref<IOrbiscapeMap> map;
    CreateOrbiscapeMap(kind, options, map.Put());
    manager->AddMap(map.get(), static_cast<std::int32_t>(kind));
  }
  // Each iteration rebuilds every registered cache into the same temporary folder.
  for (auto _ : state) {
    const HRESULT hr = manager->BuildAll(nullptr);
    if (hr != S_OK) {
      state.SkipWithError(("BuildAll failed with " + std::to_string(hr)).c_str());
      break;
    }
  }
  // The counter is seven times the size of one cache file of kMapImageSize.
  state.counters["bytes_per_build"] = 7.0 * static_cast<double>(MapCacheFileSize(kMapImageSize));
  // The manager is released first, and then the folder is removed together with every cache built
  // into it.
  manager.Reset();
  std::filesystem::remove_all(cache);
}
BENCHMARK(BM_BuildAllSevenCaches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BuildOneCache(benchmark::State& state) {
  const std::string maps = MapsFolder();
  if (maps.empty()) {
    state.SkipWithError("no map strips (run data/build-maps.sh into /tmp/mapsout)");
    return;
  }
  const std::string cache = CacheFolder();
  MapKindOptions options;
  options.folder = maps;
  Ref<IOrbiscapeMap> map;
  CreateOrbiscapeMap(kMapKindSatellite, options, map.Put());
  Ref<IMapLoader> loader;
  CreateMapLoader(cache, loader.Put());
  // SetMap returns the map the loader held before. A temporary Ref adopts it, so it is released at
  // the end of this statement.
  Ref<IOrbiscapeMap>::Adopt(loader->SetMap(map.get()));
  // Only the satellite kind is built here, ten times in all.
  for (auto _ : state)
    if (loader->BuildCache(nullptr) != S_OK) {
      state.SkipWithError("BuildCache failed");
      break;
    }
  loader.Reset();
  std::filesystem::remove_all(cache);
}
BENCHMARK(BM_BuildOneCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace orbiscape
