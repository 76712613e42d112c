// The help page "Orbiscape Help/OrbiscapeHelp.html" and where it is looked for.
#pragma once

#include <string>
#include <vector>

namespace orbiscape {

inline constexpr char kHelpFilePath[] = "Orbiscape Help/OrbiscapeHelp.html";

// The places, in the order they are tried: the preferences folder, then "orbiscape/" in each
// folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), then the program's folder
// and the data beside it (../share/orbiscape/). Folders end with '/'.
std::vector<std::string> HelpFileCandidates(const std::string& preferences_folder, const std::string& program_folder);

// The first candidate that is a file (not a folder); "" when none is.
std::string FindHelpFile(const std::vector<std::string>& candidates);

}  // namespace orbiscape
