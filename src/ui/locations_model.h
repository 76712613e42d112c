// The atlas as a table for the Locations page: the favourite mark, city, country, latitude
// and longitude of the rows of an atlas provider, in the provider's current filter and order.
//
// Rows are read on demand. The view names the rows it is about to paint (CacheRows), which
// become the provider's row window; a row asked for outside that window brings in a small
// block around itself. The marks come from the provider's list of favourites, read once per
// change, so that painting a screenful of rows costs one range query and not one query per
// row. The model never reads the whole atlas at once.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/atlas_data_provider.h"
#include "atlas/city_record.h"
#include "toolbox/unknown.h"

namespace orbiscape {

// The sort directions of the mark, city and country columns (kAtlasSortAscending 16,
// kAtlasSortDescending 32), kept for the life of the process across openings of the page;
// all start at 16. Used on the Qt main thread only.
std::array<std::int32_t, 3>& LocationsSortDirections();

class LocationsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kMarkColumn, kCityColumn, kCountryColumn, kLatitudeColumn, kLongitudeColumn, kColumnCount };

  // Takes a reference to `atlas`; null gives a table without rows or columns.
  explicit LocationsModel(IAtlasDataProvider* atlas, QObject* parent = nullptr);
  ~LocationsModel() override;

  IAtlasDataProvider* Atlas() const { return atlas_.get(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Rows first..last are about to be shown (clamped to the rows there are).
  void CacheRows(int first, int last);

  // A new filter or sort through the provider; the rows are read again (a reset).
  void SetFilter(std::string_view text);
  void SetSort(int column, std::int32_t direction);
  // The database's marks changed: they are read again, and when the rows are sorted by the
  // mark, the rows too (a reset); otherwise the rows stay and only the marks are repainted.
  void MarksChanged();

  // Turns the mark of `row` over in the database (then MarksChanged): 0, or the provider's
  // error, the mark then staying as the database has it.
  int ToggleFavorite(int row);
  // The row's city, country and position; false when there is no such row.
  bool City(int row, CityRecord* out) const;
  // Type-ahead: the lowest row whose city begins with `prefix`, case aside, by a binary search
  // that takes the rows to be in ascending city order; -1 when no city begins with it.
  int FindCityPrefix(const QString& prefix) const;
  // The row of `city` (same city, country and position) in the current order, searched in
  // blocks from the top; -1 when it is not among the rows.
  int FindRow(const CityRecord& city) const;

 private:
  // Bytes of a record that identify a row: city, country, latitude and longitude.
  static std::string RowKey(const CityRecord& city);
  bool InWindow(int row) const { return row >= window_first_ && row <= window_last_; }
  void HoldRows(int first, int last) const;
  void ForgetWindow() const { window_first_ = window_last_ = -1; }
  // The count and the marks from the provider.
  void ReadState();
  void ReadFavorites();
  bool IsMarked(const CityRecord& city) const;

  Ref<IAtlasDataProvider> atlas_;
  int count_ = 0;
  std::vector<std::string> favorites_;  // RowKey of every favourite, sorted
  // The rows held in the provider's row window, as last asked for by this model.
  mutable int window_first_ = -1;
  mutable int window_last_ = -1;
};

}  // namespace orbiscape
