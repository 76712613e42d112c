// Typed accessors: one setting read from a dictionary with a default, or written into it.
// The "set" forms answer 0, kErrParam for a missing dictionary, key or value, and
// kErrNoMemory when the value object cannot be made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "prefs/plist.h"
#include "toolbox/result.h"

namespace orbiscape {

// A new string object of `key` to name an entry (equal texts name the same entry).
CFHolder<__CFString> MakeKey(const char* key);
// The value stored under `key` (no reference added), or nullptr.
CFTypeRef LookupValue(CFDictionaryRef dict, const char* key);
// Removes the entry under `key` (none is fine).
int RemoveValue(CFDictionaryRef dict, const char* key);

int SetDataValue(CFDictionaryRef dict, const char* key, const void* bytes, std::size_t length);
// Copies at most `size` bytes of the stored data into `out` and answers the count; with no
// stored data copies `size` bytes of `fallback` (when given) and answers 0; −1 for a missing
// dictionary or key.
long GetDataValue(CFDictionaryRef dict, const char* key, void* out, std::size_t size,
                  const void* fallback);
int SetNumberValue(CFDictionaryRef dict, const char* key, std::int32_t kind, const void* value);
// The stored number converted to `kind`, or NumberKindWidth(kind) bytes of `fallback` when
// none is stored (nullptr: `out` is left as it is); 0, or kErrParam for missing arguments.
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

}  // namespace orbiscape
