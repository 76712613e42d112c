// The program's folders: the preferences folder (the user's configuration) and the data
// folder (downloads, pictures, the atlas, the log).
#pragma once

#include <cstddef>
#include <string>

namespace orbiscape {

// "Quillfern/Orbiscape/<major>.<minor>/" of the program's version (5.1).
std::string PreferencesSubfolder();
// The same for another version ("Quillfern/Orbiscape/5.0/").
std::string PreferencesSubfolderFor(unsigned major, unsigned minor);
// $XDG_CONFIG_HOME (when absolute), else $HOME/.config; ends with '/'. "" when neither.
std::string ConfigHome();
// ConfigHome() + the subfolder the property-list library was started with (or
// PreferencesSubfolder()); ends with '/'. "" when there is no configuration home.
std::string PreferencesFolder();
// The data folder, ending with '/': $ORBISCAPEDATA when set; else the preferences folder,
// made first (every missing level private to the user); else, when that cannot be made, the
// user's temporary folder (UserCacheFolder). "" when there is none of them: nothing is then
// written.
std::string GetDataFolder();
// The same into `out`: at most `capacity` − 1 bytes, terminated. False when cut.
bool GetDataFolder(char* out, std::size_t capacity);

}  // namespace orbiscape
