/*
 * Finds out whether the user's autostart folder holds a desktop entry that starts a given program,
 * and writes or deletes the program's own entry there. IsAutostartEnabled scans the folder's
 * .desktop files. EntryRuns reads the Exec and Hidden keys of each file's [Desktop Entry] group,
 * and ExecProgram takes the first word of Exec for comparison. SetAutostart writes
 * kAutostartFileName with ReplaceFile, or removes it. AutostartFolder is empty when ConfigHome is
 * empty, and both callers treat an empty folder as having no autostart.
 */
#include "system/autostart.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "prefs/folders.h"
#include "toolbox/files.h"

namespace orbiscape {
namespace {

// A line of only blanks gives an empty string; for example, "  Exec = x \r" becomes "Exec = x".
std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The program an Exec value starts: its first word, quotes removed.
std::string ExecProgram(const std::string& exec) {
  std::string word;
  bool quoted = false;
  // Quotes toggle, a backslash inside quotes takes the next character literally, and leading
  // blanks are skipped, so "\"/opt/my app/run\" --x" gives "/opt/my app/run".
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && quoted && i + 1 < exec.size()) {
      word += exec[++i];
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!word.empty()) break;
    } else {
      word += c;
    }
  }
  return word;
}

// Whether the desktop entry at `path` is shown and runs `program`.
bool EntryRuns(const std::filesystem::path& path, const std::string& program) {
  std::ifstream in(path);
  std::string line, group, exec;
  bool hidden = false;
  // A later Exec or Hidden overrides an earlier one, and keys in other groups are ignored.
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line;
      continue;
    }
    if (group != "[Desktop Entry]") continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "Exec") exec = value;
    if (key == "Hidden") hidden = value == "true";
  }
  if (hidden || exec.empty()) return false;
  const std::string started = ExecProgram(exec);
  if (started == program) return true;
  // A bare name also matches the program's file name, so Exec "orbiscape --x" matches
  // "/usr/bin/orbiscape".
  const std::string name = std::filesystem::path(program).filename().string();
  return started.find('/') == std::string::npos && started == name;
}

}  // namespace

std::string AutostartFolder() {
  const std::string config = ConfigHome();
  return config.empty() ? std::string() : config + "autostart/";
}

bool IsAutostartEnabled(const std::string& program, const std::string& folder) {
  if (folder.empty() || !IsFolder(folder)) return false;
  std::error_code ec;
  // With the error_code overload, an unreadable folder yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".desktop" || !IsFile(entry.path().string())) continue;
    if (EntryRuns(entry.path(), program)) return true;
  }
  return false;
}

int SetAutostart(bool flag, const std::string& folder) {
  // Without a folder, enabling fails and disabling succeeds.
  if (folder.empty()) return flag ? -1 : 0;
  const std::string path = folder + kAutostartFileName;
  if (!flag) {
    std::error_code ec;
    // Errors are ignored, so a file that is already missing still counts as disabled.
    std::filesystem::remove(path, ec);
    return 0;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string text = std::string(
                               "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Orbiscape\n"
                               "Comment=The Earth as it is lit now, as the desktop wallpaper\n"
                               "Exec=") +
                           kAutostartExec +
                           "\n"
                           "Icon=orbiscape\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return ReplaceFile(path, {bytes, text.size()}) == S_OK ? 0 : -1;
}

}  // namespace orbiscape
