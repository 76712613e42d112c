/*
 * Reads and rewrites one keyed dictionary of the application's preference domain at a time.
 * CopyStoredDictionary gives a detached mutable copy for reading; UpdateStoredDictionary edits
 * such a copy inside one UpdatePreferences pass, stores it back in the top-level dictionary and
 * then synchronises the domain.
 */
#include "prefs/store.h"

#include "prefs/accessors.h"
#include "prefs/preference_domain.h"

namespace orbiscape {

CFStringRef Domain() { return StringConstant(kPrefsDomain); }

CFHolder<__CFDictionary> CopyStoredDictionary(const char* key) {
  CFHolder<__CFString> k = MakeKey(key);
  CFHolder<CFBase> stored(PreferencesCopyAppValue(k.get(), Domain()));
  // A stored value that is not a dictionary counts as absent, so the caller gets a new empty one.
  if (auto* dict = CFCast<__CFDictionary>(stored.get()))
    return CFHolder<__CFDictionary>(DictionaryCreateMutableCopy(nullptr, 0, dict));
  return CFHolder<__CFDictionary>(DictionaryCreateMutable(nullptr));
}

HRESULT UpdateStoredDictionary(const char* key,
                               const std::function<int(CFDictionaryRef top, CFDictionaryRef dict)>& fill) {
  // Set inside the callback; if UpdatePreferences never runs it, this stays S_OK and `written`
  // decides the result.
  HRESULT failure = S_OK;
  const bool written = UpdatePreferences(Domain(), [&](CFDictionaryRef top) {
    CFHolder<__CFDictionary> dict;
    if (auto* stored = CFCast<__CFDictionary>(LookupValue(top, key))) {
      dict.reset(DictionaryCreateMutableCopy(nullptr, 0, stored));
    } else {
      dict.reset(DictionaryCreateMutable(nullptr));
    }
    CFHolder<__CFString> k = MakeKey(key);
    if (!dict || !k) {
      failure = E_OUTOFMEMORY;
    } else {
      failure = fill(top, dict.get());
      if (failure == S_OK && !DictionarySetValue(top, k.get(), dict.get())) failure = E_OUTOFMEMORY;
    }
    return failure == S_OK;
  });
  // Fill and memory failures return here, before any synchronising.
  if (failure != S_OK) return failure;
  // This write's own outcome too: another thread's synchronise may have re-armed the flag.
  const bool synchronised = PreferencesAppSynchronize(Domain());
  return written && synchronised ? S_OK : E_FAIL;
}

}  // namespace orbiscape
