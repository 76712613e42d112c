// The map rasters: a map kind (IOrbiscapeMap) says what its image is and where its strips
// lie, a map loader (IMapLoader) holds that image as one uncompressed raster in a
// memory-mapped cache file. Header-only, so that the renderer reads rasters through these
// interfaces without depending on the loader.
//
// Raster layout: 24 bits per pixel in the order blue, green, red; W + 1 columns and H + 1
// rows for an image of W x H pixels, where the extra column repeats each row's first pixel
// and the extra row repeats the last row, so that bilinear sampling at the right and bottom
// edges reads valid bytes. Rows are 3 (W + 1) bytes; pixel (x, y) is at y (3W + 3) + 3x.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolbox/callback.h"
#include "toolbox/unknown.h"

namespace orbiscape {

struct MapSize {
  std::int32_t width;
  std::int32_t height;
};

// Map kind codes: 1-4 are the day images (the `MapGraphic` values); the night images carry
// four-character codes.
inline constexpr std::uint32_t kMapKindSatellite = 1;
inline constexpr std::uint32_t kMapKindSeasonal = 2;
inline constexpr std::uint32_t kMapKindPolitical = 3;
inline constexpr std::uint32_t kMapKindShadedRelief = 4;
inline constexpr std::uint32_t kMapKindLunar = 0x4F424C4D;         // 'OBLM'
inline constexpr std::uint32_t kMapKindCityLights = 0x4F424E4D;    // 'OBNM'
inline constexpr std::uint32_t kMapKindPoliticalNight = 0x504E544D;  // 'PNTM'

class IOrbiscapeMap : public IUnknown {
 public:
  static constexpr GUID kIid{0x323AF1E5, 0x8474, 0x400D, {0x90, 0x0E, 0xC0, 0xAD, 0xCF, 0xFC, 0x0D, 0x69}};

  // Strip width and height; E_INVALIDARG for a null pointer.
  virtual HRESULT GetTileSize(MapSize* size) = 0;
  // Image width and height; E_INVALIDARG for a null pointer.
  virtual HRESULT GetImageSize(MapSize* size) = 0;
  virtual std::int32_t GetTileRowCount() = 0;
  virtual std::int32_t GetTileColumnCount() = 0;
  // The full path of strip `index` (from 0), cut to `capacity` - 1 bytes and terminated.
  virtual HRESULT GetTileFileName(std::int32_t index, char* buffer, std::size_t capacity) = 0;
  // The long name (also the cache file's name) and the name shown while the cache is built.
  virtual const char* GetName() = 0;
  virtual const char* GetDisplayName() = 0;
  virtual std::uint32_t GetKind() = 0;
};

class IMapLoader : public IUnknown {
 public:
  static constexpr GUID kIid{0xA2038282, 0xE671, 0x4FDB, {0xB4, 0x81, 0x6A, 0x4A, 0xD0, 0xFD, 0xE4, 0x74}};

  // (Re)writes the cache from the map's strips; `callback` may be null. The callback is
  // invoked after every line with this loader (IMapLoader*) as its argument; a non-zero
  // answer stops the build with that code (-128 for a cancel). 0 or an error.
  virtual HRESULT BuildCache(ICallback* callback) = 0;
  // Enters as a reader and returns the raster (null when the view is not mapped).
  virtual std::uint8_t* BeginRead() = 0;
  virtual void EndRead() = 0;
  // Gives back one mapping; the last one unmaps the view. 0 or a system error.
  virtual HRESULT UnmapView() = 0;
  // Takes one mapping; the first one maps the raster. 0 or a system error.
  virtual HRESULT MapView() = 0;
  // The current build's percentage.
  virtual std::int32_t GetProgress() = 0;
  // Holds `map` in place of the previous one; returns it with a reference for the caller.
  virtual IOrbiscapeMap* SetMap(IOrbiscapeMap* map) = 0;
  // The held map, no reference added (null when none).
  virtual IOrbiscapeMap* GetMap() = 0;
};

}  // namespace orbiscape
