// Shared by the atlas provider and the atlas look-ups: the SQLite handles, the filter's LIKE
// pattern and the reading of rows into city records. Every text a user types or a record
// carries reaches SQLite as a bound parameter.
//
// The filter matches the search forms of the names (FoldName): the columns `city_folded`
// and `country_folded` where the atlas has them (the atlas builder writes them), else the
// names folded as they are read, by the SQL function orbiscape_fold, which every
// connection opened here has.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "atlas/city_record.h"

namespace orbiscape::atlas_sql {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The 13 columns of a city record, in the order RecordFromRow reads them.
inline constexpr char kRecordColumns[] =
    "id,city,country,lat,lon,gmt_offset,std_zone,dst_zone,dst_start,dst_end,dst_shift,station,favorite";

// Whether the `cities` table of `db` has the columns of the folded names.
bool HasFoldedColumns(sqlite3* db);

// "where …": the rows whose folded city or country begins with the pattern bound as ?1
// (see LikePrefix), from the stored columns when `folded_columns`, else folded as read.
std::string FilterWhere(bool folded_columns);

// The stored form of a name: every apostrophe becomes '_'.
std::string StoredName(std::string_view name);

// The LIKE pattern "begins with `typed`": the text up to any NUL, folded (FoldName) and in
// its stored form, with '%', '_' and '\' escaped so that they match themselves, followed by
// '%'. A typed apostrophe and a typed '_' both match the stored '_' (which stands for an
// apostrophe).
std::string LikePrefix(std::string_view typed);

// Opens `path` (flags of sqlite3_open_v2, never creating the file) with the function
// orbiscape_fold. Null when it cannot.
Database OpenDatabase(const std::string& path, int flags);

// Prepares `sql`; null (with `*rc` set when given) on failure.
Statement Prepare(sqlite3* db, const std::string& sql, int* rc = nullptr);

// A zeroed record from the current row: 4 columns (city, country, lat, lon) or all 13 columns
// of `cities` by position; names with '_' turned back into apostrophes. Another column count
// leaves the record zeroed.
CityRecord RecordFromRow(sqlite3_stmt* row);

// Whether `db` holds a readable `cities` table with the 13 columns of a city record.
bool IsUsableAtlas(sqlite3* db);

}  // namespace orbiscape::atlas_sql
