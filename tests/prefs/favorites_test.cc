// The favourites kept in the preference file and the atlas's favourite flags, through the
// preference object's store: the Locations page's two directions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "atlas/atlas_data_provider.h"
#include "atlas/atlas_fixture.h"
#include "prefs/plist.h"
#include "prefs/preferences.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;

class FavoritesThroughPrefs : public testing::AtlasFolders {
 protected:
  void SetUp() override {
    AtlasFolders::SetUp();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("ORBISCAPEDATA", data_.c_str(), 1);
    LibraryStart(PreferencesSubfolder());
    LoadGeneralSettings();
    ResetSettingsMigration();
    ASSERT_EQ(CreateMainPrefs(prefs_.Put()), S_OK);
    ASSERT_EQ(CreateAtlasDataProvider(nullptr, AtlasLocation{data_.string() + "/", program_.string() + "/", {}},
                                      atlas_.Put()),
              S_OK);
  }
  void TearDown() override {
    atlas_.Reset();
    prefs_.Reset();
    LibraryStop();
    ::unsetenv("ORBISCAPEDATA");
    AtlasFolders::TearDown();
  }
  static std::vector<std::string> Names(const std::vector<CityRecord>& list) {
    std::vector<std::string> names;
    for (const CityRecord& r : list) names.emplace_back(FieldText(r.city));
    return names;
  }

  Ref<IMainPrefs> prefs_;
  Ref<IAtlasDataProvider> atlas_;
};

TEST_F(FavoritesThroughPrefs, FlaggedCitiesReachThePreferenceFileAndComeBack) {
  // The fixture flags Paris and Tokyo; hiding the page stores them in the preference file at
  // once (a reload reads them back without a save of the general settings).
  ASSERT_TRUE(SaveFavorites(atlas_.get(), prefs_->FavoritesStore()));
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  std::vector<CityRecord> stored = prefs_->FavoritesStore()->LoadFavorites();
  EXPECT_THAT(Names(stored), ::testing::UnorderedElementsAre("Paris", "Tokyo"));
  // The map centring reads the same list.
  EXPECT_EQ(prefs_->Favorites()->CopyFavorites(), stored);

  // Another list in the preferences: showing the page moves the flags to match it.
  std::vector<CityRecord> oslo;
  ASSERT_TRUE(atlas_->GetFavorites(&oslo));
  CityRecord record{};
  bool found = false;
  for (long i = 0; i < atlas_->GetCount() && !found; ++i)
    if (atlas_->GetCityRecord(i, &record) && FieldText(record.city) == "Oslo") found = true;
  ASSERT_TRUE(found);
  prefs_->FavoritesStore()->StoreFavorites({record});
  ASSERT_TRUE(RestoreFavorites(atlas_.get(), prefs_->FavoritesStore()));
  std::vector<CityRecord> flagged;
  ASSERT_TRUE(atlas_->GetFavorites(&flagged));
  EXPECT_THAT(Names(flagged), ::testing::ElementsAre("Oslo"));
}

// Ticking or clearing favourites on the Locations page keeps every monitor on the city it was
// centred on, although the stored list is in city order.
TEST_F(FavoritesThroughPrefs, MonitorsStayOnTheirCities) {
  auto row_of = [&](const char* city) {
    CityRecord record{};
    for (long i = 0; i < atlas_->GetCount(); ++i)
      if (atlas_->GetCity(i, &record) && FieldText(record.city) == city) return i;
    ADD_FAILURE() << city;
    return -1L;
  };
  // The city a monitor shows ("origin" for the map origin, "" for another centre).
  auto centred_on = [&](int monitor) -> std::string {
    DisplaySettings s;
    EXPECT_EQ(ReadDisplaySettings(&s, monitor), S_OK);
    if (s.MapCenter == kCenterMapOrigin) return "origin";
    if (!IsFavoriteCenter(s.MapCenter)) return "";
    const std::vector<CityRecord> list = prefs_->FavoritesStore()->LoadFavorites();
    const std::size_t i = FavoriteCenterIndex(s.MapCenter);
    return i < list.size() ? std::string(FieldText(list[i].city)) : "beyond the list";
  };

  ASSERT_TRUE(SaveFavorites(atlas_.get(), prefs_->FavoritesStore()));  // Paris, Tokyo
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  const std::uint16_t centres[] = {FavoriteCenter(1), FavoriteCenter(0), kCenterSubsolarPoint};
  for (int monitor = 1; monitor <= 3; ++monitor) {
    DisplaySettings s = DefaultDisplaySettings(monitor);
    s.MapCenter = centres[monitor - 1];
    ASSERT_EQ(WriteDisplaySettings(s, monitor), S_OK);
  }
  ASSERT_EQ(centred_on(1), "Tokyo");
  ASSERT_EQ(centred_on(2), "Paris");

  struct Step {
    const char* city;
    bool favourite;
    const char* monitors[3];
  };
  const Step steps[] = {
      {"Oslo", true, {"Tokyo", "Paris", ""}},     // sorts before both
      {"Nuuk", true, {"Tokyo", "Paris", ""}},     // before all three
      {"Paris", false, {"Tokyo", "origin", ""}},  // no longer a favourite
      {"Paris", true, {"Tokyo", "origin", ""}},   // ... and the monitor stays where it went
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.city);
    ASSERT_EQ(atlas_->SetFavorite(row_of(step.city), step.favourite), 0);
    ASSERT_TRUE(SaveFavorites(atlas_.get(), prefs_->FavoritesStore()));
    ASSERT_EQ(SaveGeneralSettings(), S_OK);
    for (int monitor = 1; monitor <= 3; ++monitor)
      EXPECT_EQ(centred_on(monitor), step.monitors[monitor - 1]) << "monitor " << monitor;
  }
  DisplaySettings third;
  ReadDisplaySettings(&third, 3);
  EXPECT_EQ(third.MapCenter, kCenterSubsolarPoint);

  // A centre chosen from the new list before the window saves (a Display page stores it at
  // once) stays on its city through the save and a reload.
  ASSERT_EQ(atlas_->SetFavorite(row_of("Abidjan"), true), 0);
  ASSERT_TRUE(SaveFavorites(atlas_.get(), prefs_->FavoritesStore()));  // Abidjan, Nuuk, Oslo, Paris, Tokyo
  third.MapCenter = FavoriteCenter(0);
  ASSERT_EQ(WriteDisplaySettings(third, 3), S_OK);
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  ASSERT_EQ(LoadGeneralSettings(), S_OK);
  EXPECT_EQ(centred_on(3), "Abidjan");
  EXPECT_EQ(centred_on(1), "Tokyo");
}

TEST(FavoriteCenters, FollowTheirCity) {
  auto city = [](const char* name, const char* country = "Here") {
    CityRecord r{};
    SetFieldText(r.city, name);
    SetFieldText(r.country, country);
    return r;
  };
  const std::vector<CityRecord> before = {city("B"), city("D"), city("D"), city("F"), city("D", "There")};
  const std::vector<CityRecord> after = {city("A"), city("D", "There"), city("D"), city("D"), city("F")};
  struct Row {
    std::uint16_t center, expected;
  };
  const Row rows[] = {
      {FavoriteCenter(0), kCenterMapOrigin},   // B is gone
      {FavoriteCenter(1), FavoriteCenter(2)},  // the first D of Here
      {FavoriteCenter(2), FavoriteCenter(3)},  // the second one
      {FavoriteCenter(3), FavoriteCenter(4)},
      {FavoriteCenter(4), FavoriteCenter(1)},  // D of There is another city
      {FavoriteCenter(5), kCenterMapOrigin},   // beyond the list: showed the origin
      {kCenterSubsolarPoint, kCenterSubsolarPoint},
      {kCenterMapOrigin, kCenterMapOrigin},
  };
  for (const Row& r : rows)
    EXPECT_EQ(RemapFavoriteCenter(r.center, before, after), r.expected) << std::hex << r.center;
}

}  // namespace
}  // namespace orbiscape
