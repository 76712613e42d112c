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
  // The fixture flags Paris and Tokyo; hiding the page stores them in the preferences.
  ASSERT_TRUE(SaveFavorites(atlas_.get(), prefs_->FavoritesStore()));
  ASSERT_EQ(SaveGeneralSettings(), S_OK);
  prefs_->FavoritesStore()->StoreFavorites({});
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

}  // namespace
}  // namespace orbiscape
