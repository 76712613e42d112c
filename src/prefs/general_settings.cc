// The general settings: one process-wide set behind CMainPrefs, loaded from and saved to
// "GeneralPrefs".
#include <mutex>
#include <new>
#include <optional>

#include "prefs/accessors.h"
#include "prefs/preference_domain.h"
#include "prefs/preferences.h"
#include "prefs/setting_table.h"
#include "prefs/store.h"
#include "toolbox/secret.h"
#include "toolbox/sync.h"

namespace orbiscape {
namespace {

// Process-wide state shared by every CMainPrefs. The proxy password lives apart from `values`, in
// scrambled_password, so copies of `values` carry no password text.
struct GeneralState {
  ReaderWriterLock lock;
  GeneralSettings values;  // values.proxy.password is never set here
  std::optional<std::u16string> scrambled_password;

  // Replaces the held password, wiping the one held so far.
  void SetPassword(std::optional<std::u16string> scrambled) {
    // The old text is wiped before the swap, so `scrambled` leaves holding the cleared old value
    // and destroys it on return.
    if (scrambled_password) WipeString(*scrambled_password);
    scrambled_password.swap(scrambled);
  }
};

GeneralState& General() {
  // A function-local static is built on first use and is the one instance that every getter,
  // setter, load and save works on.
  static GeneralState state;
  return state;
}

// Holds the reader side of the lock for one scope, so getters can run alongside each other while
// an exclusive holder keeps them waiting.
struct SharedLock {
  explicit SharedLock(ReaderWriterLock& l) : l_(l) { l_.lock_shared(); }
  ~SharedLock() { l_.unlock_shared(); }
  ReaderWriterLock& l_;
};

// Declares no fields of its own: every instance reads and writes General(), so all of them see the
// same values.
class CMainPrefs final : public ComObject<IMainPrefs>, public IFavoritesSource, public IFavoritesStore {
 public:
  IFavoritesSource* Favorites() override { return this; }
  std::vector<CityRecord> CopyFavorites() override { return LoadFavorites(); }

  IFavoritesStore* FavoritesStore() override { return this; }
  std::vector<CityRecord> LoadFavorites() override {
    std::vector<CityRecord> list;
    GetFavorites(&list);
    return list;
  }
  void StoreFavorites(const std::vector<CityRecord>& list) override {
    // StoreFavorites takes the lock exclusively around SetFavorites, because SetFavorites takes no
    // lock itself.
    std::unique_lock l(General().lock);
    SetFavorites(list);
  }

  HRESULT Init() override { return S_OK; }  // the lock lives as long as the values
  // Lock and Unlock expose the exclusive side of the shared lock, so a caller can hold it across
  // several calls.
  void Lock() override { General().lock.lock(); }
  void Unlock() override { General().lock.unlock(); }

  void GetHomeLocation(CityRecord* out) override {
    if (!out) return;
    SharedLock l(General().lock);
    *out = General().values.HomeLocation;
  }
  void SetHomeLocation(const CityRecord& record) override { General().values.HomeLocation = record; }
  bool GetLocalDSTActive() override { return false; }
  void SetLocalDSTActive(bool flag) override { General().values.LocalDSTActive = flag; }
  std::int16_t GetCurrentTab() override { return Get(&GeneralSettings::CurrentTab); }
  void SetCurrentTab(std::int16_t index) override { General().values.CurrentTab = index; }
  bool GetMultimonitorSupport() override { return Get(&GeneralSettings::MultimonitorSupport); }
  void SetMultimonitorSupport(bool flag) override { General().values.MultimonitorSupport = flag; }
  bool GetNotActiveDesktop() override { return Get(&GeneralSettings::NotActiveDesktop); }
  void SetNotActiveDesktop(bool flag) override { General().values.NotActiveDesktop = flag; }
  // The stored field is the inverse: showing the icon is kept as HideTrayIcon false.
  bool GetShowTrayIcon() override { return !Get(&GeneralSettings::HideTrayIcon); }
  void SetShowTrayIcon(bool flag) override { General().values.HideTrayIcon = !flag; }
  bool GetMapRestore() override { return Get(&GeneralSettings::MapRestore); }
  void SetMapRestore(bool flag) override { General().values.MapRestore = flag; }
  bool GetMapDistribute() override { return Get(&GeneralSettings::MapDistribute); }
  void SetMapDistribute(bool flag) override { General().values.MapDistribute = flag; }
  bool GetEnableCloudImage() override { return Get(&GeneralSettings::EnableCloudImage); }
  void SetEnableCloudImage(bool flag) override { General().values.EnableCloudImage = flag; }
  bool GetFirstRun() override { return Get(&GeneralSettings::FirstRun); }
  void SetFirstRun(bool flag) override { General().values.FirstRun = flag; }

  void GetProxySettings(ProxySettings* out) override {
    if (!out) return;
    // The record and the scrambled text are copied under the shared lock. The copy is then passed
    // through ScramblePassword again outside the lock, converted to UTF-8, and wiped.
    std::optional<std::u16string> password;
    {
      SharedLock l(General().lock);
      *out = General().values.proxy;
      password = General().scrambled_password;
    }
    // The returned password comes only from the scrambled copy and never from the record's own
    // field.
    out->password.reset();
    if (password) {
      ScramblePassword(*password);
      out->password = Utf16ToUtf8(*password);
      WipeString(*password);
    }
  }

  void SetProxySettings(const ProxySettings& record) override {
    GeneralState& g = General();
    g.values.proxy = record;
    // The clear UTF-8 copy taken from `record` is wiped before it is dropped. Only the UTF-16 form
    // from ScramblePassword is kept.
    if (g.values.proxy.password) WipeString(*g.values.proxy.password);  // kept scrambled only
    g.values.proxy.password.reset();
    std::optional<std::u16string> scrambled;
    if (record.password) {
      scrambled = Utf8ToUtf16(*record.password);
      ScramblePassword(*scrambled);
    }
    g.SetPassword(std::move(scrambled));
  }

  void GetFavorites(std::vector<CityRecord>* out) override {
    if (!out) return;
    SharedLock l(General().lock);
    *out = General().values.FavoritesList;
  }
  // The list is written at once, with the monitors' favourite centres moved along: the
  // Display pages store centres that index the new list as soon as they show it, so the file's
  // list and its centres must never disagree (a later save or reload would move those centres
  // a second time).
  void SetFavorites(const std::vector<CityRecord>& list) override {
    std::vector<CityRecord>& held = General().values.FavoritesList;
    // An unchanged list returns early, so the file is not rewritten and the display centres are
    // not remapped.
    if (held == list) return;
    held = list;
    // The stored General dictionary is rewritten right away rather than waiting for
    // SaveGeneralSettings.
    UpdateStoredDictionary(kGeneralPrefsKey, [&](CFDictionaryRef top, CFDictionaryRef general) {
      GeneralSettings stored;
      ReadSettings(general, &stored);
      // Returns 0 without writing when the file already holds this list, e.g. after
      // SaveGeneralSettings has written it.
      if (stored.FavoritesList == list) return 0;
      RemapDisplayCenters(top, stored.FavoritesList, list);
      stored.FavoritesList = list;
      return WriteSettings(general, stored);
    });
  }

 private:
  // Reads one field through a pointer to member under the shared lock; e.g.
  // Get(&GeneralSettings::FirstRun) returns a copy of values.FirstRun.
  template <class T>
  T Get(T GeneralSettings::*field) {
    SharedLock l(General().lock);
    return General().values.*field;
  }
};

}  // namespace

HRESULT CreateMainPrefs(IMainPrefs** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Allocation failure gives null rather than an exception and becomes E_OUTOFMEMORY. *out was
  // already nulled, so the caller sees no stale pointer.
  auto* prefs = new (std::nothrow) CMainPrefs;
  if (!prefs) return E_OUTOFMEMORY;
  *out = prefs;
  return S_OK;
}

HRESULT LoadGeneralSettings() {
  CFHolder<__CFDictionary> dict = CopyStoredDictionary(kGeneralPrefsKey);
  if (!dict) return E_OUTOFMEMORY;
  // An empty stored dictionary triggers one migration attempt. When that copies anything, the
  // dictionary is read again so the migrated settings are the ones loaded.
  if (DictionaryGetCount(dict.get()) == 0 && MigrateEarlierSettings()) {
    dict = CopyStoredDictionary(kGeneralPrefsKey);
    if (!dict) return E_OUTOFMEMORY;
  }
  GeneralSettings g;
  ReadSettings(dict.get(), &g);
  ReadSettings(dict.get(), &g.proxy);
  // Every desktop's own interface comes first; the root window is only the fallback, so the
  // stored choice is not followed.
  g.NotActiveDesktop = true;
  // Read before the lock is taken, so the lookup of the remembered password happens outside it.
  std::optional<std::u16string> scrambled = LoadRememberedPassword(dict.get(), g.proxy);

  GeneralState& state = General();
  // Values and password are replaced together under the exclusive lock, so no reader sees one
  // without the other.
  std::unique_lock l(state.lock);
  state.values = g;
  state.SetPassword(std::move(scrambled));
  return S_OK;
}

HRESULT SaveGeneralSettings() {
  GeneralSettings g;
  std::optional<std::u16string> scrambled;
  {
    GeneralState& state = General();
    SharedLock l(state.lock);
    // A snapshot is taken under the shared lock. The file work below runs on the copy without
    // holding the lock.
    g = state.values;
    scrambled = state.scrambled_password;
  }
  const PasswordEntry password = KeepRememberedPassword(g.proxy, scrambled);

  const HRESULT hr = UpdateStoredDictionary(kGeneralPrefsKey, [&](CFDictionaryRef top,
                                                                   CFDictionaryRef general) {
    // The monitors' favourite centres follow their cities into the new list.
    GeneralSettings stored;
    ReadSettings(general, &stored);
    if (stored.FavoritesList != g.FavoritesList)
      RemapDisplayCenters(top, stored.FavoritesList, g.FavoritesList);
    // Each write runs only if the one before returned 0, so the first failing code is the one
    // UpdateStoredDictionary receives.
    int rc = WriteSettings(general, g);
    if (rc == 0) rc = WriteSettings(general, g.proxy);
    if (rc == 0) rc = WritePasswordEntry(general, password, scrambled);
    return rc;
  });
  // The scrambled snapshot is wiped once the update has run, whatever hr is.
  if (scrambled) WipeString(*scrambled);
  return hr;
}

}  // namespace orbiscape
