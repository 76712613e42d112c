/*
 * Finds the program's atlas database near the executable and answers prefix searches on its cities
 * table. The folder search resolves /proc/self/exe and tries each candidate folder in turn, and
 * FindProgramAtlas builds its path on the folder that search finds. FindCities opens the file
 * read-only and builds the filter from either the stored folded columns or on-the-fly folding. It
 * then binds the folded prefix pattern and steps rows until the limit. FindFirstCity is FindCities
 * with a limit of one.
 */
#include "atlas/atlas_lookup.h"

#include <filesystem>
#include <system_error>

#include "atlas/atlas_data_provider.h"
#include "atlas/atlas_sql.h"

namespace orbiscape {

namespace fs = std::filesystem;

std::vector<std::string> ProgramAtlasFolders() {
  std::error_code ec;
  // If the link cannot be read, as on a system without /proc, no folders come back and both
  // finders answer "".
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path folder = exe.parent_path();
  // lexically_normal collapses the "..": for /opt/orbiscape/bin/orbiscape-render the second folder
  // is /opt/orbiscape/share/orbiscape.
  return {folder.string(), (folder / ".." / "share" / "orbiscape").lexically_normal().string()};
}

std::string FindProgramAtlasFolder() {
  for (const std::string& folder : ProgramAtlasFolders()) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(folder) / kAtlasFolderName / kAtlasDatabaseFileName, ec)) return folder;
  }
  return {};
}

std::string FindProgramAtlas() {
  const std::string folder = FindProgramAtlasFolder();
  if (folder.empty()) return {};
  return (fs::path(folder) / kAtlasFolderName / kAtlasDatabaseFileName).string();
}

HRESULT FindCities(const std::string& atlas_path, std::string_view prefix, std::vector<CityRecord>* out,
                   std::size_t limit) {
  if (out == nullptr) return E_INVALIDARG;
  out->clear();
  std::error_code ec;
  // A missing path or a folder is refused here as not an atlas, before SQLite is asked to open
  // anything.
  if (!fs::is_regular_file(atlas_path, ec)) return E_UNEXPECTED;
  atlas_sql::Database db = atlas_sql::OpenDatabase(atlas_path, SQLITE_OPEN_READONLY);
  if (!db) return E_UNEXPECTED;
  atlas_sql::Statement s = atlas_sql::Prepare(
      db.get(), std::string("select ") + atlas_sql::kRecordColumns + " from cities " +
                    atlas_sql::FilterWhere(atlas_sql::HasFoldedColumns(db.get())) + " order by city asc, rowid;");
  if (!s) return E_UNEXPECTED;
  const std::string pattern = atlas_sql::LikePrefix(prefix);
  sqlite3_bind_text(s.get(), 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  int rc = SQLITE_DONE;
  // The size test comes first so that no row is stepped past the limit; with a limit of 0 the loop
  // never steps, rc stays SQLITE_DONE and the answer is S_OK with an empty list.
  while (out->size() < limit && (rc = sqlite3_step(s.get())) == SQLITE_ROW)
    out->push_back(atlas_sql::RecordFromRow(s.get()));
  // Rows already gathered are dropped on a failed step, so a caller never gets a partial list
  // together with an error.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    out->clear();
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT ? E_UNEXPECTED : E_FAIL;
  }
  return S_OK;
}

HRESULT FindFirstCity(const std::string& atlas_path, std::string_view prefix, CityRecord* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CityRecord{};
  std::vector<CityRecord> found;
  const HRESULT hr = FindCities(atlas_path, prefix, &found, 1);
  if (hr != S_OK) return hr;
  // An empty result is not an error for FindCities, so it is turned into kErrNothing here; *out
  // stays the zeroed record.
  if (found.empty()) return kErrNothing;
  *out = found.front();
  return S_OK;
}

}  // namespace orbiscape
