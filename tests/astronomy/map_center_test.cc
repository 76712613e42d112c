/*
 * Checks how ComputeMapCenterAt turns a centre selector into a latitude and longitude. The
 * selectors cover the Sun's and Moon's sub-points and equatorial points, the map origin,
 * favourites by index and a random choice, along with the distributed-rendering look-ahead. Most
 * cases go through Center, which pins the time to kJ2000, always passes London as the home record
 * and by default uses a draw that fails the test if it is ever called. The last two tests call
 * ComputeMapCenter directly, which reads the clock and rejects a null output.
 */
#include "astronomy/map_center.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <set>
#include <utility>

#include "astronomy/moon.h"
#include "astronomy/sun.h"

namespace orbiscape {
namespace {

// Time values count seconds from 1904-01-01 0h, which JulianDayFromTime maps to JD 2416480.5.
constexpr TimeValue kJ2000 = 3029572800u;  // 2000-01-01 12:00 UTC, JD 2451545.0

class FavoritesList : public IFavoritesSource {
 public:
  explicit FavoritesList(std::vector<CityRecord> cities) : cities_(std::move(cities)) {}
  // Returns the list by value, so whatever the centre code does with the result cannot change this
  // source.
  std::vector<CityRecord> CopyFavorites() override { return cities_; }

 private:
  std::vector<CityRecord> cities_;
};

// Only the name and position are set, and every other field stays zero. Latitude and longitude are
// the packed values MakeAngle produces.
CityRecord City(const char* name, std::uint32_t latitude, std::uint32_t longitude) {
  CityRecord r{};
  SetFieldText(r.city, name);
  r.latitude = latitude;
  r.longitude = longitude;
  return r;
}

// Records a non-fatal failure but still returns 0, so the computation finishes and the test goes
// on to report its result.
std::uint32_t NeverDrawn() {
  ADD_FAILURE() << "no random draw expected";
  return 0;
}

std::pair<double, double> Center(std::uint16_t value, TimeValue now = kJ2000, IFavoritesSource* favorites = nullptr,
                                 bool distributed = false, std::uint32_t interval = 0,
                                 const CenterRandomDraw& draw = NeverDrawn) {
  // NaN starting values make an output left unwritten show up as a mismatch in every comparison.
  double lat = NAN, lon = NAN;
  EXPECT_EQ(ComputeMapCenterAt(now, draw, value, LondonCityRecord(), distributed, interval, favorites, &lat, &lon),
            S_OK);
  return {lat, lon};
}

// Sun-based points at J2000.0, whose subsolar point is (−23.0326, +0.8213).
TEST(MapCenter, SunBasedPointsAndOrigin) {
  struct Case {
    std::uint16_t value;
    double lat, lon;
  };
  // Worked from the subsolar longitude 0.8213: the antipode is 0.8213 − 180 = −179.1787, sunset is
  // +90 = 90.8213, and sunrise is −90 reduced into [0, 360), which gives 270.8213.
  const Case cases[] = {
      {kCenterMapOrigin, 0, 0},
      {kCenterSubsolarPoint, -23.0326, 0.8213},
      {kCenterSubsolarAntipode, 23.0326, -179.1787},
      {kCenterEquatorialSunset, 0, 90.8213},
      {kCenterEquatorialSunrise, 0, 270.8213},
      // Values that name no point centre on the origin.
      {0, 0, 0}, {2, 0, 0}, {7, 0, 0}, {12, 0, 0}, {14, 0, 0}, {0x7FFF, 0, 0},
  };
  for (const Case& c : cases) {
    const auto [lat, lon] = Center(c.value);
    EXPECT_NEAR(lat, c.lat, 0.0001) << c.value;
    EXPECT_NEAR(lon, c.lon, 0.0001) << c.value;
  }
}

TEST(MapCenter, MoonBasedPoints) {
  // JD 2451545.0 is the same instant as kJ2000, so these expectations match what Center computes.
  const BodyPosition moon = ComputeMoonPosition(2451545.0);
  const double lm = moon.sub_longitude, dm = moon.sub_latitude;
  struct Case {
    std::uint16_t value;
    double lat, lon;
  };
  const Case cases[] = {
      {kCenterSublunarPoint, dm, lm},
      {kCenterSublunarAntipode, -dm, lm < 0 ? lm + 180 : lm - 180},
      {kCenterEquatorialMoonset, 0, ReduceAngle(lm + 90, 360)},
      {kCenterEquatorialMoonrise, 0, ReduceAngle(lm - 90, 360)},
  };
  for (const Case& c : cases) {
    const auto [lat, lon] = Center(c.value);
    EXPECT_DOUBLE_EQ(lat, c.lat) << c.value;
    EXPECT_DOUBLE_EQ(lon, c.lon) << c.value;
  }
  // The equatorial points lie 90° from the sub-point, in [0, 360).
  const double set = Center(kCenterEquatorialMoonset).second, rise = Center(kCenterEquatorialMoonrise).second;
  EXPECT_GE(set, 0);
  EXPECT_LT(set, 360);
  // One point lies at lm + 90 and the other at lm − 90, so their difference reduces to 180.
  EXPECT_NEAR(ReduceAngle(set - rise, 360), 180, 1e-9);
}

TEST(MapCenter, DistributedRenderingLooksOneIntervalAhead) {
  CityRecord paris = City("Paris", MakeAngle(48, 51, 24, 0), MakeAngle(2, 21, 8, 0));
  FavoritesList favorites({paris});
  for (std::uint16_t value : {kCenterSubsolarPoint, kCenterSublunarAntipode, kCenterEquatorialSunset,
                              kCenterEquatorialMoonrise}) {
    const auto ahead = Center(value, kJ2000, nullptr, true, 15);
    // The interval counts minutes: a look-ahead of 15 equals the plain result 15 × 60 seconds
    // later.
    EXPECT_EQ(ahead, Center(value, kJ2000 + 15 * 60)) << value;
    EXPECT_NE(ahead, Center(value, kJ2000)) << value;
    EXPECT_EQ(Center(value, kJ2000, nullptr, false, 15), Center(value, kJ2000)) << value;
  }
  // The origin and favourites do not depend on time, so the look-ahead leaves them unchanged.
  EXPECT_EQ(Center(kCenterMapOrigin, kJ2000, nullptr, true, 15), std::make_pair(0.0, 0.0));
  EXPECT_EQ(Center(kCenterFavorite, kJ2000, &favorites, true, 15), Center(kCenterFavorite, kJ2000, &favorites));
}

TEST(MapCenter, FavouritesByIndex) {
  // 51° 30′ 26″ N, 0° 7′ 39″ W.
  CityRecord london = City("London", MakeAngle(51, 30, 26, 0), MakeAngle(0, 7, 39, 1));
  CityRecord santiago = City("Santiago", MakeAngle(33, 26, 15, 1), MakeAngle(70, 39, 0, 1));
  FavoritesList one({london});
  FavoritesList two({london, santiago});
  FavoritesList none({});

  auto [lat, lon] = Center(kCenterFavorite, kJ2000, &one);
  EXPECT_NEAR(lat, 51.5072222222, 1e-9);
  EXPECT_NEAR(lon, -0.1275, 1e-12);
  // kCenterFavorite + n selects the n-th favourite. An index past the end of the list falls back
  // to the origin.
  EXPECT_EQ(Center(kCenterFavorite + 1, kJ2000, &one), std::make_pair(0.0, 0.0));
  std::tie(lat, lon) = Center(kCenterFavorite + 1, kJ2000, &two);
  EXPECT_NEAR(lat, -(33 + 26 / 60.0 + 15 / 3600.0), 1e-12);
  EXPECT_NEAR(lon, -(70 + 39 / 60.0), 1e-12);
  EXPECT_EQ(Center(kCenterFavorite, kJ2000, &none), std::make_pair(0.0, 0.0));
  EXPECT_EQ(Center(kCenterFavorite, kJ2000, nullptr), std::make_pair(0.0, 0.0));
  EXPECT_EQ(Center(0xFFFF, kJ2000, &two), std::make_pair(0.0, 0.0));
}

// Draws v = (n mod 11) + 1 and draws again on 2, 5 and 10.
TEST(MapCenter, RandomRedrawsExcludedChoices) {
  std::deque<std::uint32_t> draws = {4, 9, 1, 13};  // 5, 10, 2 rejected; 13 → 3
  CenterRandomDraw scripted = [&draws] {
    std::uint32_t n = draws.front();
    draws.pop_front();
    return n;
  };
  // An empty deque afterwards shows that exactly four draws were made, no more and no fewer.
  EXPECT_EQ(Center(kCenterRandom, kJ2000, nullptr, false, 0, scripted), Center(kCenterSubsolarPoint));
  EXPECT_TRUE(draws.empty());
}

// With the run-time generator every allowed choice occurs, and never the sublunar point or
// the equatorial moonset.
TEST(MapCenter, RandomCoversTheAllowedChoices) {
  std::set<std::pair<double, double>> allowed, forbidden;
  for (std::uint16_t v : {1, 3, 4, 6, 8, 9, 11}) allowed.insert(Center(v));
  for (std::uint16_t v : {5, 10}) forbidden.insert(Center(v));
  // Seven distinct points at kJ2000 make the final set comparison a real coverage check.
  ASSERT_EQ(allowed.size(), 7u);
  std::set<std::pair<double, double>> seen;
  // With 2000 draws spread over seven choices, missing any one of them by chance is negligible.
  for (int i = 0; i < 2000; ++i) {
    const auto point = Center(kCenterRandom, kJ2000, nullptr, false, 0, DrawCenterRandom);
    ASSERT_TRUE(allowed.count(point)) << point.first << " " << point.second;
    ASSERT_FALSE(forbidden.count(point));
    seen.insert(point);
  }
  EXPECT_EQ(seen, allowed);
}

TEST(MapCenter, NullOutputComputesNothing) {
  double lat = 5;
  // With either output null, the call returns kErrParam and leaves the other output untouched.
  EXPECT_EQ(ComputeMapCenter(kCenterSubsolarPoint, LondonCityRecord(), false, 0, nullptr, &lat, nullptr), kErrParam);
  EXPECT_EQ(lat, 5);
  double lon = 7;
  EXPECT_EQ(ComputeMapCenter(kCenterSubsolarPoint, LondonCityRecord(), false, 0, nullptr, nullptr, &lon), kErrParam);
  EXPECT_EQ(lon, 7);
}

// The public entry point uses the present moment.
TEST(MapCenter, UsesTheCurrentTime) {
  double lat = NAN, lon = NAN;
  const TimeValue before = CurrentTime();
  ASSERT_EQ(ComputeMapCenter(kCenterSubsolarPoint, LondonCityRecord(), false, 0, nullptr, &lat, &lon), S_OK);
  const TimeValue after = CurrentTime();
  bool matched = false;
  // The clock may tick during the call, so every second in [before, after] is tried. Exact
  // equality holds only if the same sun computation produced the values.
  for (TimeValue t = before; t <= after && !matched; ++t) {
    const BodyPosition sun = ComputeSunPosition(JulianDayFromTime(t));
    matched = lat == sun.sub_latitude && lon == sun.sub_longitude;
  }
  EXPECT_TRUE(matched) << lat << " " << lon;
}

}  // namespace
}  // namespace orbiscape
