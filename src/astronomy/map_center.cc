/*
 * Turns a MapCenter value into the latitude and longitude of the map's centre. Sun and Moon values
 * use the subsolar or sublunar point, its antipode, or the equator 90° east or west of it. Random
 * picks one of these choices again, values with bit 0x8000 index the favourites, and anything else
 * gives (0, 0). ComputeMapCenterAt takes the moment and the random source as arguments;
 * ComputeMapCenter passes the current time and the per-thread generator.
 */
#include "astronomy/map_center.h"

#include <random>

#include "astronomy/moon.h"
#include "astronomy/sun.h"

namespace orbiscape {
namespace {

// For example, -30 becomes 150, 100 becomes -80 and 0 becomes -180.
double Antipode(double longitude) { return longitude < 0 ? longitude + 180 : longitude - 180; }

struct Point {
  double latitude = 0;
  double longitude = 0;
};

Point PointFor(std::uint16_t value, double jd, const CenterRandomDraw& draw, IFavoritesSource* favorites) {
  switch (value) {
    case kCenterSubsolarPoint:
    case kCenterSubsolarAntipode:
    case kCenterEquatorialSunset:
    case kCenterEquatorialSunrise: {
      const BodyPosition sun = ComputeSunPosition(jd);
      const double lon = sun.sub_longitude;
      if (value == kCenterSubsolarPoint) return {sun.sub_latitude, lon};
      if (value == kCenterSubsolarAntipode) return {-sun.sub_latitude, Antipode(lon)};
      // A sub-longitude of 10 gives 100 for sunset and -80 for sunrise, before ReduceAngle with
      // period 360.
      return {0, ReduceAngle(value == kCenterEquatorialSunset ? lon + 90 : lon - 90, 360)};
    }
    case kCenterSublunarPoint:
    case kCenterSublunarAntipode:
    case kCenterEquatorialMoonset:
    case kCenterEquatorialMoonrise: {
      const BodyPosition moon = ComputeMoonPosition(jd);
      const double lon = moon.sub_longitude;
      if (value == kCenterSublunarPoint) return {moon.sub_latitude, lon};
      if (value == kCenterSublunarAntipode) return {-moon.sub_latitude, Antipode(lon)};
      return {0, ReduceAngle(value == kCenterEquatorialMoonset ? lon + 90 : lon - 90, 360)};
    }
    case kCenterRandom: {
      // One of 1..11 but never the sublunar point or the equatorial moonset (nor 2, no choice).
      std::uint16_t v;
      do {
        // A number from 1 to 11. The loop rejects 2, 5 and 10, so it accepts 1, 3, 4, 6, 7, 8, 9
        // and 11. Values 1 and 7 match no case below and give (0, 0).
        v = static_cast<std::uint16_t>(draw() % 11 + 1);
      } while (v == 2 || v == kCenterSublunarPoint || v == kCenterEquatorialMoonset);
      // This recursion goes one level deep only, because `v` is never kCenterRandom.
      return PointFor(v, jd, draw, favorites);
    }
    default:
      break;
  }
  if (value & kCenterFavorite) {
    // The low 15 bits give the index; for example, 0x8002 selects favourite 2.
    const std::size_t n = value & 0x7FFF;
    if (favorites == nullptr) return {};
    const std::vector<CityRecord> list = favorites->CopyFavorites();
    // An index past the end of the list gives the origin.
    if (n >= list.size()) return {};
    return {AngleDegrees(list[n].latitude), AngleDegrees(list[n].longitude)};
  }
  return {};  // the map origin, also for values that name no centre
}

}  // namespace

std::uint32_t DrawCenterRandom() {
  // Each thread seeds its own generator once, so threads share no generator state.
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator();
}

HRESULT ComputeMapCenterAt(TimeValue now, const CenterRandomDraw& draw, std::uint16_t map_center,
                           const CityRecord& /*center_location*/, bool distributed, std::uint32_t interval_minutes,
                           IFavoritesSource* favorites, double* latitude, double* longitude) {
  // Returns before writing, so the out-values stay as the caller left them.
  if (latitude == nullptr || longitude == nullptr) return kErrParam;
  *latitude = 0;
  *longitude = 0;
  // Minutes become seconds in 32-bit arithmetic; for example, 30 moves the moment 1800 seconds
  // ahead.
  const TimeValue moment = distributed ? static_cast<TimeValue>(now + interval_minutes * 60u) : now;
  const Point p = PointFor(map_center, JulianDayFromTime(moment), draw, favorites);
  *latitude = p.latitude;
  *longitude = p.longitude;
  return S_OK;
}

HRESULT ComputeMapCenter(std::uint16_t map_center, const CityRecord& center_location, bool distributed,
                         std::uint32_t interval_minutes, IFavoritesSource* favorites, double* latitude,
                         double* longitude) {
  return ComputeMapCenterAt(CurrentTime(), DrawCenterRandom, map_center, center_location, distributed,
                            interval_minutes, favorites, latitude, longitude);
}

}  // namespace orbiscape
