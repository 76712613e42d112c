/*
 * Exercises the map manager's registry, source lookup and cache building. Maps are registered
 * under integer codes, and a second registration under a code replaces the earlier loader, which
 * lets its map go. GetMapSources picks the day, night and city-lights loaders for a map graphic
 * and returns all three or none. BuildAll builds each registered map's cache, calling the callback
 * repeatedly with the loader being built. A nonzero answer stops everything, and destroying the
 * manager deletes the cache files.
 */
#include "maps/map_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "maps/map_cache.h"
#include "maps/map_kinds.h"
#include "maps_test_support.h"
#include "toolbox/callback.h"

namespace orbiscape {
namespace {

using testing_support::MakeMap;
using testing_support::MapsFolder;
using testing_support::WriteStrips;

// Creates a manager whose cache files go to `folder`; a failed creation is only a non-fatal
// expectation, so the test carries on with whatever reference came back.
Ref<IMapManager> NewManager(const std::string& folder) {
  Ref<IMapManager> manager;
  EXPECT_EQ(CreateMapManager(folder, manager.Put()), S_OK);
  return manager;
}

TEST(MapManager, RegistryOfLoaders) {
  MapsFolder folder;
  Ref<IMapManager> manager = NewManager(folder.cache());
  Ref<IMapLoader> loader;
  // Before anything is registered, a lookup answers kErrNothing and leaves the out-reference
  // empty.
  EXPECT_EQ(manager->GetLoader(3, loader.Put()), kErrNothing);
  EXPECT_FALSE(loader);
  // A null map and a null out-pointer are both refused with E_INVALIDARG.
  EXPECT_EQ(manager->AddMap(nullptr, 3), E_INVALIDARG);
  EXPECT_EQ(manager->GetLoader(3, nullptr), E_INVALIDARG);

  // Registering twice under one code leaves the second.
  Ref<IOrbiscapeMap> first = MakeMap(kMapKindPolitical, folder.path(), {4, 2}, {4, 2});
  // A second kind, so the lookup can tell which registration won.
  Ref<IOrbiscapeMap> second = MakeMap(kMapKindShadedRelief, folder.path(), {4, 2}, {4, 2});
  ASSERT_EQ(manager->AddMap(first.get(), 3), S_OK);
  ASSERT_EQ(manager->AddMap(second.get(), 3), S_OK);
  ASSERT_EQ(manager->GetLoader(3, loader.Put()), S_OK);
  EXPECT_EQ(loader->GetMap(), second.get());
  // AddRef returns the new count: 2 means only `first` and this call hold the map, so neither the
  // manager nor the replaced loader still does.
  EXPECT_EQ(first->AddRef(), 2u);  // the replaced loader let its map go
  first->Release();

  // Removing is idempotent: a code that is no longer registered also answers S_OK.
  EXPECT_EQ(manager->RemoveMap(3), S_OK);
  EXPECT_EQ(manager->RemoveMap(3), S_OK);
  Ref<IMapLoader> gone;
  EXPECT_EQ(manager->GetLoader(3, gone.Put()), kErrNothing);
  // The loader fetched earlier still reaches its map after it left the registry.
  EXPECT_EQ(loader->GetMap(), second.get());  // the caller's reference keeps it alive
}

// The rasters of a picture are looked up by the pairing of its day image; a kind that is not
// registered is the answer and leaves no loader behind.
TEST(MapManager, SourcesOfEachDayImage) {
  MapsFolder folder;
  Ref<IMapManager> manager = NewManager(folder.cache());
  // Each kind is registered under its own kind value as code, which is how GetMapSources finds it;
  // the temporary reference ends with the statement, so only the registry keeps each map alive.
  for (std::uint32_t kind : kMapKindsInPreparationOrder)
    ASSERT_EQ(manager->AddMap(MakeMap(kind, folder.path(), {4, 2}, {4, 2}).get(), static_cast<std::int32_t>(kind)), S_OK);
  struct Row {
    std::int32_t map_graphic;
    std::uint32_t day, night;
  };
  // Map graphic, then the expected day and night kinds; the night image is lunar except for
  // graphic 3, and city lights are the same for all.
  const Row rows[] = {
      {1, kMapKindSatellite, kMapKindLunar},
      {2, kMapKindSeasonal, kMapKindLunar},
      {3, kMapKindPolitical, kMapKindPoliticalNight},
      {4, kMapKindShadedRelief, kMapKindLunar},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.map_graphic);
    MapSources sources;
    ASSERT_EQ(GetMapSources(manager.get(), r.map_graphic, &sources), S_OK);
    ASSERT_TRUE(sources.day && sources.night && sources.city_lights);
    EXPECT_EQ(sources.day->GetMap()->GetKind(), r.day);
    EXPECT_EQ(sources.night->GetMap()->GetKind(), r.night);
    EXPECT_EQ(sources.city_lights->GetMap()->GetKind(), kMapKindCityLights);
  }

  // Without city lights no graphic can be complete.
  ASSERT_EQ(manager->RemoveMap(static_cast<std::int32_t>(kMapKindCityLights)), S_OK);
  MapSources partial;
  // The lookup fails as a whole: no partial set of loaders is handed back.
  EXPECT_EQ(GetMapSources(manager.get(), 1, &partial), kErrNothing);
  EXPECT_FALSE(partial.day || partial.night || partial.city_lights);
  EXPECT_EQ(GetMapSources(nullptr, 1, &partial), E_INVALIDARG);
  EXPECT_EQ(GetMapSources(manager.get(), 1, nullptr), E_INVALIDARG);
}

// An empty folder string and a null callback are accepted when nothing is registered.
TEST(MapManager, BuildAllWithNothingRegistered) {
  Ref<IMapManager> manager = NewManager("");
  EXPECT_EQ(manager->BuildAll(nullptr), kErrNothing);
}

struct BuildLog {
  IMapManager* manager = nullptr;
  std::vector<std::uint32_t> kinds;  // each map as its build begins
  // When set, every callback answers kErrCancelled.
  bool cancel = false;
  // Starts true and is ANDed on each new map, so one failed lookup keeps it false.
  bool looked_up = true;
};

// Called many times per map, with the loader being built passed in `argument`; it records a kind
// only when the map changes. For example, calls for satellite, satellite, seasonal record
// satellite, seasonal.
std::int32_t OnLine(ICallback*, void* context, std::intptr_t argument) {
  auto* log = static_cast<BuildLog*>(context);
  auto* loader = reinterpret_cast<IMapLoader*>(argument);
  const std::uint32_t kind = loader->GetMap()->GetKind();
  if (log->kinds.empty() || log->kinds.back() != kind) {
    log->kinds.push_back(kind);
    // The registry stays open during the builds.
    Ref<IMapLoader> same;
    // Looks the kind up again during the build and requires the very same loader object back.
    log->looked_up &= log->manager->GetLoader(static_cast<std::int32_t>(kind), same.Put()) == S_OK &&
                      same.get() == loader;
  }
  // Any nonzero answer cancels the build.
  return log->cancel ? kErrCancelled : 0;
}

// The maps stay in `maps` so their names can still be asked for after the manager is gone.
TEST(MapManager, BuildsEveryCacheInCodeOrderAndStopsAtCancel) {
  MapsFolder folder;
  Ref<IMapManager> manager = NewManager(folder.cache());
  std::vector<Ref<IOrbiscapeMap>> maps;
  for (std::uint32_t kind : kMapKindsInPreparationOrder) {
    // Tiles are half the image height, so each map has more than one strip to assemble.
    maps.push_back(MakeMap(kind, folder.path(), {6, 4}, {6, 2}));
    WriteStrips(maps.back().get(), "image/jpeg");
    ASSERT_EQ(manager->AddMap(maps.back().get(), static_cast<std::int32_t>(maps.back()->GetKind())), S_OK);
  }
  Ref<ICallback> callback;
  ASSERT_EQ(CreateCallback(callback.Put()), S_OK);
  BuildLog log;
  log.manager = manager.get();
  CallbackRegistration registration = 0;
  ASSERT_EQ(callback->Register(OnLine, &log, &registration), S_OK);
  ASSERT_EQ(manager->BuildAll(callback.get()), S_OK);
  EXPECT_EQ(log.kinds, (std::vector<std::uint32_t>{kMapKindSatellite, kMapKindSeasonal, kMapKindPolitical,
                                                   kMapKindShadedRelief, kMapKindLunar, kMapKindCityLights,
                                                   kMapKindPoliticalNight}));
  EXPECT_TRUE(log.looked_up);
  // Each map's cache file sits in the cache folder under the map's name.
  for (const Ref<IOrbiscapeMap>& map : maps)
    EXPECT_TRUE(std::filesystem::exists(folder.cache() + map->GetName())) << map->GetName();

  // Cancelling during the first map ends everything with -128.
  log.kinds.clear();
  // The first callback of the first map already answers cancelled, so no later map begins.
  log.cancel = true;
  EXPECT_EQ(manager->BuildAll(callback.get()), kErrCancelled);
  EXPECT_EQ(log.kinds, std::vector<std::uint32_t>{kMapKindSatellite});

  // The manager's end takes every cache file with it.
  manager.Reset();
  for (const Ref<IOrbiscapeMap>& map : maps)
    EXPECT_FALSE(std::filesystem::exists(folder.cache() + map->GetName())) << map->GetName();
}

}  // namespace
}  // namespace orbiscape
