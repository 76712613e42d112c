#include "toolbox/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "toolbox/files.h"

namespace orbiscape {
namespace {

constexpr mode_t kPrivate = 0700;

// An environment variable holding an absolute path, or nullptr.
const char* AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// True when `folder` (no link followed) is a folder of this user; its permissions are then
// closed to 0700.
bool IsOwnPrivateFolder(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  return (st.st_mode & 07777) == kPrivate || ::chmod(folder.c_str(), kPrivate) == 0;
}

}  // namespace

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    if (folder[i - 1] == '/') continue;  // a doubled or final slash
    const std::string level = folder.substr(0, i);
    if (::mkdir(level.c_str(), kPrivate) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(folder);
}

std::string UserCacheFolder() {
  std::string base;
  if (const char* cache = AbsoluteFromEnvironment("XDG_CACHE_HOME")) {
    base = WithSlash(cache);
  } else if (const char* home = AbsoluteFromEnvironment("HOME")) {
    base = WithSlash(home) + ".cache/";
  } else {
    return {};
  }
  const std::string folder = base + "orbiscape";
  if (!MakeFolders(folder) || !IsOwnPrivateFolder(folder)) return {};
  return folder + "/";
}

}  // namespace orbiscape
