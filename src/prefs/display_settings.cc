// The monitors' settings, one "Display %d" dictionary each.
#include <cstdio>

#include "prefs/accessors.h"
#include "prefs/preference_domain.h"
#include "prefs/preferences.h"
#include "prefs/setting_table.h"
#include "prefs/store.h"

namespace orbiscape {

std::string DisplayKey(int n) {
  char key[32];
  // snprintf cuts the text to fit the 32-byte buffer and always ends it with a NUL.
  std::snprintf(key, sizeof key, kDisplayKeyFormat, n);
  return key;
}

void DisplaySettingsFromDictionary(CFDictionaryRef display, int n, DisplaySettings* record) {
  if (!record) return;
  *record = DefaultDisplaySettings(n);
  ReadSettings(display, record);
}

HRESULT ReadDisplaySettings(DisplaySettings* record, int n) {
  if (!record) return kErrParam;
  CFHolder<__CFDictionary> dict = CopyStoredDictionary(DisplayKey(n).c_str());
  // No stored dictionary is reported as E_OUTOFMEMORY, and `record` is left untouched.
  if (!dict) return E_OUTOFMEMORY;
  DisplaySettingsFromDictionary(dict.get(), n, record);
  return S_OK;
}

HRESULT ReadDisplaySettingsFromFile(const std::string& path, int n, DisplaySettings* record) {
  if (!record) return kErrParam;
  CFHolder<__CFDictionary> top(ReadPreferenceFile(path));
  if (!top) return E_FAIL;
  // A file without this monitor's entry still gives `record` its defaults, since it is reset
  // before reading.
  DisplaySettingsFromDictionary(CFCast<__CFDictionary>(LookupValue(top.get(), DisplayKey(n).c_str())),
                                n, record);
  return S_OK;
}

HRESULT ReadGeneralSettingsFromFile(const std::string& path, GeneralSettings* record) {
  if (!record) return kErrParam;
  CFHolder<__CFDictionary> top(ReadPreferenceFile(path));
  if (!top) return E_FAIL;
  *record = GeneralSettings();
  ReadSettings(CFCast<__CFDictionary>(LookupValue(top.get(), kGeneralPrefsKey)), record);
  return S_OK;
}

HRESULT WriteDisplaySettings(const DisplaySettings& record, int n) {
  // Only the monitor's own dictionary is written; the callback's first argument is ignored.
  return UpdateStoredDictionary(DisplayKey(n).c_str(), [&](CFDictionaryRef, CFDictionaryRef display) {
    return WriteSettings(display, record);
  });
}

}  // namespace orbiscape
