/*
 * Builds the ordered list of paths where the help page may be, and picks the first one that is a
 * file.
 */
#include "system/help_file.h"

#include <cstdlib>

#include "toolbox/files.h"

namespace orbiscape {

std::vector<std::string> HelpFileCandidates(const std::string& preferences_folder, const std::string& program_folder) {
  std::vector<std::string> out;
  if (!preferences_folder.empty()) out.push_back(preferences_folder + kHelpFilePath);
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // A set but empty XDG_DATA_DIRS counts as unset.
  std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // Using <= gives one last, empty segment after a trailing colon; empty and relative segments are
  // skipped. For example "/opt/share::rel:/usr/share/" yields /opt/share/orbiscape/… and
  // /usr/share/orbiscape/… only.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      if (dir.back() != '/') dir += '/';
      out.push_back(dir + "orbiscape/" + kHelpFilePath);
    }
    start = end + 1;
  }
  if (!program_folder.empty()) {
    out.push_back(program_folder + kHelpFilePath);
    out.push_back(program_folder + "../share/orbiscape/" + kHelpFilePath);
  }
  return out;
}

std::string FindHelpFile(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates)
    if (IsFile(path)) return path;
  return {};
}

}  // namespace orbiscape
