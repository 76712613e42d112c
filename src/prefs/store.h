// Inside the preference store: what its parts share. Not for use outside src/prefs.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "atlas/city_record.h"
#include "prefs/plist.h"
#include "prefs/settings.h"
#include "toolbox/result.h"

namespace orbiscape {

// The application's domain, "com.quillfern.orbiscape3".
CFStringRef Domain();
// "Display %d" of monitor `n`.
std::string DisplayKey(int n);
// A mutable copy of the stored dictionary under `key`, or a new empty one; empty holder only
// when memory runs out.
CFHolder<__CFDictionary> CopyStoredDictionary(const char* key);
// Rewrites the dictionary under `key` in one pass over the file: a mutable copy of the stored
// one (or a new one) goes with the file's whole dictionary to `fill`, is stored back, and the
// domain is synchronised. `fill` answers 0 or a failure that leaves the file as it was.
// S_OK, that failure, E_OUTOFMEMORY, or E_FAIL when the file was not written.
HRESULT UpdateStoredDictionary(const char* key,
                               const std::function<int(CFDictionaryRef top, CFDictionaryRef dict)>& fill);

// Brings an earlier version's files into the data folder, each source at most once per
// process (ResetSettingsMigration allows it again). True when anything was copied.
bool MigrateEarlierSettings();

// Keeps every monitor's favourite centre on its city while the favourites change from
// `before` to `after`: the "Display %d" dictionaries of the top-level `top` are rewritten.
void RemapDisplayCenters(CFDictionaryRef top, std::span<const CityRecord> before,
                         std::span<const CityRecord> after);

// The remembered proxy password in scrambled form, from the newest of its copies: the one in
// `general` ("InactiveSession") when there is one (a save that reaches the keyring removes
// it), else the desktop's keyring. None when the remember flag of `proxy` is cleared or
// neither holds one.
std::optional<std::u16string> LoadRememberedPassword(CFDictionaryRef general,
                                                     const ProxySettings& proxy);

// Where the file's copy of the password stands after a save.
enum class PasswordEntry {
  kKeep,    // the flag is set but no password is held: both copies stay as they are
  kRemove,  // no copy in the file: the keyring holds it, or nothing is remembered
  kWrite,   // the file holds it: the keyring did not take it
};
// The keyring's part of a save, done before the file is written and outside its lock (the
// keyring may ask the user to unlock it): with the remember flag set and `scrambled` held,
// the password goes to the keyring; with the flag cleared, the keyring's copy is removed.
PasswordEntry KeepRememberedPassword(const ProxySettings& proxy,
                                     const std::optional<std::u16string>& scrambled);
// The file's part: "InactiveSession" in `general` as `entry` says. 0 or the failure of the
// typed accessors.
int WritePasswordEntry(CFDictionaryRef general, PasswordEntry entry,
                       const std::optional<std::u16string>& scrambled);

}  // namespace orbiscape
