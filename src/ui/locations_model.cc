#include "ui/locations_model.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "system/texts.h"
#include "toolbox/result.h"

namespace orbiscape {
namespace {

// Column titles (texts 7708-7712).
constexpr int kColumnTitleTexts[LocationsModel::kColumnCount] = {7708, 7709, 7710, 7711, 7712};

// A row asked for outside the row window brings in this many rows around itself.
constexpr int kFallbackRows = 64;
// Rows read per step when a city is looked for from the top: a block costs little more than
// one row deep in the order (each query sorts the whole table).
constexpr int kScanRows = 4096;
// A binary search reads the rows it has narrowed down to as one block once they are this few:
// on an atlas of 24 000 rows a block of 2048 costs about what one row deep in the order costs
// (a sort of the whole table either way).
constexpr int kSearchBlockRows = 2048;

QString FieldString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QVariant ColumnAlignment(int column) {
  switch (column) {
    case LocationsModel::kMarkColumn:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case LocationsModel::kLatitudeColumn:
    case LocationsModel::kLongitudeColumn:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    default:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
}

}  // namespace

std::array<std::int32_t, 3>& LocationsSortDirections() {
  static std::array<std::int32_t, 3> directions = {kAtlasSortAscending, kAtlasSortAscending, kAtlasSortAscending};
  return directions;
}

LocationsModel::LocationsModel(IAtlasDataProvider* atlas, QObject* parent)
    : QAbstractTableModel(parent), atlas_(Ref<IAtlasDataProvider>::Share(atlas)) {
  ReadState();
}

LocationsModel::~LocationsModel() = default;

int LocationsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int LocationsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !atlas_ ? 0 : kColumnCount;
}

QVariant LocationsModel::data(const QModelIndex& index, int role) const {
  if (!atlas_ || !index.isValid() || index.row() >= count_) return {};
  const int column = index.column();
  if (role == Qt::TextAlignmentRole) return ColumnAlignment(column);
  const bool wanted = column == kMarkColumn ? role == Qt::CheckStateRole : role == Qt::DisplayRole;
  if (!wanted) return {};

  const int row = index.row();
  if (!InWindow(row)) HoldRows(std::max(0, row - kFallbackRows / 4), row + kFallbackRows - 1);
  CityRecord city{};
  if (!atlas_->GetCity(row, &city)) return {};
  switch (column) {
    case kMarkColumn:
      return IsMarked(city) ? Qt::Checked : Qt::Unchecked;
    case kCityColumn:
      return FieldString(FieldText(city.city));
    case kCountryColumn:
      return FieldString(FieldText(city.country));
    case kLatitudeColumn:
      return QString::fromStdString(FormatAngle(city.latitude, AngleAxis::kLatitude));
    case kLongitudeColumn:
      return QString::fromStdString(FormatAngle(city.longitude, AngleAxis::kLongitude));
    default:
      return {};
  }
}

QVariant LocationsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(Text(kColumnTitleTexts[section]));
  if (role == Qt::TextAlignmentRole) return ColumnAlignment(section);
  return {};
}

// The mark is checkable for screen readers, which then read its state; clicks on it are the
// page's to handle.
Qt::ItemFlags LocationsModel::flags(const QModelIndex& index) const {
  if (!atlas_ || !index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == kMarkColumn) f |= Qt::ItemIsUserCheckable;
  return f;
}

void LocationsModel::HoldRows(int first, int last) const {
  last = std::min(last, count_ - 1);
  if (!atlas_ || first < 0 || last < first) return;
  atlas_->CacheRows(first, last);
  window_first_ = first;
  window_last_ = last;
}

void LocationsModel::CacheRows(int first, int last) {
  if (first < 0 || (InWindow(first) && InWindow(std::min(last, count_ - 1)))) return;
  HoldRows(first, last);
}

void LocationsModel::ReadState() {
  ForgetWindow();
  count_ = 0;
  favorites_.clear();
  if (!atlas_) return;
  const long count = atlas_->GetCount();
  count_ = static_cast<int>(std::clamp<long>(count, 0, std::numeric_limits<int>::max()));
  ReadFavorites();
}

// On failure the marks stay as last read: nothing in the database changed that this model
// knows of.
void LocationsModel::ReadFavorites() {
  std::vector<CityRecord> list;
  if (!atlas_ || !atlas_->GetFavorites(&list)) return;
  favorites_.clear();
  favorites_.reserve(list.size());
  for (const CityRecord& city : list) favorites_.push_back(RowKey(city));
  std::sort(favorites_.begin(), favorites_.end());
}

std::string LocationsModel::RowKey(const CityRecord& city) {
  return std::string(reinterpret_cast<const char*>(&city), offsetof(CityRecord, gmt_offset));
}

bool LocationsModel::IsMarked(const CityRecord& city) const {
  return std::binary_search(favorites_.begin(), favorites_.end(), RowKey(city));
}

void LocationsModel::SetFilter(std::string_view text) {
  if (!atlas_) return;
  beginResetModel();
  atlas_->SetFilter(text);
  ReadState();
  endResetModel();
}

void LocationsModel::SetSort(int column, std::int32_t direction) {
  if (!atlas_) return;
  beginResetModel();
  atlas_->SetSortColumn(column);
  atlas_->SetSortDirection(direction);
  ReadState();
  endResetModel();
}

void LocationsModel::MarksChanged() {
  if (!atlas_) return;
  if (atlas_->GetSortColumn() == kAtlasSortByFavorite) {
    beginResetModel();
    ForgetWindow();  // the rows have moved (the provider has dropped them too)
    ReadFavorites();
    endResetModel();
  } else {
    ReadFavorites();
    if (count_ > 0) emit dataChanged(index(0, kMarkColumn), index(count_ - 1, kMarkColumn), {Qt::CheckStateRole});
  }
}

int LocationsModel::ToggleFavorite(int row) {
  if (!atlas_ || row < 0 || row >= count_) return kErrParam;
  const int rc = atlas_->SetFavorite(row, !atlas_->IsFavorite(row));
  MarksChanged();
  return rc;
}

bool LocationsModel::City(int row, CityRecord* out) const {
  *out = CityRecord{};
  return atlas_ && row >= 0 && row < count_ && atlas_->GetCity(row, out);
}

int LocationsModel::FindCityPrefix(const QString& prefix) const {
  if (!atlas_ || prefix.isEmpty()) return -1;
  const QString wanted = prefix.toUpper();
  auto head = [&](int row) {
    CityRecord city{};
    atlas_->GetCity(row, &city);
    return FieldString(FieldText(city.city)).toUpper().left(wanted.size());
  };
  int low = 0, high = count_;
  bool held = false;
  while (low < high) {
    // Each row outside the row window costs a query; the last steps read one block instead.
    if (!held && high - low <= kSearchBlockRows) {
      HoldRows(low, high);
      held = true;
    }
    const int middle = low + (high - low) / 2;
    if (head(middle) < wanted)
      low = middle + 1;
    else
      high = middle;
  }
  return low < count_ && head(low) == wanted ? low : -1;
}

// Sorted by the mark, the marked rows are one block at the top (descending) or the bottom
// (ascending); the scan starts at the block the city belongs to and wraps around.
int LocationsModel::FindRow(const CityRecord& city) const {
  if (!atlas_ || count_ == 0) return -1;
  const std::string key = RowKey(city);
  int start = 0;
  if (atlas_->GetSortColumn() == kAtlasSortByFavorite) {
    const int marked = static_cast<int>(std::min<std::size_t>(favorites_.size(), static_cast<std::size_t>(count_)));
    const bool descending = atlas_->GetSortDirection() != kAtlasSortAscending;
    if (IsMarked(city))
      start = descending ? 0 : count_ - marked;
    else
      start = descending ? marked : 0;
  }
  for (int done = 0; done < count_;) {
    const int first = (start + done) % count_;
    const int last = std::min(first + kScanRows, count_) - 1;
    HoldRows(first, last);
    for (int row = first; row <= last; ++row) {
      CityRecord candidate{};
      if (atlas_->GetCity(row, &candidate) && RowKey(candidate) == key) return row;
    }
    done += last - first + 1;
  }
  return -1;
}

}  // namespace orbiscape
