// The favourites as map centres: `MapCenter` 0x8000 + n names favourite n, so when the list
// changes every centre is moved to its city's new place.
#include <cstdio>
#include <mutex>
#include <vector>

#include "astronomy/map_center.h"
#include "prefs/accessors.h"
#include "prefs/preferences.h"
#include "prefs/store.h"

namespace orbiscape {
namespace {

// The atlas names a city by its name and country.
bool SameCity(const CityRecord& a, const CityRecord& b) {
  return FieldText(a.city) == FieldText(b.city) && FieldText(a.country) == FieldText(b.country);
}

bool IsDisplayKey(CFStringRef key) {
  int n = 0;
  char end = 0;
  return std::sscanf(StringGetUtf8(key).c_str(), "Display %d%c", &n, &end) == 1;
}

}  // namespace

std::uint16_t RemapFavoriteCenter(std::uint16_t center, std::span<const CityRecord> before,
                                  std::span<const CityRecord> after) {
  if (!IsFavoriteCenter(center)) return center;
  const std::size_t index = FavoriteCenterIndex(center);
  if (index >= before.size()) return kCenterMapOrigin;  // it showed the origin, and still does
  // The same city's place among equal ones (a list holding a city twice keeps their order).
  std::size_t rank = 0;
  for (std::size_t i = 0; i < index; ++i) rank += SameCity(before[i], before[index]) ? 1 : 0;
  for (std::size_t i = 0; i < after.size() && i <= kCenterFavoriteIndexMask; ++i) {
    if (SameCity(after[i], before[index]) && rank-- == 0)
      return FavoriteCenter(static_cast<std::uint16_t>(i));
  }
  return kCenterMapOrigin;  // no longer a favourite
}

void RemapDisplayCenters(CFDictionaryRef top, std::span<const CityRecord> before,
                         std::span<const CityRecord> after) {
  std::vector<CFDictionaryRef> displays;
  {
    std::lock_guard<std::recursive_mutex> lock(top->mutex());
    for (const auto& [key, value] : top->entries()) {
      auto* name = CFCast<__CFString>(key);
      auto* display = CFCast<__CFDictionary>(value);
      if (name && display && IsDisplayKey(name)) displays.push_back(display);
    }
  }
  for (CFDictionaryRef display : displays) {
    if (!CFCast<__CFNumber>(LookupValue(display, keys::kMapCenter))) continue;
    std::uint16_t center = 0;
    GetNumberValue(display, keys::kMapCenter, kCFNumberSInt16Type, &center, nullptr);
    const std::uint16_t moved = RemapFavoriteCenter(center, before, after);
    if (moved != center) SetNumberValue(display, keys::kMapCenter, kCFNumberSInt16Type, &moved);
  }
}

}  // namespace orbiscape
