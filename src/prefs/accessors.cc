/*
 * Typed reads and writes of single dictionary entries, each entry named by a fresh string object
 * made from the key text. Setters build a value object and hand it to Store, which owns that
 * reference and turns a failed creation or insertion into kErrNoMemory. Getters look the entry up,
 * check its type with CFCast, and otherwise fall back to the caller's default. Data and string
 * reads hold the object's recursive mutex while copying its contents, and string reads go through
 * CutUnits so stored and fallback text are bounded the same way.
 */
#include "prefs/accessors.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace orbiscape {
namespace {

// Stores `value` (one reference, taken over) under `key`.
int Store(CFDictionaryRef dict, const char* key, CFTypeRef value) {
  // Held before the null check, so the passed reference is released on every return path.
  CFHolder<CFBase> held(value);
  if (!value) return kErrNoMemory;
  CFHolder<__CFString> k = MakeKey(key);
  if (!k || !DictionarySetValue(dict, k.get(), value)) return kErrNoMemory;
  return 0;
}

// `units` cut to `capacity` − 1 units and at its first NUL, without a split surrogate pair.
std::string CutUnits(std::u16string units, std::size_t capacity) {
  // With no NUL, find answers npos and substr keeps every unit.
  units = units.substr(0, units.find(u'\0'));
  // A capacity of 0 or 1 leaves room for no units, so the answer is empty.
  std::size_t max = capacity > 0 ? capacity - 1 : 0;
  if (units.size() > max) {
    units.resize(max);
    // Dropping a trailing high surrogate keeps a pair whole: capacity 4 over a, b, high, low gives
    // max 3, then just a, b.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  return Utf16ToUtf8(units);
}

}  // namespace

// A fresh string rather than StringConstant: keys also come from formatted buffers, and the
// constant table is keyed by the text's address.
CFHolder<__CFString> MakeKey(const char* key) {
  return CFHolder<__CFString>(StringCreateWithUtf8(nullptr, key));
}

CFTypeRef LookupValue(CFDictionaryRef dict, const char* key) {
  if (!dict || !key) return nullptr;
  CFHolder<__CFString> k = MakeKey(key);
  return k ? DictionaryGetValue(dict, k.get()) : nullptr;
}

int RemoveValue(CFDictionaryRef dict, const char* key) {
  if (!dict || !key) return kErrParam;
  CFHolder<__CFString> k = MakeKey(key);
  if (!k) return kErrNoMemory;
  DictionaryRemoveValue(dict, k.get());
  return 0;
}

int SetDataValue(CFDictionaryRef dict, const char* key, const void* bytes, std::size_t length) {
  if (!dict || !key || (!bytes && length > 0)) return kErrParam;
  return Store(dict, key,
               DataCreate(nullptr, static_cast<const std::uint8_t*>(bytes),
                          static_cast<CFIndex>(length)));
}

long GetDataValue(CFDictionaryRef dict, const char* key, void* out, std::size_t size,
                  const void* fallback) {
  if (!dict || !key) return -1;
  if (auto* data = CFCast<__CFData>(LookupValue(dict, key))) {
    // The lock keeps the size and the copied bytes from one state of the data; with 10 bytes
    // stored and size 4, four are copied and 4 is answered, even when `out` is null.
    std::lock_guard<std::recursive_mutex> lock(data->mutex());
    std::size_t n = std::min(size, data->bytes().size());
    if (n > 0 && out) std::memcpy(out, data->bytes().data(), n);
    return static_cast<long>(n);
  }
  // The fallback must hold at least `size` bytes, as all of them are copied.
  if (fallback && out && size > 0) std::memcpy(out, fallback, size);
  return 0;
}

int SetNumberValue(CFDictionaryRef dict, const char* key, std::int32_t kind, const void* value) {
  if (!dict || !key || !value) return kErrParam;
  return Store(dict, key, NumberCreate(nullptr, kind, value));
}

int GetNumberValue(CFDictionaryRef dict, const char* key, std::int32_t kind, void* out,
                   const void* fallback) {
  if (!dict || !key || !out) return kErrParam;
  if (auto* number = CFCast<__CFNumber>(LookupValue(dict, key))) {
    NumberGetValue(number, kind, out);
  } else if (fallback) {
    std::memcpy(out, fallback, static_cast<std::size_t>(NumberKindWidth(kind)));
  }
  return 0;
}

int SetBooleanValue(CFDictionaryRef dict, const char* key, bool flag) {
  if (!dict || !key) return kErrParam;
  CFBooleanRef shared = flag ? BooleanTrue() : BooleanFalse();
  if (!shared) return kErrNoMemory;  // the library is not started
  // Retained because Store releases the reference it is given, and the shared constant must keep
  // its own.
  return Store(dict, key, Retain(shared));
}

bool GetBooleanValue(CFDictionaryRef dict, const char* key, bool fallback) {
  // A missing dictionary or key makes LookupValue answer nullptr, so the fallback is returned.
  CFTypeRef value = LookupValue(dict, key);
  if (auto* b = CFCast<__CFBoolean>(value)) return BooleanGetValue(b) != 0;
  if (auto* n = CFCast<__CFNumber>(value)) {
    std::int64_t v = 0;
    NumberGetValue(n, kCFNumberSInt64Type, &v);
    return v != 0;
  }
  return fallback;
}

int SetStringValue(CFDictionaryRef dict, const char* key, std::string_view text) {
  if (!dict || !key) return kErrParam;
  return Store(dict, key, StringCreateWithUtf8(nullptr, text));
}

std::string GetStringValue(CFDictionaryRef dict, const char* key, std::size_t capacity,
                           std::string_view fallback) {
  if (auto* s = CFCast<__CFString>(LookupValue(dict, key))) {
    std::lock_guard<std::recursive_mutex> lock(s->mutex());
    return CutUnits(s->units(), capacity);
  }
  return CutUnits(Utf8ToUtf16(fallback), capacity);
}

}  // namespace orbiscape
