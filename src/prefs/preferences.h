// The preference store: the preference domain (one binary property-list file per
// application identifier), typed accessors on dictionaries, the process-wide general
// settings behind CMainPrefs, the per-monitor display settings and the program's folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "astronomy/map_center.h"
#include "atlas/atlas_data_provider.h"
#include "atlas/city_record.h"
#include "prefs/plist.h"
#include "prefs/settings.h"
#include "toolbox/result.h"
#include "toolbox/unknown.h"

namespace orbiscape {

// ---- folders -------------------------------------------------------------------------------

// "Quillfern/Orbiscape/<major>.<minor>/" of the program's version (5.1).
std::string PreferencesSubfolder();
// The same for another version ("Quillfern/Orbiscape/5.0/").
std::string PreferencesSubfolderFor(unsigned major, unsigned minor);
// $XDG_CONFIG_HOME (when absolute), else $HOME/.config; ends with '/'. "" when neither.
std::string ConfigHome();
// ConfigHome() + the subfolder the property-list library was started with (or
// PreferencesSubfolder()); ends with '/'. "" when there is no configuration home.
std::string PreferencesFolder();
// $TMPDIR when set, else "/tmp/"; ends with '/'.
std::string TemporaryFolder();
// The data folder: $ORBISCAPEDATA when set, else the preferences folder when it exists as a
// folder, else the temporary folder. Ends with '/'.
std::string GetDataFolder();
// The same into `out`: at most `capacity` − 1 bytes, terminated. False when cut.
bool GetDataFolder(char* out, std::size_t capacity);

// ---- preference domain ---------------------------------------------------------------------

// The value stored under `key` in the domain's file, with a reference added; nullptr when
// there is no file, the file is not a dictionary, or the key is absent. Reads the file.
CFTypeRef PreferencesCopyAppValue(CFStringRef key, CFStringRef domain);
// Stores `value` under `key` (nullptr removes the key) and writes the file at once, unless
// an earlier write since the last synchronise failed.
void PreferencesSetAppValue(CFStringRef key, CFTypeRef value, CFStringRef domain);
// True when every write since the last synchronise succeeded; re-arms writing.
bool PreferencesAppSynchronize(CFStringRef domain);
// The file that reads of `domain` use: "<folder><domain>.cfg" when it can be opened for
// reading, else "<folder><domain>". "" without a preferences folder.
std::string PreferencesFilePath(std::string_view domain);

// ---- typed accessors -----------------------------------------------------------------------
// The "set" forms answer 0, kErrParam for a missing dictionary, key or value, kErrNoMemory
// when the value object cannot be made.

int SetDataValue(CFDictionaryRef dict, const char* key, const void* bytes, std::size_t length);
// Copies at most `size` bytes of the stored data into `out` and answers the count; with no
// stored data copies `size` bytes of `fallback` (when given) and answers 0; −1 for a missing
// dictionary or key.
long GetDataValue(CFDictionaryRef dict, const char* key, void* out, std::size_t size,
                  const void* fallback);
int SetNumberValue(CFDictionaryRef dict, const char* key, std::int32_t kind, const void* value);
// The stored number converted to `kind`, or NumberKindWidth(kind) bytes of `fallback` when
// none is stored; 0, or kErrParam for missing arguments.
int GetNumberValue(CFDictionaryRef dict, const char* key, std::int32_t kind, void* out,
                   const void* fallback);
int SetBooleanValue(CFDictionaryRef dict, const char* key, bool flag);
// A stored boolean, or for a stored number whether its 64-bit value is non-zero, else
// `fallback`.
bool GetBooleanValue(CFDictionaryRef dict, const char* key, bool fallback);
int SetStringValue(CFDictionaryRef dict, const char* key, std::string_view text);
// The stored string cut to `capacity` − 1 UTF-16 units, or `fallback` cut the same way.
std::string GetStringValue(CFDictionaryRef dict, const char* key, std::size_t capacity,
                           std::string_view fallback);

// ---- the preferences object ----------------------------------------------------------------

class IMainPrefs : public IUnknown {
 public:
  static constexpr GUID kIid{
      0x67FB8DD5, 0x3E79, 0x4C0E, {0x9E, 0x9F, 0x40, 0x8B, 0x82, 0xC0, 0x64, 0xB8}};

  // The exclusive side of the settings lock; callers bracket a batch of setters with it.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void GetHomeLocation(CityRecord* out) = 0;
  virtual void SetHomeLocation(const CityRecord& record) = 0;
  virtual bool GetLocalDSTActive() = 0;  // always false
  virtual void SetLocalDSTActive(bool flag) = 0;
  virtual std::int16_t GetCurrentTab() = 0;
  virtual void SetCurrentTab(std::int16_t index) = 0;
  virtual bool GetMultimonitorSupport() = 0;
  virtual void SetMultimonitorSupport(bool flag) = 0;
  virtual bool GetNotActiveDesktop() = 0;
  virtual void SetNotActiveDesktop(bool flag) = 0;
  virtual bool GetShowTrayIcon() = 0;
  virtual void SetShowTrayIcon(bool flag) = 0;
  virtual bool GetMapRestore() = 0;
  virtual void SetMapRestore(bool flag) = 0;
  virtual bool GetMapDistribute() = 0;
  virtual void SetMapDistribute(bool flag) = 0;
  virtual bool GetEnableCloudImage() = 0;
  virtual void SetEnableCloudImage(bool flag) = 0;
  // The copy handed out owns its strings and holds the plain password.
  virtual void GetProxySettings(ProxySettings* out) = 0;
  virtual void SetProxySettings(const ProxySettings& record) = 0;
  virtual void GetFavorites(std::vector<CityRecord>* out) = 0;
  virtual void SetFavorites(const std::vector<CityRecord>& list) = 0;
  virtual HRESULT Init() = 0;
  // The first-run flag, kept here for the application object.
  virtual bool GetFirstRun() = 0;
  virtual void SetFirstRun(bool flag) = 0;
  // The favourites as the map centring reads them; valid while this object lives.
  virtual IFavoritesSource* Favorites() = 0;
  // The favourites as the atlas's Locations page loads and stores them (`FavoritesList`);
  // valid while this object lives.
  virtual IFavoritesStore* FavoritesStore() = 0;
};

HRESULT CreateMainPrefs(IMainPrefs** out);

// Loads "GeneralPrefs" into the process-wide settings (migrating an earlier version's
// settings once when there are none). S_OK.
HRESULT LoadGeneralSettings();
// Writes the process-wide settings under "GeneralPrefs"; E_FAIL when the file could not be
// written.
HRESULT SaveGeneralSettings();
// Monitor `n`'s settings (n from 1), defaults where a key is missing or of another kind.
HRESULT ReadDisplaySettings(DisplaySettings* record, int n);
// The same from monitor `n`'s dictionary `display` (nullptr: all defaults).
void DisplaySettingsFromDictionary(CFDictionaryRef display, int n, DisplaySettings* record);
// The same from any preference file (for tools): E_FAIL when `path` is not a readable
// preference file; a monitor without settings reads as the defaults.
HRESULT ReadDisplaySettingsFromFile(const std::string& path, int n, DisplaySettings* record);
// The top-level dictionary of a preference file, or nullptr (missing, damaged, too large).
CFDictionaryRef ReadPreferenceFile(const std::string& path);
// Stores monitor `n`'s settings, keeping the keys the record does not know; E_FAIL when the
// file could not be written.
HRESULT WriteDisplaySettings(const DisplaySettings& record, int n);

// The settings migration runs at most once per source and process; this allows it again
// (a new session of the process, or a test).
void ResetSettingsMigration();

// The reversible scrambling of the stored proxy password (its own inverse).
void ScramblePassword(std::u16string& units);

}  // namespace orbiscape
