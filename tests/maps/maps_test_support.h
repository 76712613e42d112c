// Shared helpers of the map tests: a private folder with synthetic strip files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "maps/map_kinds.h"
#include "output/image.h"

namespace orbiscape::testing_support {

// A folder of its own with a Maps/ subfolder, removed with its contents at the end.
class MapsFolder {
 public:
  MapsFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orb-maps-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
    EXPECT_FALSE(path_.empty());
    std::filesystem::create_directory(path_ + "Maps");
    std::filesystem::create_directory(path_ + "cache");
  }
  ~MapsFolder() { std::filesystem::remove_all(path_); }
  // The folder that holds Maps/, ending with '/'.
  const std::string& path() const { return path_; }
  // The folder for cache files, ending with '/'.
  std::string cache() const { return path_ + "cache/"; }

 private:
  std::string path_;
};

// The colour of strip pixel (x, y) of strip `index` of the map `kind`: distinct per strip,
// smooth enough for JPEG.
inline std::uint32_t StripColour(std::uint32_t kind, int index, int x, int y) {
  return (kind * 40 + index * 30) % 200 << 16 | (x * 9 % 256) << 8 | (y * 13 % 256);
}

// Writes every strip of `map` with the encoder of `mime` (the file names end in .jpg
// whatever the format) and returns the strips' decoded pixels, as the loader will see them.
inline std::vector<Image> WriteStrips(IOrbiscapeMap* map, const char* mime) {
  MapSize tile{};
  map->GetTileSize(&tile);
  const int count = map->GetTileRowCount() * map->GetTileColumnCount();
  std::vector<Image> strips;
  for (int index = 0; index < count; ++index) {
    Image image;
    image.width = tile.width;
    image.height = tile.height;
    image.bits_per_pixel = 24;
    image.stride = static_cast<std::int32_t>(PaddedStride(tile.width, 24));
    image.pixels.assign(static_cast<std::size_t>(image.stride) * tile.height, 0);
    for (int y = 0; y < tile.height; ++y)
      for (int x = 0; x < tile.width; ++x) {
        const std::uint32_t c = StripColour(map->GetKind(), index, x, y);
        std::uint8_t* p = &image.pixels[y * image.stride + 3 * x];
        p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
      }
    char name[4096];
    EXPECT_EQ(map->GetTileFileName(index, name, sizeof name), S_OK);
    EXPECT_EQ(SaveImage(image.View(), name, mime), S_OK);
    Image decoded;
    EXPECT_EQ(LoadImage(name, &decoded), S_OK);
    strips.push_back(std::move(decoded));
  }
  return strips;
}

inline Ref<IOrbiscapeMap> MakeMap(std::uint32_t kind, const std::string& folder, MapSize image, MapSize tile) {
  MapKindOptions options;
  options.folder = folder;
  options.image = image;
  options.tile = tile;
  options.month = 7;
  Ref<IOrbiscapeMap> map;
  EXPECT_EQ(CreateOrbiscapeMap(kind, options, map.Put()), S_OK);
  return map;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orbiscape::testing_support
