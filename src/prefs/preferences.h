// The preference store: the process-wide general settings behind CMainPrefs and the
// per-monitor display settings, kept in the preference domain (prefs/preference_domain.h)
// through the typed accessors (prefs/accessors.h) by the settings tables
// (prefs/setting_table.h); the program's folders (prefs/folders.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "astronomy/map_center.h"
#include "atlas/atlas_data_provider.h"
#include "atlas/city_record.h"
#include "prefs/accessors.h"
#include "prefs/folders.h"
#include "prefs/plist.h"
#include "prefs/preference_domain.h"
#include "prefs/settings.h"
#include "toolbox/result.h"
#include "toolbox/unknown.h"

namespace orbiscape {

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
// settings once when there are none), the remembered proxy password from the newer of its
// copies (the file's, else the keyring's). S_OK.
HRESULT LoadGeneralSettings();
// Writes the process-wide settings under "GeneralPrefs"; E_FAIL when the file could not be
// written. A remembered proxy password goes to the desktop's keyring, or scrambled into the
// file when no keyring takes it; with "Remember password" cleared it is removed from both.
// When the favourites differ from the stored ones, every monitor centred on a favourite is
// moved to its city's place in the new list in the same write (to the map origin when the
// city is no longer a favourite).
HRESULT SaveGeneralSettings();
// Monitor `n`'s settings (n from 1), defaults where a key is missing or of another kind.
HRESULT ReadDisplaySettings(DisplaySettings* record, int n);
// The same from monitor `n`'s dictionary `display` (nullptr: all defaults).
void DisplaySettingsFromDictionary(CFDictionaryRef display, int n, DisplaySettings* record);
// The same from any preference file (for tools): E_FAIL when `path` is not a readable
// preference file; a monitor without settings reads as the defaults.
HRESULT ReadDisplaySettingsFromFile(const std::string& path, int n, DisplaySettings* record);
// The general settings of any preference file (for tools), without the proxy's: E_FAIL when
// `path` is not a readable preference file; missing keys read as the defaults.
HRESULT ReadGeneralSettingsFromFile(const std::string& path, GeneralSettings* record);
// Stores monitor `n`'s settings, keeping the keys the record does not know; E_FAIL when the
// file could not be written.
HRESULT WriteDisplaySettings(const DisplaySettings& record, int n);

// The settings migration runs at most once per source and process; this allows it again
// (a new session of the process, or a test).
void ResetSettingsMigration();

// The reversible scrambling of the stored proxy password (its own inverse).
void ScramblePassword(std::u16string& units);

// `center` for the favourites `after` when it was chosen among `before`: a favourite moves to
// its city's place in `after` (the map origin when the city is gone, or when it already
// showed the origin by pointing beyond the end of `before`); other centres stay. A window
// holding a monitor's record while the favourites change maps its centre with this.
std::uint16_t RemapFavoriteCenter(std::uint16_t center, std::span<const CityRecord> before,
                                  std::span<const CityRecord> after);

}  // namespace orbiscape
