// Start at login: the XDG autostart entry "orbiscape.desktop" in $XDG_CONFIG_HOME/autostart/.
#pragma once

#include <string>

#include "toolbox/result.h"

namespace orbiscape {

inline constexpr char kAutostartFileName[] = "orbiscape.desktop";
inline constexpr char kAutostartExec[] = "orbiscape /silentstart";

// $XDG_CONFIG_HOME/autostart/ (or ~/.config/autostart/), ending with '/'; "" when neither
// is known.
std::string AutostartFolder();

// True when an entry of `folder` (a ".desktop" file that is not Hidden=true) runs
// `program`: its Exec command is the program's path, or its bare file name.
bool IsAutostartEnabled(const std::string& program, const std::string& folder = AutostartFolder());

// With `flag` writes our entry (Exec=orbiscape /silentstart), making the folder when
// missing: 0, or -1 when it cannot be written. Without, removes our entry only (its absence
// is no error) and leaves every other entry alone: 0.
int SetAutostart(bool flag, const std::string& folder = AutostartFolder());

}  // namespace orbiscape
