// Settings left by earlier versions, brought over once when there are none.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "prefs/folders.h"
#include "prefs/preferences.h"
#include "prefs/store.h"

namespace orbiscape {
namespace fs = std::filesystem;
namespace {

// Guards both flags below, so each earlier version's folder is examined at most once until
// ResetSettingsMigration clears them.
std::mutex g_migration_mutex;
bool g_tried_50 = false;
bool g_tried_46 = false;

// `name` in `folder`, renamed "stem (n).ext" while the name is taken.
fs::path FreeName(const fs::path& folder, const fs::path& name) {
  std::error_code ec;
  fs::path target = folder / name;
  // Tries the suffixes 2 to 999 in order; e.g. with "Atlas.db" and "Atlas (2).db" taken, the
  // result is "Atlas (3).db".
  for (int n = 2; fs::exists(target, ec) && n < 1000; ++n) {
    target = folder / (name.stem().string() + " (" + std::to_string(n) + ")" +
                       name.extension().string());
  }
  return target;
}

bool Inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  // Both paths are made absolute and normalised first, so "/d/x/../y" counts as inside "/d". The
  // test is a prefix match element by element.
  fs::path a = fs::weakly_canonical(inner, ec), b = fs::weakly_canonical(outer, ec);
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Copies every entry of `from` into `to`, silently, renaming on a name collision. True when
// anything was copied.
bool CopyFolderContents(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Refuses when the target lies inside the source, which would otherwise copy the folder into
  // itself.
  if (!fs::is_directory(from, ec) || Inside(to, from)) return false;
  fs::create_directories(to, ec);
  bool copied = false;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
    std::error_code cec;
    fs::copy(e.path(), FreeName(to, e.path().filename()), fs::copy_options::recursive, cec);
    // One successfully copied entry is enough for true, even if others failed.
    copied = copied || !cec;
  }
  return copied;
}

fs::path ProgramFolder() {
  std::error_code ec;
  // The executable's folder is read from /proc/self/exe. On failure the empty path makes
  // CopyMainAtlas do nothing.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

void CopyMainAtlas(const fs::path& data) {
  static const char kAtlasFolder[] = "Orbiscape Atlas Files";  // string 5500
  static const char kAtlasFile[] = "Atlas.db";                 // string 5505
  fs::path program = ProgramFolder();
  if (program.empty()) return;
  std::error_code ec;
  // Looks beside the executable first, then in ../share/orbiscape. The first atlas found is copied
  // and the search stops.
  for (const fs::path& base : {program, program / ".." / "share" / "orbiscape"}) {
    fs::path source = base / kAtlasFolder / kAtlasFile;
    if (!fs::is_regular_file(source, ec)) continue;
    fs::create_directories(data / kAtlasFolder, ec);
    fs::copy_file(source, FreeName(data / kAtlasFolder, kAtlasFile), ec);
    return;
  }
}

}  // namespace

bool MigrateEarlierSettings() {
  std::lock_guard<std::mutex> lock(g_migration_mutex);
  const std::string home = ConfigHome();
  if (home.empty()) return false;
  const std::string data = GetDataFolder();
  if (data.empty()) return false;
  // The first call checks 5.0 and, only when nothing was copied from it, goes on to 4.6 in that
  // same call.
  if (!g_tried_50) {
    g_tried_50 = true;
    if (CopyFolderContents(home + PreferencesSubfolderFor(5, 0), data)) return true;
  } else {
    return false;  // 5.0 was looked at before; 4.6 only follows an empty 5.0
  }
  if (!g_tried_46) {
    g_tried_46 = true;
    if (CopyFolderContents(home + PreferencesSubfolderFor(4, 6), data)) {
      // Only a migration from 4.6 also copies the bundled atlas into the data folder.
      CopyMainAtlas(data);
      return true;
    }
  }
  return false;
}

void ResetSettingsMigration() {
  std::lock_guard<std::mutex> lock(g_migration_mutex);
  g_tried_50 = g_tried_46 = false;
}

}  // namespace orbiscape
