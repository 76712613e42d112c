// The preference file: any content loads (falling back to defaults) without crashing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "prefs/preferences.h"

namespace {
std::string g_file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace orbiscape;
  char pattern[] = "/tmp/orb-prefs-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  setenv("XDG_CONFIG_HOME", pattern, 1);
  setenv("ORBISCAPEDATA", pattern, 1);
  LibraryStart(PreferencesSubfolder());
  LoadGeneralSettings();  // makes the folder; the migration finds nothing
  g_file = PreferencesFolder() + kPrefsDomain;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orbiscape;
  std::FILE* f = std::fopen(g_file.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  LoadGeneralSettings();
  DisplaySettings display;
  ReadDisplaySettings(&display, 1);
  return 0;
}
