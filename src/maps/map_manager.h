// The map manager: the registry of map loaders, one per map kind, filed under the kind's
// code. The cache preparation registers the kinds and builds every cache through it; the
// rendering task takes the loaders of its rasters from it by code.
#pragma once

#include <cstdint>
#include <string>

#include "maps/map_loader.h"

namespace orbiscape {

class IMapManager : public IUnknown {
 public:
  static constexpr GUID kIid{0xA9EC0360, 0xBAC7, 0x46C7, {0xAE, 0xAB, 0x47, 0x00, 0xE1, 0xDD, 0x35, 0xC9}};

  // Makes a loader for `map` and files it under `code`, replacing (and releasing) one filed
  // there before. E_INVALIDARG for a null map, else the loader's creation result.
  virtual HRESULT AddMap(IOrbiscapeMap* map, std::int32_t code) = 0;
  // The loader filed under `code` with a reference added; -900 and null when there is none,
  // E_INVALIDARG for a null out-pointer.
  virtual HRESULT GetLoader(std::int32_t code, IMapLoader** loader) = 0;
  // Releases and removes the loader filed under `code`, if any.
  virtual HRESULT RemoveMap(std::int32_t code) = 0;
  // Builds every cache in ascending code order, stopping at the first failure, which is the
  // answer; -900 with nothing registered. Runs without the registry's lock, so loaders can
  // be looked up meanwhile.
  virtual HRESULT BuildAll(ICallback* callback) = 0;
};

// The three rasters of a picture of the day image `map_graphic` (1-4), as the renderer takes
// them: the loaders filed under the codes of PairMapKinds -- the day image, its night image
// and the city lights.
struct MapSources {
  Ref<IMapLoader> day, night, city_lights;
};

// Looks the three loaders up in that order; the first failure is the answer (-900 for a code
// with no loader), and `sources` is then left empty. E_INVALIDARG for a null argument.
HRESULT GetMapSources(IMapManager* manager, std::int32_t map_graphic, MapSources* sources);

// A manager whose loaders keep their cache files in `cache_folder` (empty: the folder
// GetMapCacheFolder names).
HRESULT CreateMapManager(const std::string& cache_folder, IMapManager** out);
inline HRESULT CreateMapManager(IMapManager** out) { return CreateMapManager(std::string(), out); }

}  // namespace orbiscape
