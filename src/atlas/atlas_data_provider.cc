#include "atlas/atlas_data_provider.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "atlas/atlas_sql.h"
#include "toolbox/files.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;
using atlas_sql::Database;
using atlas_sql::Prepare;
using atlas_sql::Statement;

constexpr char kComponent[] = "CAtlasDataProvider";

// The head of a statement that reads whole records.
const std::string kSelectRecord = std::string("select ") + atlas_sql::kRecordColumns;

// Texts of the alerts.
constexpr char kMainAtlasCause[] = "Unable to open main Atlas Database File.";  // 5028
constexpr char kMainAtlasExplanation[] =                                        // 5029
    "The file is either missing or corrupted or you have no sufficient rights to open it. Try to "
    "reinstall Orbiscape to solve this problem.";
constexpr char kUserAtlasCause[] = "Unable to open/create User Atlas Database File.";  // 5030
constexpr char kUserAtlasExplanation[] =                                               // 5031
    "The file is probably opened by another application or you have no sufficient rights to "
    "open/create file. The new defined or modified cities will not be available.";

log4cpp::Category& Log() { return log4cpp::Category::getInstance("main"); }

// The largest atlas file copied from the shipped folder (the shipped "Atlas.db" of some
// 24 000 cities is about 1.3 MB).
constexpr std::size_t kMaxAtlasFileBytes = std::size_t{64} << 20;

// Removes the journal files SQLite may have left beside `database`: a journal left by an
// interrupted write belongs to the old file and would damage a new one put in its place.
void RemoveJournals(const fs::path& database) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path journal = database;
    journal += suffix;
    std::error_code ignored;
    fs::remove(journal, ignored);
  }
}

// Copies `from` over `to` with the toolbox's ReplaceFile, so that `to` is either the old
// file or the whole new one.
std::error_code CopyReplacing(const fs::path& from, const fs::path& to) {
  std::vector<std::uint8_t> bytes;
  HRESULT hr = ReadFile(from.string(), kMaxAtlasFileBytes, &bytes);
  if (hr == S_OK) {
    if (to.filename() == kAtlasDatabaseFileName) RemoveJournals(to);
    hr = ReplaceFile(to.string(), bytes);
  }
  if (hr == S_OK) return {};
  return hr > 0 ? std::error_code(hr, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

// Copies every file of the shipped atlas folder into the atlas folder, replacing what is there.
std::error_code CopyAtlasFolder(const fs::path& shipped, const fs::path& atlas) {
  std::error_code ec;
  if (!fs::is_directory(shipped, ec)) return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
  fs::create_directories(atlas, ec);
  if (ec) return ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(shipped, ec)) {
    std::error_code kind;
    if (!entry.is_regular_file(kind)) continue;
    if (std::error_code copy = CopyReplacing(entry.path(), atlas / entry.path().filename())) return copy;
  }
  return ec;
}

// Opens an index file read-write and maps it (an empty file is open but not mapped).
bool OpenMapped(const fs::path& path, int* fd, void** view, std::size_t* size) {
  *fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (*fd < 0) return false;
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return false;
  *size = static_cast<std::size_t>(st.st_size);
  if (*size == 0) return true;
  void* mapped = ::mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
  if (mapped == MAP_FAILED) {
    *size = 0;
    return false;
  }
  *view = mapped;
  return true;
}

void CloseMapped(int* fd, void** view, std::size_t* size) {
  if (*view != nullptr) ::munmap(*view, *size);
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
  *view = nullptr;
  *size = 0;
}

void CloseAtlasFiles(AtlasFiles* f) {
  CloseMapped(&f->city_index, &f->city_index_view, &f->city_index_size);
  CloseMapped(&f->country_index, &f->country_index_view, &f->country_index_size);
  if (f->main_atlas >= 0) ::close(f->main_atlas);
  if (f->user_atlas >= 0) ::close(f->user_atlas);
  f->main_atlas = f->user_atlas = -1;
}

// Opens an atlas database (SQLITE_OPEN_READWRITE: read-only when the file is
// write-protected) if it is a readable atlas.
Database OpenAtlas(const fs::path& path, int flags) {
  if (!IsFile(path)) return nullptr;
  Database db = atlas_sql::OpenDatabase(path.string(), flags);
  if (!db || !atlas_sql::IsUsableAtlas(db.get())) return nullptr;
  return db;
}

class CAtlasDataProvider final : public ComObject<IAtlasDataProvider> {
 public:
  explicit CAtlasDataProvider(AtlasLocation where) : where_(std::move(where)) {}

  HRESULT Open();
  void ResetQuery();

  std::int32_t GetSortDirection() override { return direction_; }
  void SetSortDirection(std::int32_t direction) override {
    direction_ = direction;
    ResetQuery();
  }
  int GetSortColumn() override { return column_; }
  void SetSortColumn(int column) override {
    if (column < kAtlasSortByFavorite || column > kAtlasSortByCountry) return;
    column_ = column;
    ResetQuery();
  }
  bool GetCity(long index, CityRecord* out) override;
  bool GetCityRecord(long index, CityRecord* out) override;
  long GetCount() override;
  bool IsFavorite(long index) override;
  int SetFavorite(long index, bool flag) override;
  bool GetFavorites(std::vector<CityRecord>* out) override;
  bool SetFavorites(const std::vector<CityRecord>& list) override;
  const AtlasFiles* GetAtlasFiles() override { return &files_; }
  void CacheRows(long first, long last) override;
  void SetFilter(std::string_view text) override {
    filter_.assign(text.substr(0, text.find('\0')));
    ResetQuery();
  }
  void GetFilter(std::string* out) override {
    if (out != nullptr) *out = filter_;
  }

 private:
  ~CAtlasDataProvider() override { CloseAtlasFiles(&files_); }

  void Alert(AtlasAlert::Kind kind, std::string cause, std::string explanation);
  void OpenOlderFiles(const fs::path& atlas);
  // A statement over the filtered rows: "<head> from cities where … <tail>", the filter's
  // pattern bound as ?1.
  Statement FilteredStatement(const std::string& head, const std::string& tail);
  // The full row `index` of the current filter and order.
  bool ReadRow(long index, CityRecord* out);
  // Runs `sql` with no result rows; the SQLite result code.
  int Execute(const char* sql);
  bool InWindow(long index) const {
    return index >= first_ && index <= last_ && static_cast<std::size_t>(index - first_) < rows_.size();
  }
  void EmptyWindow() {
    first_ = last_ = -1;
    rows_.clear();
    rows_.shrink_to_fit();
  }

  AtlasLocation where_;
  std::int32_t direction_ = kAtlasSortAscending;
  int column_ = kAtlasSortByCity;
  std::string filter_;
  std::string order_by_;
  // The row window: rows first_..last_ as far as filled (rows_.size()), full records.
  long first_ = -1;
  long last_ = -1;
  std::vector<CityRecord> rows_;
  Database db_;
  std::string filter_where_;  // atlas_sql::FilterWhere for this database
  AtlasFiles files_;
};

void CAtlasDataProvider::Alert(AtlasAlert::Kind kind, std::string cause, std::string explanation) {
  ORB_LOG_ERROR(Log(), kComponent, "%s %s\n", cause.c_str(), explanation.c_str());
  if (where_.alert) where_.alert(AtlasAlert{kind, std::move(cause), std::move(explanation)});
}

void CAtlasDataProvider::OpenOlderFiles(const fs::path& atlas) {
  files_.main_atlas = ::open((atlas / kMainAtlasFileName).c_str(), O_RDWR | O_CLOEXEC);
  if (files_.main_atlas < 0)
    ORB_LOG_ERROR(Log(), kComponent, "cannot open \"%s\": %s\n", kMainAtlasFileName, std::strerror(errno));
  if (!OpenMapped(atlas / kCityIndexFileName, &files_.city_index, &files_.city_index_view, &files_.city_index_size) ||
      !OpenMapped(atlas / kCountryIndexFileName, &files_.country_index, &files_.country_index_view,
                  &files_.country_index_size)) {
    Alert(AtlasAlert::kMainAtlas, kMainAtlasCause, kMainAtlasExplanation);
  }
  files_.user_atlas = ::open((atlas / kUserAtlasFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (files_.user_atlas < 0) Alert(AtlasAlert::kUserAtlas, kUserAtlasCause, kUserAtlasExplanation);
}

// 1. When an older atlas file is missing from the atlas folder, the shipped atlas folder is
//    copied into it (replacing "Atlas.db" too; the favourite flags come back from the
//    preference store when the Locations page is shown).
// 2. The older files are opened (when step 1 did not fail).
// 3. A missing "Atlas.db" is copied from the shipped folder.
// 4. "Atlas.db" is opened. One that is damaged (not a database, failing SQLite's quick check,
//    or without the `cities` table of 13 columns) is replaced by the shipped copy when that
//    one is sound; when no usable atlas results, E_UNEXPECTED.
HRESULT CAtlasDataProvider::Open() {
  const fs::path atlas = fs::path(where_.data_folder) / kAtlasFolderName;
  const fs::path shipped = fs::path(where_.program_folder) / kAtlasFolderName;

  bool older_files_ready = true;
  if (!IsFile(atlas / kCityIndexFileName) || !IsFile(atlas / kCountryIndexFileName) ||
      !IsFile(atlas / kMainAtlasFileName)) {
    if (std::error_code ec = CopyAtlasFolder(shipped, atlas)) {
      older_files_ready = false;
      Alert(AtlasAlert::kCopyFailed, ec.message(), "");
    }
  }
  if (older_files_ready) OpenOlderFiles(atlas);

  const fs::path database = atlas / kAtlasDatabaseFileName;
  const fs::path shipped_database = shipped / kAtlasDatabaseFileName;
  if (!IsFile(database)) {
    std::error_code ec;
    fs::create_directories(atlas, ec);
    if (std::error_code copy = CopyReplacing(shipped_database, database))
      ORB_LOG_ERROR(Log(), kComponent, "cannot copy \"%s\": %s\n", shipped_database.c_str(), copy.message().c_str());
  }
  db_ = OpenAtlas(database, SQLITE_OPEN_READWRITE);
  if (!db_ && IsFile(database) && OpenAtlas(shipped_database, SQLITE_OPEN_READONLY)) {
    ORB_LOG_ERROR(Log(), kComponent, "\"%s\" is damaged; the shipped atlas replaces it\n", database.c_str());
    if (!CopyReplacing(shipped_database, database)) db_ = OpenAtlas(database, SQLITE_OPEN_READWRITE);
  }
  if (!db_) {
    ORB_LOG_ERROR(Log(), kComponent, "cannot open the atlas \"%s\"\n", database.c_str());
    return E_UNEXPECTED;
  }
  filter_where_ = atlas_sql::FilterWhere(atlas_sql::HasFoldedColumns(db_.get()));
  return S_OK;
}

void CAtlasDataProvider::ResetQuery() {
  static constexpr const char* kColumns[] = {"favorite", "city", "country"};
  order_by_ = std::string("order by ") + kColumns[column_] +
              (direction_ == kAtlasSortAscending ? " asc" : " desc");
  EmptyWindow();
}

Statement CAtlasDataProvider::FilteredStatement(const std::string& head, const std::string& tail) {
  if (!db_) return nullptr;
  Statement s = Prepare(db_.get(), head + " from cities " + filter_where_ + " " + tail);
  if (!s) return nullptr;
  const std::string pattern = atlas_sql::LikePrefix(filter_);
  if (sqlite3_bind_text(s.get(), 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return nullptr;
  return s;
}

// Ties keep the database's own order (rowid), so a row has the same index in the range
// query and in the single-row queries.
bool CAtlasDataProvider::ReadRow(long index, CityRecord* out) {
  *out = CityRecord{};
  if (index < 0) return false;
  Statement s = FilteredStatement(kSelectRecord, order_by_ + ", rowid limit ?2,1;");
  if (!s || sqlite3_bind_int64(s.get(), 2, index) != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_ROW) return false;
  *out = atlas_sql::RecordFromRow(s.get());
  return true;
}

bool CAtlasDataProvider::GetCity(long index, CityRecord* out) {
  if (out == nullptr) return false;
  CityRecord full{};
  bool found = true;
  if (InWindow(index))
    full = rows_[static_cast<std::size_t>(index - first_)];
  else
    found = ReadRow(index, &full);
  *out = CityRecord{};
  std::memcpy(out->city, full.city, sizeof out->city);
  std::memcpy(out->country, full.country, sizeof out->country);
  out->latitude = full.latitude;
  out->longitude = full.longitude;
  return found;
}

bool CAtlasDataProvider::GetCityRecord(long index, CityRecord* out) {
  if (out == nullptr) return false;
  if (InWindow(index)) {
    *out = rows_[static_cast<std::size_t>(index - first_)];
    return true;
  }
  return ReadRow(index, out);
}

long CAtlasDataProvider::GetCount() {
  Statement s = FilteredStatement("select count(*)", ";");
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return 0;
  return static_cast<long>(sqlite3_column_int64(s.get(), 0));
}

bool CAtlasDataProvider::IsFavorite(long index) {
  if (index < 0) return false;
  Statement s = FilteredStatement("select favorite", order_by_ + ", rowid limit ?2,1;");
  if (!s || sqlite3_bind_int64(s.get(), 2, index) != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_ROW) return false;
  const unsigned char* flag = sqlite3_column_text(s.get(), 0);
  return flag != nullptr && flag[0] == 'Y';
}

int CAtlasDataProvider::SetFavorite(long index, bool flag) {
  if (!db_) return SQLITE_MISUSE;
  // Step 1: the row's id (−1 when there is no such row, which step 2 then leaves alone).
  sqlite3_int64 id = -1;
  if (index >= 0) {
    Statement s = FilteredStatement("select id", order_by_ + ", rowid limit ?2,1;");
    if (!s) return sqlite3_errcode(db_.get());
    sqlite3_bind_int64(s.get(), 2, index);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW)
      id = sqlite3_column_int64(s.get(), 0);
    else if (rc != SQLITE_DONE)
      return rc;
  }
  // Step 2.
  int rc = SQLITE_OK;
  Statement update = Prepare(db_.get(), "update cities set favorite=?1 where id=?2;", &rc);
  if (!update) return rc;
  sqlite3_bind_text(update.get(), 1, flag ? "Y" : "N", 1, SQLITE_STATIC);
  sqlite3_bind_int64(update.get(), 2, id);
  rc = sqlite3_step(update.get());
  // Sorted by the flag, the rows have moved.
  if (column_ == kAtlasSortByFavorite) EmptyWindow();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool CAtlasDataProvider::GetFavorites(std::vector<CityRecord>* out) {
  if (out == nullptr) return false;
  out->clear();
  if (!db_) return false;
  Statement count = Prepare(db_.get(), "select count(*) from cities where favorite='Y';");
  if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return false;
  try {
    out->reserve(static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  Statement s =
      Prepare(db_.get(), kSelectRecord + " from cities where favorite='Y' order by city, rowid;");
  if (!s) return false;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out->push_back(atlas_sql::RecordFromRow(s.get()));
  if (rc != SQLITE_DONE) {
    out->clear();
    return false;
  }
  return true;
}

int CAtlasDataProvider::Execute(const char* sql) {
  int rc = SQLITE_OK;
  Statement s = Prepare(db_.get(), sql, &rc);
  if (!s) return rc;
  rc = sqlite3_step(s.get());
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// One transaction: every flag cleared, then set for each city of the list; on any failure
// the flags stay as they were.
bool CAtlasDataProvider::SetFavorites(const std::vector<CityRecord>& list) {
  if (!db_) return false;
  if (Execute("begin;") != SQLITE_OK) return false;
  bool ok = Execute("update cities set favorite='N';") == SQLITE_OK;
  Statement mark;
  if (ok) mark = Prepare(db_.get(), "update cities set favorite='Y' where city=?1 and country=?2;");
  ok = ok && mark;
  for (const CityRecord& record : list) {
    if (!ok) break;
    const std::string city = atlas_sql::StoredName(FieldText(record.city));
    const std::string country = atlas_sql::StoredName(FieldText(record.country));
    sqlite3_reset(mark.get());
    sqlite3_bind_text(mark.get(), 1, city.data(), static_cast<int>(city.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(mark.get(), 2, country.data(), static_cast<int>(country.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(mark.get()) == SQLITE_DONE;
  }
  mark.reset();
  ok = ok && Execute("commit;") == SQLITE_OK;
  if (!ok) Execute("rollback;");
  if (column_ == kAtlasSortByFavorite) EmptyWindow();
  return ok;
}

void CAtlasDataProvider::CacheRows(long first, long last) {
  if (first_ >= 0 && first >= first_ && last <= last_) return;
  EmptyWindow();
  if (first < 0 || last < first) return;
  first_ = first;
  last_ = last;
  Statement s = FilteredStatement(kSelectRecord, order_by_ + ", rowid limit ?2,?3;");
  if (!s) return;
  sqlite3_bind_int64(s.get(), 2, first);
  // A negative count is no limit (for a range that reaches the largest index).
  const sqlite3_int64 count = last - first < LONG_MAX ? static_cast<sqlite3_int64>(last - first) + 1 : -1;
  sqlite3_bind_int64(s.get(), 3, count);
  try {
    while (sqlite3_step(s.get()) == SQLITE_ROW) rows_.push_back(atlas_sql::RecordFromRow(s.get()));
  } catch (const std::bad_alloc&) {
    // Keeps the rows read so far; the others are read one by one.
  }
}

}  // namespace

HRESULT CreateAtlasDataProvider(IUnknown* outer, const AtlasLocation& where, IAtlasDataProvider** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  CAtlasDataProvider* provider = new (std::nothrow) CAtlasDataProvider(where);
  if (provider == nullptr) return E_OUTOFMEMORY;
  provider->ResetQuery();
  const HRESULT hr = provider->Open();
  if (hr != S_OK) {
    provider->Release();
    return hr;
  }
  *out = provider;
  return S_OK;
}

bool RestoreFavorites(IAtlasDataProvider* atlas, IFavoritesStore* store) {
  if (atlas == nullptr || store == nullptr) return false;
  return atlas->SetFavorites(store->LoadFavorites());
}

bool SaveFavorites(IAtlasDataProvider* atlas, IFavoritesStore* store) {
  if (atlas == nullptr || store == nullptr) return false;
  std::vector<CityRecord> favorites;
  if (!atlas->GetFavorites(&favorites)) return false;
  store->StoreFavorites(favorites);
  return true;
}

}  // namespace orbiscape
