// The seven map kinds: one stateless object per source image, saying how large it is, how
// it is cut into JPEG strips in Maps/, where each strip lies and which code names it.
#pragma once

#include <cstdint>
#include <string>

#include "maps/map_loader.h"

namespace orbiscape {

// The seasonal map also holds its calendar month (1-12), which picks its strips.
class IOrbiscapeSeasonalMap : public IOrbiscapeMap {
 public:
  static constexpr GUID kIid{0xFCD86A15, 0xC7EC, 0x4242, {0x99, 0x5A, 0xAC, 0xE1, 0xBC, 0x54, 0x70, 0x4F}};

  // E_INVALIDARG for a month outside 1-12 (the month is kept).
  virtual HRESULT SetMonth(std::int32_t month) = 0;
  virtual std::int32_t GetMonth() = 0;
};

// The shipped geometry: a 5400 x 2700 image in six strips of 5400 x 450, one column.
inline constexpr MapSize kMapImageSize{5400, 2700};
inline constexpr MapSize kMapTileSize{5400, 450};

// The kinds in the order the application hands them to the cache preparation.
inline constexpr std::uint32_t kMapKindsInPreparationOrder[7] = {
    kMapKindSatellite, kMapKindLunar,    kMapKindCityLights,    kMapKindPolitical,
    kMapKindSeasonal,  kMapKindPoliticalNight, kMapKindShadedRelief};

struct MapKindOptions {
  // The folder that holds Maps/, ending with '/'; empty: the program's folder.
  std::string folder;
  MapSize image = kMapImageSize;
  MapSize tile = kMapTileSize;
  // The seasonal map's month; 0: the month of the local date.
  std::int32_t month = 0;
};

// Makes the map kind `kind` (one of the kMapKind codes); E_INVALIDARG for another code or
// a geometry whose image is not a whole number of strips.
HRESULT CreateOrbiscapeMap(std::uint32_t kind, const MapKindOptions& options, IOrbiscapeMap** out);
inline HRESULT CreateOrbiscapeMap(std::uint32_t kind, IOrbiscapeMap** out) {
  return CreateOrbiscapeMap(kind, MapKindOptions{}, out);
}

// The folder of the running program, ending with '/': the folder of /proc/self/exe, or
// ../share/orbiscape/ beside it when only that one holds Maps/. False when unknown.
bool GetProgramFolder(std::string* folder);

// The rasters that go with the day image `map_graphic` (1-4): the day raster is that kind,
// the night raster the political night map for the political map and the lunar map
// otherwise, the city lights always the city-light map.
struct MapPairing {
  std::uint32_t day, night, city_lights;
};
MapPairing PairMapKinds(std::int32_t map_graphic);

}  // namespace orbiscape
