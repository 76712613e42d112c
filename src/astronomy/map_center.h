// The point on which a monitor's map is centred, for its MapCenter setting.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "astronomy/time.h"
#include "atlas/city_record.h"
#include "toolbox/result.h"

namespace orbiscape {

// MapCenter values (the 1-based menu positions of the centring choices; 0x8000 + n is the
// favourite city at index n).
enum MapCenterValue : std::uint16_t {
  kCenterMapOrigin = 1,
  kCenterSubsolarPoint = 3,
  kCenterSubsolarAntipode = 4,
  kCenterSublunarPoint = 5,
  kCenterSublunarAntipode = 6,
  kCenterEquatorialSunset = 8,
  kCenterEquatorialSunrise = 9,
  kCenterEquatorialMoonset = 10,
  kCenterEquatorialMoonrise = 11,
  kCenterRandom = 13,
  kCenterFavorite = 0x8000,
};

// Where the favourite cities come from (the preference store).
class IFavoritesSource {
 public:
  virtual ~IFavoritesSource() = default;
  // A copy of the favourites in list order.
  virtual std::vector<CityRecord> CopyFavorites() = 0;
};

// The random source of the "Random" choice: any non-negative number, like rand().
using CenterRandomDraw = std::function<std::uint32_t()>;

// The run-time generator behind ComputeMapCenter: a per-thread Mersenne Twister seeded from
// std::random_device.
std::uint32_t DrawCenterRandom();

// Latitude and longitude (degrees, north and east positive; longitudes not brought into
// (−180, +180]) of the centre `map_center` for the picture moment: now, or now plus
// `interval_minutes` when `distributed`. `center_location` is passed on, not used for the
// result. Null `favorites` counts as no favourites. kErrParam (nothing computed) when an
// out-pointer is null; otherwise both are set and S_OK is returned.
HRESULT ComputeMapCenter(std::uint16_t map_center, const CityRecord& center_location, bool distributed,
                         std::uint32_t interval_minutes, IFavoritesSource* favorites, double* latitude,
                         double* longitude);

// The same for the moment `now` and the random source `draw`.
HRESULT ComputeMapCenterAt(TimeValue now, const CenterRandomDraw& draw, std::uint16_t map_center,
                           const CityRecord& center_location, bool distributed, std::uint32_t interval_minutes,
                           IFavoritesSource* favorites, double* latitude, double* longitude);

}  // namespace orbiscape
