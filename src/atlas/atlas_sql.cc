#include "atlas/atlas_sql.h"

#include <algorithm>
#include <cstring>

namespace orbiscape::atlas_sql {
namespace {

// Copies a text column into a fixed field with every '_' turned into an apostrophe.
template <std::size_t N>
void NameFromColumn(char (&field)[N], sqlite3_stmt* row, int column) {
  const unsigned char* text = sqlite3_column_text(row, column);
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
  return static_cast<std::uint32_t>(sqlite3_column_int64(row, column));
}

}  // namespace

std::string StoredName(std::string_view name) {
  std::string stored(name);
  std::replace(stored.begin(), stored.end(), '\'', '_');
  return stored;
}

std::string LikePrefix(std::string_view typed) {
  typed = typed.substr(0, typed.find('\0'));
  std::string pattern;
  pattern.reserve(typed.size() * 2 + 1);
  for (char c : typed) {
    if (c == '\'') c = '_';
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

Database OpenDatabase(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags & ~SQLITE_OPEN_CREATE, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) return nullptr;
  return db;
}

Statement Prepare(sqlite3* db, const std::string& sql, int* rc) {
  sqlite3_stmt* raw = nullptr;
  const int result = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &raw, nullptr);
  if (rc != nullptr) *rc = result;
  Statement statement(raw);
  return result == SQLITE_OK ? std::move(statement) : nullptr;
}

CityRecord RecordFromRow(sqlite3_stmt* row) {
  CityRecord r{};
  const int columns = sqlite3_column_count(row);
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
  if (verdict == nullptr || std::strcmp(reinterpret_cast<const char*>(verdict), "ok") != 0) return false;
  Statement probe = Prepare(db, "select * from cities limit 1;");
  if (!probe || sqlite3_column_count(probe.get()) != 13) return false;
  const int rc = sqlite3_step(probe.get());
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace orbiscape::atlas_sql
