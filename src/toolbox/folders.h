// The user's own folders: made on demand, private to the user (0700), never a folder that
// other users share.
#pragma once

#include <string>

namespace orbiscape {

// `path` with a '/' at its end (an empty path stays empty).
std::string WithSlash(std::string path);

// Makes every missing level of `folder` with mode 0700. True when `folder` then exists as a
// folder.
bool MakeFolders(const std::string& folder);

// The user's temporary folder of this program, on disk and private: $XDG_CACHE_HOME/orbiscape/
// (when the variable holds an absolute path), else $HOME/.cache/orbiscape/. Made when missing;
// a folder owned by another user is refused and one open to others is closed to 0700. "" when
// there is no such folder.
std::string UserCacheFolder();

}  // namespace orbiscape
