#include "atlas/atlas_data_provider.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas_fixture.h"
#include "toolbox/unknown.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;
using testing::AtlasFolders;
using testing::FixtureCities;

class AtlasProviderTest : public AtlasFolders {
 protected:
  AtlasLocation Where() {
    return AtlasLocation{data_.string(), program_.string(), [this](const AtlasAlert& a) { alerts_.push_back(a); }};
  }
  Ref<IAtlasDataProvider> Make() {
    Ref<IAtlasDataProvider> atlas;
    EXPECT_EQ(CreateAtlasDataProvider(nullptr, Where(), atlas.Put()), S_OK);
    return atlas;
  }
  // The cities of all rows, in the provider's current filter and order.
  static std::vector<std::string> Cities(IAtlasDataProvider* atlas) {
    std::vector<std::string> names;
    const long n = atlas->GetCount();
    for (long i = 0; i < n; ++i) {
      CityRecord r{};
      EXPECT_TRUE(atlas->GetCity(i, &r));
      names.emplace_back(FieldText(r.city));
    }
    return names;
  }
  // Changes a row's city name behind the provider's back (another connection).
  void RenameInDataAtlas(const std::string& from, const std::string& to) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((atlas_ / "Atlas.db").c_str(), &db), SQLITE_OK);
    testing::Exec(db, "update cities set city='" + to + "' where city='" + from + "';");
    sqlite3_close(db);
  }

  std::vector<AtlasAlert> alerts_;
};

// Some other object, offered as the outer object of an aggregation.
class IOuter : public IUnknown {
 public:
  static constexpr GUID kIid{0x1F0A7E55, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
};
class OuterObject final : public ComObject<IOuter> {};

// A favourites store kept in a list, as the preference store keeps FavoritesList.
class ListStore final : public IFavoritesStore {
 public:
  std::vector<CityRecord> LoadFavorites() override { return list; }
  void StoreFavorites(const std::vector<CityRecord>& stored) override {
    list = stored;
    ++stores;
  }
  std::vector<CityRecord> list;
  int stores = 0;
};

CityRecord Named(const char* city, const char* country) {
  CityRecord r{};
  SetFieldText(r.city, city);
  SetFieldText(r.country, country);
  return r;
}

std::vector<std::string> CityNames(const std::vector<CityRecord>& records) {
  std::vector<std::string> names;
  for (const CityRecord& r : records) names.emplace_back(FieldText(r.city));
  return names;
}

// Expected names: the fixture's stored names read back (every '_' an apostrophe).
std::string ReadBack(std::string stored) {
  std::replace(stored.begin(), stored.end(), '_', '\'');
  return stored;
}

TEST_F(AtlasProviderTest, FactoryAndInterfaces) {
  Ref<IAtlasDataProvider> atlas;
  Ref<IUnknown> outer = Ref<IUnknown>::Adopt(new OuterObject);
  EXPECT_EQ(CreateAtlasDataProvider(outer.get(), Where(), atlas.Put()), CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(atlas);
  EXPECT_EQ(CreateAtlasDataProvider(nullptr, Where(), nullptr), E_INVALIDARG);

  atlas = Make();
  ASSERT_TRUE(atlas);
  Ref<IUnknown> unknown;
  EXPECT_EQ(atlas.As(&unknown), S_OK);
  Ref<IAtlasDataProvider> again;
  EXPECT_EQ(unknown.As(&again), S_OK);
  EXPECT_EQ(again.get(), atlas.get());
  EXPECT_EQ(atlas->GetSortDirection(), kAtlasSortAscending);
  EXPECT_EQ(atlas->GetSortColumn(), kAtlasSortByCity);
  std::string filter = "x";
  atlas->GetFilter(&filter);
  EXPECT_EQ(filter, "");
  EXPECT_EQ(atlas->GetCount(), static_cast<long>(FixtureCities().size()));
}

// A fresh data folder receives the whole shipped atlas folder and the user atlas.
TEST_F(AtlasProviderTest, OpenCopiesTheShippedAtlasIntoAnEmptyDataFolder) {
  // A journal left beside an earlier atlas must not be applied to the new copy.
  fs::create_directories(atlas_);
  testing::WriteFile(atlas_ / "Atlas.db-journal", std::string(512, '\x7f'));
  Ref<IAtlasDataProvider> atlas = Make();
  ASSERT_TRUE(atlas);
  for (const char* name : {"Atlas.db", "Orbiscape Main Atlas", "cityIndex.dat", "countryIndex.dat", "Orbiscape User Atlas"})
    EXPECT_TRUE(fs::is_regular_file(atlas_ / name)) << name;
  EXPECT_FALSE(fs::exists(atlas_ / "Atlas.db-journal"));
  EXPECT_EQ(std::distance(fs::directory_iterator(atlas_), fs::directory_iterator()), 5);  // no temporary file
  EXPECT_EQ(fs::file_size(atlas_ / "Atlas.db"), fs::file_size(shipped_ / "Atlas.db"));
  EXPECT_TRUE(alerts_.empty());
  const AtlasFiles* files = atlas->GetAtlasFiles();
  ASSERT_NE(files, nullptr);
  EXPECT_GE(files->main_atlas, 0);
  EXPECT_GE(files->user_atlas, 0);
  EXPECT_GE(files->city_index, 0);
  EXPECT_GE(files->country_index, 0);
}

// Which damage to the data folder's atlas is repaired from the shipped copy, and whether the
// favourite flag set before (on Oslo) survives.
TEST_F(AtlasProviderTest, MissingOrDamagedDataAtlasIsReplaced) {
  struct Case {
    const char* what;
    void (*damage)(const fs::path& atlas);
    bool flag_survives;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, true},
      {"Atlas.db missing", [](const fs::path& a) { fs::remove(a / "Atlas.db"); }, false},
      {"Atlas.db not a database", [](const fs::path& a) { testing::WriteFile(a / "Atlas.db", std::string(4096, 'x')); }, false},
      {"Atlas.db empty", [](const fs::path& a) { testing::WriteFile(a / "Atlas.db", ""); }, false},
      {"Atlas.db cut short",
       [](const fs::path& a) { fs::resize_file(a / "Atlas.db", fs::file_size(a / "Atlas.db") / 2); }, false},
      {"Atlas.db without the table",
       [](const fs::path& a) {
         sqlite3* db = nullptr;
         sqlite3_open((a / "Atlas.db").c_str(), &db);
         testing::Exec(db, "drop table cities;");
         sqlite3_close(db);
       },
       false},
      // An older file missing: the whole shipped folder is copied again.
      {"cityIndex.dat missing", [](const fs::path& a) { fs::remove(a / "cityIndex.dat"); }, false},
      {"a folder in place of Orbiscape Main Atlas",
       [](const fs::path& a) {
         fs::remove(a / "Orbiscape Main Atlas");
         fs::create_directory(a / "Orbiscape Main Atlas");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(atlas_);
    {
      Ref<IAtlasDataProvider> atlas = Make();
      ASSERT_TRUE(atlas);
      atlas->SetFilter("Oslo");
      ASSERT_EQ(atlas->SetFavorite(0, true), 0);
    }
    c.damage(atlas_);
    alerts_.clear();
    Ref<IAtlasDataProvider> atlas = Make();
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->GetCount(), static_cast<long>(FixtureCities().size()));
    atlas->SetFilter("Oslo");
    EXPECT_EQ(atlas->IsFavorite(0), c.flag_survives);
  }
}

// No usable atlas anywhere: E_UNEXPECTED, nothing handed out, no crash.
TEST_F(AtlasProviderTest, UnopenableAtlasGivesUnexpected) {
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& shipped, const fs::path& atlas);
  };
  const Case cases[] = {
      {"no shipped atlas, empty data folder", [](const fs::path& s, const fs::path&) { fs::remove_all(s); }},
      {"shipped Atlas.db damaged, data copy missing",
       [](const fs::path& s, const fs::path&) { testing::WriteFile(s / "Atlas.db", "SQLite format 3"); }},
      {"both damaged",
       [](const fs::path& s, const fs::path& a) {
         fs::create_directories(a);
         for (const char* n : {"Orbiscape Main Atlas", "cityIndex.dat", "countryIndex.dat"}) testing::WriteFile(a / n, "");
         testing::WriteFile(a / "Atlas.db", std::string(2048, '\x01'));
         testing::WriteFile(s / "Atlas.db", std::string(2048, '\x02'));
       }},
      {"Atlas.db a folder", [](const fs::path& s, const fs::path&) {
         fs::remove(s / "Atlas.db");
         fs::create_directory(s / "Atlas.db");
       }},
  };
  // The out-pointer starts as another (live) object, and ends null.
  Ref<IAtlasDataProvider> other = Make();
  ASSERT_TRUE(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.prepare(shipped_, atlas_);
    IAtlasDataProvider* atlas = other.get();
    EXPECT_EQ(CreateAtlasDataProvider(nullptr, Where(), &atlas), E_UNEXPECTED);
    EXPECT_EQ(atlas, nullptr);
  }
}

// A shipped file far larger than any atlas is not copied (nor read into memory).
TEST_F(AtlasProviderTest, OversizedShippedAtlasIsNotCopied) {
  fs::resize_file(shipped_ / "Atlas.db", std::uintmax_t{64} << 20 | 1);
  IAtlasDataProvider* atlas = nullptr;
  EXPECT_EQ(CreateAtlasDataProvider(nullptr, Where(), &atlas), E_UNEXPECTED);
  EXPECT_EQ(atlas, nullptr);
  EXPECT_FALSE(fs::exists(atlas_ / "Atlas.db"));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].kind, AtlasAlert::kCopyFailed);
}

TEST_F(AtlasProviderTest, FailedCopyAndUserAtlasAreReported) {
  // No shipped folder: the copy fails and is reported; Open then fails for want of a database.
  fs::remove_all(shipped_);
  Ref<IAtlasDataProvider> atlas;
  EXPECT_EQ(CreateAtlasDataProvider(nullptr, Where(), atlas.Put()), E_UNEXPECTED);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].kind, AtlasAlert::kCopyFailed);
  EXPECT_FALSE(alerts_[0].cause.empty());

  // A folder where the user atlas should be: reported, and the atlas still opens.
  SetUp();
  alerts_.clear();
  fs::create_directories(atlas_ / "Orbiscape User Atlas");
  atlas = Make();
  ASSERT_TRUE(atlas);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].kind, AtlasAlert::kUserAtlas);
  EXPECT_EQ(alerts_[0].cause, "Unable to open/create User Atlas Database File.");
  EXPECT_EQ(atlas->GetAtlasFiles()->user_atlas, -1);
}

// A filter counts the rows whose city or country begins with it, ASCII letters in any case.
TEST_F(AtlasProviderTest, FilterMatchesCityOrCountryPrefixInAnyCase) {
  Ref<IAtlasDataProvider> atlas = Make();
  ASSERT_TRUE(atlas);
  const std::vector<std::string> lon = {"London", "Londrina", "London", "Longyearbyen", "Port Edda", "Zed Harbour",
                                        "LONGFORD"};
  for (const char* filter : {"lon", "LON", "Lon", "lOn", "loN"}) {
    SCOPED_TRACE(filter);
    atlas->SetFilter(filter);
    EXPECT_EQ(atlas->GetCount(), 7);
    EXPECT_THAT(Cities(atlas.get()), UnorderedElementsAreArray(lon));
  }
  atlas->SetFilter("");
  EXPECT_EQ(atlas->GetCount(), static_cast<long>(FixtureCities().size()));
  atlas->SetFilter("london");
  EXPECT_THAT(Cities(atlas.get()), ElementsAre("London", "London"));
  std::string filter;
  atlas->GetFilter(&filter);
  EXPECT_EQ(filter, "london");
}

// A filter matches names and countries accents and case aside, in an atlas with the folded
// names (as the atlas builder writes it) and in one of the earlier form without them, which
// is folded as it is read. The names themselves arrive with their accents.
TEST_F(AtlasProviderTest, FilterIgnoresAccents) {
  for (testing::AtlasForm form : {testing::AtlasForm::kFolded, testing::AtlasForm::kWithoutFolded}) {
    SCOPED_TRACE(form == testing::AtlasForm::kFolded ? "folded columns" : "without folded columns");
    fs::remove_all(atlas_);
    fs::remove(shipped_ / "Atlas.db");
    testing::WriteAtlas(shipped_ / "Atlas.db", testing::AccentedCities(), form);
    Ref<IAtlasDataProvider> atlas = Make();
    ASSERT_TRUE(atlas);
    for (const testing::AccentedFilterCase& c : testing::AccentedFilterCases()) {
      SCOPED_TRACE(c.filter);
      atlas->SetFilter(c.filter);
      EXPECT_EQ(atlas->GetCount(), static_cast<long>(c.cities.size()));
      EXPECT_THAT(Cities(atlas.get()), UnorderedElementsAreArray(c.cities));
    }
    atlas->SetFilter("");
    EXPECT_EQ(atlas->GetCount(), static_cast<long>(testing::AccentedCities().size()));
  }
}

// Typed text reaches SQLite only as a bound value: quotes, comment and statement marks find
// nothing unless a name holds them; '%' and '_' match themselves; an apostrophe matches the
// stored '_'.
TEST_F(AtlasProviderTest, HostileFiltersFindOnlyWhatTheySay) {
  Ref<IAtlasDataProvider> atlas = Make();
  ASSERT_TRUE(atlas);
  struct Case {
    std::string_view filter;
    std::vector<std::string> cities;
  };
  const Case cases[] = {
      {"'", {}},
      {"' or '1'='1", {}},
      {"x' or 1=1 --", {}},
      {"London'; drop table cities; --", {}},
      {"London%' --", {}},
      {"%", {}},
      {"_", {}},
      {"%on", {}},
      {"--", {}},
      {";", {}},
      {"\\", {}},
      {"100%", {"100% Lake"}},
      {"100", {"100% Lake", "1000 Palms"}},
      {"Xi_", {"Xi'an"}},
      {"Xi'", {"Xi'an"}},
      {"Xi", {"Xi'an", "Xiamen"}},
      {"st john's", {"St John's"}},
      {"cote d'", {"Abidjan"}},
      {"Dash--", {"Dash--Town"}},
      {"Back\\", {"Back\\slash"}},
      {"Back\\s", {"Back\\slash"}},
      {std::string_view("Lon\0don", 7), {"London", "Londrina", "London", "Longyearbyen", "Port Edda",
                                             "Zed Harbour", "LONGFORD"}},  // up to the NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter));
    atlas->SetFilter(c.filter);
    EXPECT_EQ(atlas->GetCount(), static_cast<long>(c.cities.size()));
    EXPECT_THAT(Cities(atlas.get()), UnorderedElementsAreArray(c.cities));
  }
  atlas->SetFilter("");
  EXPECT_EQ(atlas->GetCount(), static_cast<long>(FixtureCities().size()));
}

TEST_F(AtlasProviderTest, SortByColumnAndDirection) {
  Ref<IAtlasDataProvider> atlas = Make();
  ASSERT_TRUE(atlas);
  // Expected orders from the fixture, by byte order of the stored names (SQLite's BINARY
  // collation), ties by row id.
  std::vector<std::size_t> rows(FixtureCities().size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  auto expected = [&](auto key, bool ascending) {
    std::vector<std::size_t> order = rows;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return ascending ? key(a) < key(b) : key(b) < key(a);
    });
    std::vector<std::string> names;
    for (std::size_t i : order) names.push_back(ReadBack(FixtureCities()[i].city));
    return names;
  };
  auto city = [](std::size_t i) { return std::string(FixtureCities()[i].city); };
  auto country = [](std::size_t i) { return std::string(FixtureCities()[i].country); };
  auto favorite = [](std::size_t i) { return std::string(FixtureCities()[i].favorite); };

  EXPECT_EQ(Cities(atlas.get()), expected(city, true));
  atlas->SetSortDirection(kAtlasSortDescending);
  EXPECT_EQ(Cities(atlas.get()), expected(city, false));
  atlas->SetSortColumn(kAtlasSortByCountry);
  EXPECT_EQ(Cities(atlas.get()), expected(country, false));
  atlas->SetSortDirection(kAtlasSortAscending);
  EXPECT_EQ(Cities(atlas.get()), expected(country, true));
  // Favourites first with direction 32; ties keep the database's own order.
  atlas->SetSortColumn(kAtlasSortByFavorite);
  atlas->SetSortDirection(32);
  const std::vector<std::string> by_flag = Cities(atlas.get());
  EXPECT_EQ(by_flag, expected(favorite, false));
  EXPECT_THAT(std::vector<std::string>(by_flag.begin(), by_flag.begin() + 2), ElementsAre("Paris", "Tokyo"));
  EXPECT_TRUE(atlas->IsFavorite(0));
  EXPECT_FALSE(atlas->IsFavorite(2));
  // Another column value is refused.
  atlas->SetSortColumn(7);
  EXPECT_EQ(atlas->GetSortColumn(), kAtlasSortByFavorite);
}

// The row window: a range inside the held one runs no query; another range replaces it; a
// change of filter or sort empties it. The rows are renamed behind the provider's back to see
// which answers come from memory.
TEST_F(AtlasProviderTest, RowWindow) {
  Ref<IAtlasDataProvider> atlas = Make();
  ASSERT_TRUE(atlas);
  CityRecord before{}, r{};
  ASSERT_TRUE(atlas->GetCity(6, &before));
  const std::string name(FieldText(before.city));

  atlas->CacheRows(2, 10);
  RenameInDataAtlas(name, "Renamed");
  atlas->CacheRows(4, 8);  // inside: nothing read
  ASSERT_TRUE(atlas->GetCity(6, &r));
  EXPECT_EQ(FieldText(r.city), name);
  ASSERT_TRUE(atlas->GetCityRecord(6, &r));
  EXPECT_EQ(FieldText(r.city), name);
  EXPECT_EQ(r.daylight_start, 0x2669u);  // the window holds full rows

  atlas->CacheRows(8, 15);  // outside: replaced
  ASSERT_TRUE(atlas->GetCity(6, &r));  // read alone
  EXPECT_NE(FieldText(r.city), name);

  RenameInDataAtlas("Renamed", name);
  atlas->CacheRows(0, 19);
  RenameInDataAtlas(name, "Renamed");
  atlas->SetFilter("");  // resets the window
  atlas->CacheRows(0, 19);
  bool renamed_seen = false;
  for (long i = 0; i < 20; ++i) {
    ASSERT_TRUE(atlas->GetCity(i, &r));
    renamed_seen = renamed_seen || FieldText(r.city) == "Renamed";
  }
  EXPECT_TRUE(renamed_seen);

  // The window and the single-row reads agree, row for row, in every order.
  for (int column : {0, 1, 2}) {
    for (std::int32_t direction : {16, 32}) {
      atlas->SetSortColumn(column);
      atlas->SetSortDirection(direction);
      std::vector<std::string> alone = Cities(atlas.get());
      atlas->CacheRows(0, 25);
      EXPECT_EQ(Cities(atlas.get()), alone) << column << " " << direction;
    }
  }
  // Beyond the rows, or negative: false with a zeroed record.
  CityRecord zero{};
  r.latitude = 1;
  EXPECT_FALSE(atlas->GetCity(20, &r));
  EXPECT_EQ(r, zero);
  EXPECT_FALSE(atlas->GetCity(-1, &r));
  EXPECT_FALSE(atlas->GetCityRecord(99, &r));
  atlas->CacheRows(5, 2);
  EXPECT_TRUE(atlas->GetCity(3, &r));
}

// GetCity fills city, country and position only; GetCityRecord the whole row; a stored '_'
// arrives as an apostrophe in city and country alike, whichever operation reads it.
TEST_F(AtlasProviderTest, RecordsFromRows) {
  Ref<IAtlasDataProvider> atlas = Make();
  ASSERT_TRUE(atlas);
  atlas->SetFilter("London");
  CityRecord r{};
  ASSERT_TRUE(atlas->GetCityRecord(0, &r));
  EXPECT_EQ(FieldText(r.city), "London");
  EXPECT_EQ(FieldText(r.country), "United Kingdom");
  EXPECT_EQ(r.latitude, 0x00331E1Fu);
  EXPECT_EQ(r.longitude, 0x80000721u);  // stored as the negative 32-bit value
  EXPECT_EQ(FieldText(r.standard_zone), "GMT");
  EXPECT_EQ(FieldText(r.daylight_zone), "BST");
  EXPECT_EQ(r.daylight_start, 0x2669u);
  EXPECT_EQ(r.daylight_end, 0x5469u);
  EXPECT_EQ(r.daylight_shift, 3600);
  EXPECT_EQ(std::string(r.station, 4), "EGLL");
  ASSERT_TRUE(atlas->GetCity(0, &r));
  EXPECT_EQ(r.daylight_start, 0u);
  EXPECT_EQ(FieldText(r.standard_zone), "");
  EXPECT_EQ(r.latitude, 0x00331E1Fu);
  ASSERT_TRUE(atlas->GetCityRecord(1, &r));  // London, Canada: NULL station
  EXPECT_EQ(std::string(r.station, 4), std::string(4, '\0'));

  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed);
    atlas->SetFilter("Abidjan");
    if (windowed) atlas->CacheRows(0, 0);
    ASSERT_TRUE(atlas->GetCity(0, &r));
    EXPECT_EQ(FieldText(r.country), "Cote d'Ivoire");
    atlas->SetFilter("St John");
    if (windowed) atlas->CacheRows(0, 0);
    ASSERT_TRUE(atlas->GetCityRecord(0, &r));
    EXPECT_EQ(FieldText(r.city), "St John's");
  }
}

TEST_F(AtlasProviderTest, FavoriteFlags) {
  Ref<IAtlasDataProvider> atlas = Make();
  ASSERT_TRUE(atlas);
  std::vector<CityRecord> favorites;
  ASSERT_TRUE(atlas->GetFavorites(&favorites));
  ASSERT_EQ(favorites.size(), 2u);  // ordered by city
  EXPECT_EQ(FieldText(favorites[0].city), "Paris");
  EXPECT_EQ(FieldText(favorites[1].city), "Tokyo");
  EXPECT_EQ(favorites[0].daylight_shift, 3600);  // full records

  atlas->SetFilter("st j");
  EXPECT_FALSE(atlas->IsFavorite(0));
  EXPECT_EQ(atlas->SetFavorite(0, true), 0);
  EXPECT_TRUE(atlas->IsFavorite(0));
  atlas->SetFilter("Paris");
  EXPECT_EQ(atlas->SetFavorite(0, false), 0);
  EXPECT_EQ(atlas->SetFavorite(5, true), 0);  // no such row: nothing changes
  ASSERT_TRUE(atlas->GetFavorites(&favorites));
  ASSERT_EQ(favorites.size(), 2u);
  EXPECT_EQ(FieldText(favorites[0].city), "St John's");
  EXPECT_EQ(FieldText(favorites[1].city), "Tokyo");

  // A list goes in: names with an apostrophe find their row, hostile or unknown names none.
  const std::vector<CityRecord> list = {
      Named("Abidjan", "Cote d'Ivoire"),          Named("St John's", "Antigua and Barbuda"),
      Named("x' or '1'='1", "y' or '1'='1"),      Named("London'; update cities set favorite='Y'; --", "Canada"),
      Named("Atlantis", "Nowhere"),
  };
  ASSERT_TRUE(atlas->SetFavorites(list));
  ASSERT_TRUE(atlas->GetFavorites(&favorites));
  EXPECT_THAT(CityNames(favorites), ElementsAre("Abidjan", "St John's"));
  EXPECT_EQ(FieldText(favorites[0].country), "Cote d'Ivoire");
  atlas->SetFilter("");
  EXPECT_EQ(atlas->GetCount(), static_cast<long>(FixtureCities().size()));

  ASSERT_TRUE(atlas->SetFavorites({}));  // an empty list clears every flag
  ASSERT_TRUE(atlas->GetFavorites(&favorites));
  EXPECT_TRUE(favorites.empty());
}

// The Locations page's round trip: shown, the flags follow the store; hidden, the store gets
// the flagged cities. The flags outlive a new provider only through the store when the atlas
// is replaced.
TEST_F(AtlasProviderTest, FavoritesThroughTheStore) {
  ListStore store;
  store.list = {Named("Xi'an", "China"), Named("London", "Canada")};
  {
    Ref<IAtlasDataProvider> atlas = Make();
    ASSERT_TRUE(atlas);
    ASSERT_TRUE(RestoreFavorites(atlas.get(), &store));
    atlas->SetFilter("Nuuk");
    ASSERT_EQ(atlas->SetFavorite(0, true), 0);
    ASSERT_TRUE(SaveFavorites(atlas.get(), &store));
  }
  EXPECT_THAT(CityNames(store.list), ElementsAre("London", "Nuuk", "Xi'an"));
  EXPECT_EQ(FieldText(store.list[0].country), "Canada");

  fs::remove(atlas_ / "cityIndex.dat");  // the next open replaces the atlas
  Ref<IAtlasDataProvider> atlas = Make();
  ASSERT_TRUE(atlas);
  std::vector<CityRecord> favorites;
  ASSERT_TRUE(atlas->GetFavorites(&favorites));
  EXPECT_THAT(CityNames(favorites), ElementsAre("Paris", "Tokyo"));  // as shipped
  ASSERT_TRUE(RestoreFavorites(atlas.get(), &store));
  ASSERT_TRUE(atlas->GetFavorites(&favorites));
  EXPECT_THAT(CityNames(favorites), ElementsAre("London", "Nuuk", "Xi'an"));
  EXPECT_FALSE(RestoreFavorites(nullptr, &store));
  EXPECT_FALSE(SaveFavorites(atlas.get(), nullptr));
}

}  // namespace
}  // namespace orbiscape
