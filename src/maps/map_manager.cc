/*
 * Keeps one map loader per integer code in an ordered map behind a mutex. Every change to the map
 * is made under the lock, and each loader that leaves it (replaced, removed or dropped at
 * destruction) is released only after the lock is let go. BuildAll copies the loaders under the
 * lock and builds without it. GetMapSources reads three loaders through the public interface.
 */
#include "maps/map_manager.h"

#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "maps/map_cache.h"
#include "maps/map_kinds.h"

namespace orbiscape {
namespace {

class CMapManager final : public ComObject<IMapManager> {
 public:
  explicit CMapManager(std::string folder) : folder_(std::move(folder)) {}

  ~CMapManager() override {
    std::map<std::int32_t, Ref<IMapLoader>> loaders;
    {
      std::lock_guard lock(mutex_);
      loaders.swap(loaders_);
    }
    // Released outside the lock (each loader deletes its cache file), since a build's
    // progress callback may look loaders up while holding its loader's lock.
  }

  HRESULT AddMap(IOrbiscapeMap* map, std::int32_t code) override {
    if (map == nullptr) return E_INVALIDARG;
    Ref<IMapLoader> loader;
    if (HRESULT hr = CreateMapLoader(folder_, loader.Put()); hr != S_OK) return hr;
    Ref<IOrbiscapeMap>::Adopt(loader->SetMap(map));  // drops the reference handed back
    Ref<IMapLoader> replaced;
    {
      std::lock_guard lock(mutex_);
      // operator[] creates an empty slot for a new code, so `replaced` then stays null and nothing
      // is released.
      Ref<IMapLoader>& slot = loaders_[code];
      replaced = std::move(slot);
      slot = std::move(loader);
    }
    return S_OK;  // `replaced` goes outside the lock
  }

  HRESULT GetLoader(std::int32_t code, IMapLoader** loader) override {
    if (loader == nullptr) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    auto it = loaders_.find(code);
    *loader = it == loaders_.end() ? nullptr : Ref<IMapLoader>(it->second).Detach();
    return *loader ? S_OK : kErrNothing;
  }

  HRESULT RemoveMap(std::int32_t code) override {
    // Declared before the lock, so it is destroyed after the lock and the loader's release runs
    // unlocked.
    Ref<IMapLoader> removed;
    std::lock_guard lock(mutex_);
    if (auto it = loaders_.find(code); it != loaders_.end()) {
      removed = std::move(it->second);
      loaders_.erase(it);
    }
    return S_OK;
  }

  HRESULT BuildAll(ICallback* callback) override {
    std::vector<Ref<IMapLoader>> loaders;
    {
      std::lock_guard lock(mutex_);
      // std::map iterates in ascending code order, which fixes the build order; the copied Refs
      // keep loaders alive if they are removed during the build.
      for (auto& [code, loader] : loaders_) loaders.push_back(loader);
    }
    if (loaders.empty()) return kErrNothing;
    for (const Ref<IMapLoader>& loader : loaders)
      if (HRESULT hr = loader->BuildCache(callback); hr != S_OK) return hr;
    return S_OK;
  }

 private:
  const std::string folder_;
  std::mutex mutex_;
  std::map<std::int32_t, Ref<IMapLoader>> loaders_;
};

}  // namespace

HRESULT GetMapSources(IMapManager* manager, std::int32_t map_graphic, MapSources* sources) {
  if (manager == nullptr || sources == nullptr) return E_INVALIDARG;
  *sources = MapSources{};
  const MapPairing pairing = PairMapKinds(map_graphic);
  MapSources found;
  // Each kind's code is paired with the field that receives its loader; `found` is moved out only
  // after all three lookups succeed, and on failure its references go with it.
  const std::pair<std::uint32_t, Ref<IMapLoader>*> lookups[] = {
      {pairing.day, &found.day}, {pairing.night, &found.night}, {pairing.city_lights, &found.city_lights}};
  for (const auto& [kind, loader] : lookups)
    if (HRESULT hr = manager->GetLoader(static_cast<std::int32_t>(kind), loader->Put()); hr != S_OK) return hr;
  *sources = std::move(found);
  return S_OK;
}

HRESULT CreateMapManager(const std::string& cache_folder, IMapManager** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  auto* manager = new (std::nothrow) CMapManager(cache_folder);
  if (manager == nullptr) return E_OUTOFMEMORY;
  *out = manager;
  return S_OK;
}

}  // namespace orbiscape
