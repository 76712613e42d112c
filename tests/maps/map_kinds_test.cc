#include "maps/map_kinds.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace orbiscape {
namespace {

constexpr std::uint32_t FourCharacters(const char (&c)[5]) {
  return std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
         std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint8_t(c[3]);
}

Ref<IOrbiscapeMap> Make(std::uint32_t kind, std::int32_t month = 1) {
  MapKindOptions options;
  options.folder = "/opt/orbiscape/";
  options.month = month;
  Ref<IOrbiscapeMap> map;
  EXPECT_EQ(CreateOrbiscapeMap(kind, options, map.Put()), S_OK);
  return map;
}

std::string TileName(IOrbiscapeMap* map, int index) {
  char name[512];
  EXPECT_EQ(map->GetTileFileName(index, name, sizeof name), S_OK);
  return name;
}

TEST(MapKinds, NamesCodesAndStripFiles) {
  struct Row {
    std::uint32_t kind;
    std::uint32_t code;
    const char* name;
    const char* display;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {kMapKindSatellite, 1, "Orbiscape Satelite Solar Map", "Satelite - Verdance\u2122", "Maps/SOL-1.jpg",
       "Maps/SOL-6.jpg"},
      {kMapKindSeasonal, 2, "Orbiscape Seasonal Map", "Satelite - Seasonal", "Maps/NAT-01-1.jpg", "Maps/NAT-01-6.jpg"},
      {kMapKindPolitical, 3, "Orbiscape Political Map", "Political", "Maps/POL-1.jpg", "Maps/POL-6.jpg"},
      {kMapKindShadedRelief, 4, "Orbiscape Shaded Relief Map", "Shaded Relief Map", "Maps/REL-1.jpg",
       "Maps/REL-6.jpg"},
      {kMapKindLunar, FourCharacters("OBLM"), "Orbiscape Satelite Lunar Map", "Lunar Map", "Maps/LUN-1.jpg",
       "Maps/LUN-6.jpg"},
      {kMapKindCityLights, FourCharacters("OBNM"), "Orbiscape CityLight Map", "City-Light Map", "Maps/DRK-1.jpg",
       "Maps/DRK-6.jpg"},
      {kMapKindPoliticalNight, FourCharacters("PNTM"), "Orbiscape Political Night Map", "Political Night Map",
       "Maps/PNT-1.jpg", "Maps/PNT-6.jpg"},
  };
  EXPECT_EQ(FourCharacters("PNTM"), 0x504E544Du);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Ref<IOrbiscapeMap> map = Make(r.kind);
    EXPECT_EQ(map->GetKind(), r.code);
    EXPECT_STREQ(map->GetName(), r.name);
    EXPECT_STREQ(map->GetDisplayName(), r.display);
    EXPECT_EQ(TileName(map.get(), 0), std::string("/opt/orbiscape/") + r.first);
    EXPECT_EQ(TileName(map.get(), 5), std::string("/opt/orbiscape/") + r.last);
    // The shipped geometry.
    MapSize tile{}, image{};
    ASSERT_EQ(map->GetTileSize(&tile), S_OK);
    ASSERT_EQ(map->GetImageSize(&image), S_OK);
    EXPECT_EQ(tile.width, 5400);
    EXPECT_EQ(tile.height, 450);
    EXPECT_EQ(image.width, 5400);
    EXPECT_EQ(image.height, 2700);
    EXPECT_EQ(map->GetTileRowCount(), 6);
    EXPECT_EQ(map->GetTileColumnCount(), 1);
    EXPECT_EQ(map->GetTileSize(nullptr), E_INVALIDARG);
    EXPECT_EQ(map->GetImageSize(nullptr), E_INVALIDARG);
  }
  // In ascending code order the kinds run day images first, then the night images.
  for (std::size_t i = 1; i < std::size(rows); ++i) EXPECT_LT(rows[i - 1].code, rows[i].code);
}

TEST(MapKinds, SeasonalMapNamesItsMonth) {
  Ref<IOrbiscapeMap> map = Make(kMapKindSeasonal, 1);
  EXPECT_EQ(TileName(map.get(), 2), "/opt/orbiscape/Maps/NAT-01-3.jpg");  // January, third strip
  Ref<IOrbiscapeSeasonalMap> seasonal;
  ASSERT_EQ(map.As(&seasonal), S_OK);
  EXPECT_EQ(seasonal->SetMonth(7), S_OK);
  EXPECT_EQ(seasonal->GetMonth(), 7);
  EXPECT_EQ(TileName(map.get(), 2), "/opt/orbiscape/Maps/NAT-07-3.jpg");
  EXPECT_EQ(seasonal->SetMonth(13), E_INVALIDARG);
  EXPECT_EQ(seasonal->SetMonth(0), E_INVALIDARG);
  EXPECT_EQ(seasonal->GetMonth(), 7);
  // Only the seasonal map has the seasonal interface.
  Ref<IOrbiscapeMap> other = Make(kMapKindPolitical);
  Ref<IOrbiscapeSeasonalMap> none;
  EXPECT_EQ(other.As(&none), E_NOINTERFACE);
  EXPECT_FALSE(none);
  Ref<IUnknown> unknown;
  EXPECT_EQ(other.As(&unknown), S_OK);
  Ref<IOrbiscapeMap> back;
  EXPECT_EQ(unknown.As(&back), S_OK);
  EXPECT_EQ(back.get(), other.get());
}

TEST(MapKinds, SeasonalMonthDefaultsToTheLocalMonth) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  Ref<IOrbiscapeMap> map;
  ASSERT_EQ(CreateOrbiscapeMap(kMapKindSeasonal, map.Put()), S_OK);
  Ref<IOrbiscapeSeasonalMap> seasonal;
  ASSERT_EQ(map.As(&seasonal), S_OK);
  // The month may turn between the two readings only at a month's end; read it again then.
  EXPECT_EQ(seasonal->GetMonth(), local.tm_mon + 1);
}

TEST(MapKinds, FileNameIsCutToTheBuffer) {
  Ref<IOrbiscapeMap> map = Make(kMapKindShadedRelief);
  char small[10];
  ASSERT_EQ(map->GetTileFileName(0, small, sizeof small), S_OK);
  EXPECT_STREQ(small, "/opt/orbi");
  EXPECT_EQ(map->GetTileFileName(0, nullptr, 10), E_INVALIDARG);
  EXPECT_EQ(map->GetTileFileName(0, small, 0), E_INVALIDARG);
}

TEST(MapKinds, ProgramFolderIsTheDefault) {
  std::string folder;
  ASSERT_TRUE(GetProgramFolder(&folder));
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  Ref<IOrbiscapeMap> map;
  ASSERT_EQ(CreateOrbiscapeMap(kMapKindPolitical, map.Put()), S_OK);
  char name[4096];
  ASSERT_EQ(map->GetTileFileName(3, name, sizeof name), S_OK);
  EXPECT_EQ(std::string(name), folder + "Maps/POL-4.jpg");
}

TEST(MapKinds, RefusesUnknownKindsAndGeometries) {
  Ref<IOrbiscapeMap> map;
  EXPECT_EQ(CreateOrbiscapeMap(5, map.Put()), E_INVALIDARG);
  EXPECT_FALSE(map);
  MapKindOptions uneven;
  uneven.image = {100, 50};
  uneven.tile = {100, 15};
  EXPECT_EQ(CreateOrbiscapeMap(kMapKindSatellite, uneven, map.Put()), E_INVALIDARG);
  EXPECT_EQ(CreateOrbiscapeMap(kMapKindSatellite, nullptr), E_INVALIDARG);
}

TEST(MapKinds, PairingByMapGraphic) {
  struct Row {
    std::int32_t map_graphic;
    MapPairing pairing;
  };
  const Row rows[] = {
      {1, {kMapKindSatellite, kMapKindLunar, kMapKindCityLights}},
      {2, {kMapKindSeasonal, kMapKindLunar, kMapKindCityLights}},
      {3, {kMapKindPolitical, kMapKindPoliticalNight, kMapKindCityLights}},
      {4, {kMapKindShadedRelief, kMapKindLunar, kMapKindCityLights}},  // no relief night map
  };
  for (const Row& r : rows) {
    const MapPairing p = PairMapKinds(r.map_graphic);
    EXPECT_EQ(p.day, r.pairing.day) << r.map_graphic;
    EXPECT_EQ(p.night, r.pairing.night) << r.map_graphic;
    EXPECT_EQ(p.city_lights, r.pairing.city_lights) << r.map_graphic;
  }
}

}  // namespace
}  // namespace orbiscape
