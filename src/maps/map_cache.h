// The map loader: turns one map kind's JPEG strips into one uncompressed raster in a
// memory-mapped cache file (layout in maps/map_loader.h), which every rendering thread
// reads by address arithmetic.
//
// A reader calls MapView, then BeginRead for the raster, reads, EndRead, and UnmapView.
// The readers as a group hold a gate that keeps the view from being mapped, unmapped or
// rebuilt under them.
#pragma once

#include <cstdint>
#include <string>

#include "maps/map_loader.h"

namespace orbiscape {

// Bytes of the cache file of a W x H image: W + 1 pixels of 3 bytes per row, H + 1 rows.
constexpr std::int64_t MapCacheFileSize(MapSize image) {
  return (3 * std::int64_t{image.width} + 3) * (std::int64_t{image.height} + 1);
}

// The folder of the cache files, ending with '/': $ORBISCAPEDATA when set, else the user's
// temporary folder (UserCacheFolder: private, on disk); "" when there is neither.
std::string GetMapCacheFolder();

// A loader without a map whose cache files go to `cache_folder` (empty: GetMapCacheFolder();
// E_FAIL when that is empty too). The file, named by the map's GetName, is deleted with the
// loader.
HRESULT CreateMapLoader(const std::string& cache_folder, IMapLoader** out);
inline HRESULT CreateMapLoader(IMapLoader** out) { return CreateMapLoader(std::string(), out); }

}  // namespace orbiscape
