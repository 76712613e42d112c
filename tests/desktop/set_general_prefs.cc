// set_general_prefs NAME=0|1 ...: writes general settings into the preference file of
// $XDG_CONFIG_HOME, as the preferences window would, for the program's process tests.
// Names: MapDistribute, MapRestore, FirstRun, EnableCloudImage, MultimonitorSupport.
#include <cstdio>
#include <cstring>
#include <string>

#include "prefs/folders.h"
#include "prefs/plist.h"
#include "prefs/preferences.h"

int main(int argc, char** argv) {
  using namespace orbiscape;
  LibraryStart(PreferencesSubfolder());
  LoadGeneralSettings();
  Ref<IMainPrefs> prefs;
  if (CreateMainPrefs(prefs.Put()) != S_OK) return 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const bool on = eq != std::string::npos && arg.substr(eq + 1) == "1";
    if (name == "MapDistribute") prefs->SetMapDistribute(on);
    else if (name == "MapRestore") prefs->SetMapRestore(on);
    else if (name == "FirstRun") prefs->SetFirstRun(on);
    else if (name == "EnableCloudImage") prefs->SetEnableCloudImage(on);
    else if (name == "MultimonitorSupport") prefs->SetMultimonitorSupport(on);
    else {
      std::fprintf(stderr, "set_general_prefs: unknown setting %s\n", name.c_str());
      return 2;
    }
  }
  const HRESULT hr = SaveGeneralSettings();
  prefs.Reset();
  LibraryStop();
  return hr == S_OK ? 0 : 1;
}
