// The atlas: the SQLite city database "Atlas.db" in the data folder's atlas folder, and the
// provider through which the Locations page lists, filters, sorts and ticks its cities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/city_record.h"
#include "toolbox/result.h"
#include "toolbox/unknown.h"

namespace orbiscape {

// File names of the atlas (texts 5500-5505).
inline constexpr char kAtlasFolderName[] = "Orbiscape Atlas Files";   // 5500
inline constexpr char kMainAtlasFileName[] = "Orbiscape Main Atlas";  // 5501
inline constexpr char kUserAtlasFileName[] = "Orbiscape User Atlas";  // 5502
inline constexpr char kCityIndexFileName[] = "cityIndex.dat";         // 5503
inline constexpr char kCountryIndexFileName[] = "countryIndex.dat";   // 5504
inline constexpr char kAtlasDatabaseFileName[] = "Atlas.db";          // 5505

// Sort directions and columns.
inline constexpr std::int32_t kAtlasSortAscending = 16;
inline constexpr std::int32_t kAtlasSortDescending = 32;  // any value but 16 sorts descending
inline constexpr int kAtlasSortByFavorite = 0;
inline constexpr int kAtlasSortByCity = 1;
inline constexpr int kAtlasSortByCountry = 2;

// The files of the older atlas form, held open while the provider lives; nothing reads them.
// -1 / nullptr where a file is not open (an empty index file is open but not mapped).
struct AtlasFiles {
  int main_atlas = -1;
  int user_atlas = -1;
  int city_index = -1;
  int country_index = -1;
  void* city_index_view = nullptr;
  std::size_t city_index_size = 0;
  void* country_index_view = nullptr;
  std::size_t country_index_size = 0;
};

// What the atlas tells the user when opening it goes partly wrong (the user interface shows
// it as an alert; `Open` continues either way).
struct AtlasAlert {
  enum Kind {
    kCopyFailed,      // the atlas folder could not be copied: a box captioned "Orbiscape"
                      // with the exclamation icon and the system's text for the error (cause)
    kMainAtlas,       // 5028/5029: an index file of the older atlas cannot be opened or mapped
    kUserAtlas,       // 5030/5031: "Orbiscape User Atlas" cannot be opened or created
  };
  Kind kind;
  std::string cause;
  std::string explanation;
};
using AtlasAlertSink = std::function<void(const AtlasAlert&)>;

// Where the provider finds its files.
struct AtlasLocation {
  std::string data_folder;     // the data folder (GetDataFolder); the atlas folder is made in it
  std::string program_folder;  // the folder that holds the shipped "Orbiscape Atlas Files"
  AtlasAlertSink alert;        // optional; alerts are logged in any case
};

class IAtlasDataProvider : public IUnknown {
 public:
  static constexpr GUID kIid{0x9E657C1B, 0xAFE9, 0x4460, {0x95, 0xA0, 0xF5, 0x14, 0xBD, 0xD8, 0x87, 0x44}};

  // Row indexes count from 0 in the current filter and order; every change of sort or filter
  // invalidates the indexes a caller holds.
  virtual std::int32_t GetSortDirection() = 0;
  virtual void SetSortDirection(std::int32_t direction) = 0;
  virtual int GetSortColumn() = 0;
  // 0 favourite flag, 1 city, 2 country; another value is ignored.
  virtual void SetSortColumn(int column) = 0;
  // City, country, latitude and longitude of row `index`, the other fields zero. False (and a
  // zeroed record) when there is no such row or the query fails.
  virtual bool GetCity(long index, CityRecord* out) = 0;
  // The full row `index`.
  virtual bool GetCityRecord(long index, CityRecord* out) = 0;
  // Rows matching the filter; 0 when the query fails.
  virtual long GetCount() = 0;
  virtual bool IsFavorite(long index) = 0;
  // Sets row `index`'s flag; 0 or the SQLite error code.
  virtual int SetFavorite(long index, bool flag) = 0;
  // The records of all favourite cities, ordered by city name (`out` replaced). False when a
  // query fails (`out` then empty).
  virtual bool GetFavorites(std::vector<CityRecord>* out) = 0;
  // Makes exactly the cities of `list` (matched by city and country) favourites, all or
  // nothing.
  virtual bool SetFavorites(const std::vector<CityRecord>& list) = 0;
  virtual const AtlasFiles* GetAtlasFiles() = 0;
  // Makes sure rows first..last are held in memory.
  virtual void CacheRows(long first, long last) = 0;
  // Rows whose city or country begins with `text`, case and accents aside (their search forms,
  // FoldName); "" matches all.
  virtual void SetFilter(std::string_view text) = 0;
  virtual void GetFilter(std::string* out) = 0;
};

// Makes the provider and opens the atlas of `where` (see atlas_data_provider.cc for the
// copying of the shipped atlas). `outer` must be null (CLASS_E_NOAGGREGATION otherwise).
// E_UNEXPECTED, with nothing handed out, when "Atlas.db" cannot be opened as an atlas.
HRESULT CreateAtlasDataProvider(IUnknown* outer, const AtlasLocation& where, IAtlasDataProvider** out);

// Where the favourites are kept between runs (`FavoritesList` of the preference store).
class IFavoritesStore {
 public:
  virtual ~IFavoritesStore() = default;
  virtual std::vector<CityRecord> LoadFavorites() = 0;
  // Replaces the stored list (under the store's own lock).
  virtual void StoreFavorites(const std::vector<CityRecord>& list) = 0;
};

// The Locations page shown: the database flags follow the stored list.
bool RestoreFavorites(IAtlasDataProvider* atlas, IFavoritesStore* store);
// The page hidden: the stored list becomes the flagged cities. Nothing is stored when the
// database cannot be read.
bool SaveFavorites(IAtlasDataProvider* atlas, IFavoritesStore* store);

}  // namespace orbiscape
