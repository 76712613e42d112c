/*
 * Wraps the SQLite calls the atlas code shares: opening a connection with orbiscape_fold
 * registered, preparing statements, building the filter clause and its LIKE pattern, and turning
 * result rows into CityRecord values. Names go in with apostrophes as '_' (StoredName, LikePrefix)
 * and come out with '_' turned back into apostrophes (NameFromColumn). FilterWhere picks between
 * the stored folded columns and orbiscape_fold by what HasFoldedColumns finds. The fallback filter
 * only prepares on a connection opened by OpenDatabase.
 */
#include "atlas/atlas_sql.h"

#include <algorithm>
#include <cstring>

#include "atlas/name_fold.h"

namespace orbiscape::atlas_sql {
namespace {

// Copies a text column into a fixed field with every '_' turned into an apostrophe.
template <std::size_t N>
void NameFromColumn(char (&field)[N], sqlite3_stmt* row, int column) {
  const unsigned char* text = sqlite3_column_text(row, column);
  // A NULL column reads as an empty name.
  std::string name = text ? reinterpret_cast<const char*>(text) : "";
  std::replace(name.begin(), name.end(), '_', '\'');
  SetFieldText(field, name);
}

template <std::size_t N>
void TextFromColumn(char (&field)[N], sqlite3_stmt* row, int column) {
  const unsigned char* text = sqlite3_column_text(row, column);
  SetFieldText(field, text ? reinterpret_cast<const char*>(text) : "");
}

// The 32-bit value of an integer column, whether stored signed (as the atlas does) or as
// the unsigned number.
std::uint32_t BitsFromColumn(sqlite3_stmt* row, int column) {
  // Reading as 64-bit and keeping the low 32 bits makes the stored -2147483648 and 2147483648 both
  // read as 0x80000000.
  return static_cast<std::uint32_t>(sqlite3_column_int64(row, column));
}

// orbiscape_fold(text): FoldName of the text; NULL stays NULL.
void FoldFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  const unsigned char* text = sqlite3_value_text(arguments[0]);
  if (text == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  const std::string folded =
      FoldName(std::string_view(reinterpret_cast<const char*>(text), sqlite3_value_bytes(arguments[0])));
  // SQLITE_TRANSIENT makes SQLite copy the folded text before the local string goes away.
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool HasFoldedColumns(sqlite3* db) {
  // Preparing fails when either column is missing, which is all this test needs; limit 0 keeps it
  // from reading any row.
  return Prepare(db, "select city_folded,country_folded from cities limit 0;") != nullptr;
}

std::string FilterWhere(bool folded_columns) {
  return folded_columns
             ? "where city_folded like ?1 escape '\\' or country_folded like ?1 escape '\\'"
             : "where orbiscape_fold(city) like ?1 escape '\\' or orbiscape_fold(country) like ?1 escape '\\'";
}

std::string StoredName(std::string_view name) {
  std::string stored(name);
  std::replace(stored.begin(), stored.end(), '\'', '_');
  return stored;
}

std::string LikePrefix(std::string_view typed) {
  // Cut at the first NUL; when there is none, find gives npos and substr keeps the whole text.
  const std::string folded = FoldName(typed.substr(0, typed.find('\0')));
  std::string pattern;
  // Room for the worst case, every character escaped, plus the final '%'.
  pattern.reserve(folded.size() * 2 + 1);
  for (char c : folded) {
    // Example: typed "O’Fallon" folds to "o'fallon" and becomes the pattern "o\_fallon%", which
    // matches a stored "o_fallon…" literally rather than any one character.
    if (c == '\'') c = '_';
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

Database OpenDatabase(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  // The create flag is cleared so that a missing path fails instead of leaving a new empty
  // database behind.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags & ~SQLITE_OPEN_CREATE, nullptr);
  // Wrapped before rc is checked so that a handle SQLite allocates on a failed open is still
  // closed.
  Database db(raw);
  if (rc != SQLITE_OK) return nullptr;
  // Registered on each connection; without it the fallback filter of FilterWhere could not be
  // prepared.
  if (sqlite3_create_function_v2(db.get(), "orbiscape_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                 nullptr, FoldFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
    return nullptr;
  return db;
}

Statement Prepare(sqlite3* db, const std::string& sql, int* rc) {
  sqlite3_stmt* raw = nullptr;
  // The length given includes the string's terminating NUL.
  const int result = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, nullptr);
  if (rc != nullptr) *rc = result;
  Statement statement(raw);
  return result == SQLITE_OK ? std::move(statement) : nullptr;
}

CityRecord RecordFromRow(sqlite3_stmt* row) {
  CityRecord r{};
  const int columns = sqlite3_column_count(row);
  // The 4-column form reads columns 0-3; the 13-column form of kRecordColumns skips column 0 (id)
  // and never reads column 12 (favorite).
  if (columns == 4) {
    NameFromColumn(r.city, row, 0);
    NameFromColumn(r.country, row, 1);
    r.latitude = BitsFromColumn(row, 2);
    r.longitude = BitsFromColumn(row, 3);
  } else if (columns == 13) {
    NameFromColumn(r.city, row, 1);
    NameFromColumn(r.country, row, 2);
    r.latitude = BitsFromColumn(row, 3);
    r.longitude = BitsFromColumn(row, 4);
    r.gmt_offset = static_cast<std::int32_t>(BitsFromColumn(row, 5));
    TextFromColumn(r.standard_zone, row, 6);
    TextFromColumn(r.daylight_zone, row, 7);
    r.daylight_start = BitsFromColumn(row, 8);
    r.daylight_end = BitsFromColumn(row, 9);
    r.daylight_shift = static_cast<std::int32_t>(BitsFromColumn(row, 10));
    // The station is 4 bytes as they stand (zero when NULL or shorter).
    if (const void* station = sqlite3_column_blob(row, 11)) {
      const int n = std::min(sqlite3_column_bytes(row, 11), 4);
      std::memcpy(r.station, station, static_cast<std::size_t>(n));
    }
  }
  return r;
}

bool IsUsableAtlas(sqlite3* db) {
  Statement check = Prepare(db, "pragma quick_check;");
  if (!check || sqlite3_step(check.get()) != SQLITE_ROW) return false;
  const unsigned char* verdict = sqlite3_column_text(check.get(), 0);
  // quick_check answers a single row "ok" when it finds nothing wrong; any other first row refuses
  // the file.
  if (verdict == nullptr || std::strcmp(reinterpret_cast<const char*>(verdict), "ok") != 0) return false;
  Statement probe = Prepare(db, std::string("select ") + kRecordColumns + " from cities limit 1;");
  if (!probe) return false;
  const int rc = sqlite3_step(probe.get());
  // Preparing the 13-column select is what proves the columns exist; SQLITE_DONE counts as usable,
  // so an empty cities table passes.
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace orbiscape::atlas_sql
