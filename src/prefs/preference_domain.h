// The preference domain: one binary property-list file per application identifier in the
// preferences folder, holding one dictionary. Every read parses the whole file; every change
// rewrites it at once, replacing it whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "prefs/plist.h"

namespace orbiscape {

// The value stored under `key` in the domain's file, with a reference added; nullptr when
// there is no file, the file is not a dictionary, or the key is absent. Reads the file.
CFTypeRef PreferencesCopyAppValue(CFStringRef key, CFStringRef domain);
// Stores `value` under `key` (nullptr removes the key) and writes the file at once, unless
// an earlier write since the last synchronise failed.
void PreferencesSetAppValue(CFStringRef key, CFTypeRef value, CFStringRef domain);
// True when every write since the last synchronise succeeded; re-arms writing.
bool PreferencesAppSynchronize(CFStringRef domain);

// Hands the domain's whole dictionary (read from the file; empty when there is none or it is
// damaged) to `change` and writes the file once with the result, all under the domain's lock,
// unless an earlier write since the last synchronise failed. False when `change` refuses
// (answers false; nothing is written) or the write fails; true only when this call wrote.
bool UpdatePreferences(CFStringRef domain, const std::function<bool(CFDictionaryRef)>& change);

// The file that reads of `domain` use: "<folder><domain>.cfg" when that is a file, else
// "<folder><domain>". "" without a preferences folder.
std::string PreferencesFilePath(std::string_view domain);
// The dictionary of a preference file, or nullptr (missing, too large, or not a dictionary).
CFDictionaryRef ReadPreferenceFile(const std::string& path);

}  // namespace orbiscape
