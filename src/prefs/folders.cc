/*
 * Works out the program's folders from the environment. ConfigHome reads XDG_CONFIG_HOME or HOME.
 * PreferencesFolder adds the subfolder the property-list library was started with, or the
 * versioned default when that is empty. GetDataFolder prefers ORBISCAPEDATA, then the preferences
 * folder once MakeFolders succeeds, then UserCacheFolder. The buffer overload copies that same
 * result into a caller's array.
 */
#include "prefs/folders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "prefs/plist.h"
#include "toolbox/folders.h"

#ifndef ORB_VERSION_MAJOR
#define ORB_VERSION_MAJOR 5
#endif
#ifndef ORB_VERSION_MINOR
#define ORB_VERSION_MINOR 1
#endif

namespace orbiscape {
namespace {

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so HOME="" falls through to the next choice instead of
  // yielding a relative path.
  return v && *v ? v : nullptr;
}

}  // namespace

std::string PreferencesSubfolderFor(unsigned major, unsigned minor) {
  return "Quillfern/Orbiscape/" + std::to_string(major) + "." + std::to_string(minor) + "/";
}

std::string PreferencesSubfolder() {
  return PreferencesSubfolderFor(ORB_VERSION_MAJOR, ORB_VERSION_MINOR);
}

std::string ConfigHome() {
  // A relative XDG_CONFIG_HOME is passed over; e.g. "cfg" falls back to $HOME/.config/.
  if (const char* xdg = Env("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return WithSlash(xdg);
  if (const char* home = Env("HOME")) return WithSlash(home) + ".config/";
  return {};
}

std::string PreferencesFolder() {
  std::string home = ConfigHome();
  if (home.empty()) return {};
  std::string sub = LibraryPreferencesSubfolder();
  return home + WithSlash(sub.empty() ? PreferencesSubfolder() : sub);
}

std::string GetDataFolder() {
  if (const char* data = Env("ORBISCAPEDATA")) return WithSlash(data);
  if (std::string prefs = PreferencesFolder(); MakeFolders(prefs)) return prefs;
  return UserCacheFolder();
}

bool GetDataFolder(char* out, std::size_t capacity) {
  if (!out || capacity == 0) return false;
  std::string folder = GetDataFolder();
  // For "/a/b/" (5 bytes) and capacity 4, the three bytes "/a/" are written, terminated, and false
  // is returned.
  std::size_t n = std::min(folder.size(), capacity - 1);
  std::memcpy(out, folder.data(), n);
  out[n] = '\0';
  return n == folder.size();
}

}  // namespace orbiscape
