#include "astronomy/moon.h"

#include <gtest/gtest.h>

#include <cmath>

#include "astronomy/time.h"

namespace orbiscape {
namespace {

constexpr double kArcsecond = kPi / 180 / 3600;

// Meeus, Astronomical Algorithms: example 45.a (1st ed.; 47.a in the 2nd), the Moon on
// 1992 April 12 at 0h TD: λ = 133.162655°, β = −3.229126°, Δ = 368409.7 km,
// α = 134.688470°, δ = 13.768368°.
TEST(MoonPosition, ReproducesMeeusExample45a) {
  const BodyPosition p = ComputeMoonPosition(2448724.5);
  EXPECT_NEAR(p.ecliptic_longitude * kDegreesPerRadian, 133.162655, 0.0001);
  EXPECT_NEAR(p.ecliptic_latitude * kDegreesPerRadian, -3.229126, 0.0001);
  EXPECT_NEAR(p.distance, 368409.7, 1.0);
  EXPECT_NEAR(p.right_ascension * kDegreesPerRadian, 134.688470, 0.0001);
  EXPECT_NEAR(p.declination, 13.768368, 0.0001);
  EXPECT_EQ(p.sub_latitude, p.declination);
}

// Meeus example 21.a (1st ed.; 22.a in the 2nd), 1987 April 10 at 0h TD:
// Δψ = −3.788″, Δε = +9.443″, ε₀ = 23°26′27.407″.
TEST(MoonPosition, ReproducesMeeusNutationExample21a) {
  const double t = (2446895.5 - 2451545.0) / 36525;
  const Nutation n = ComputeNutation(t);
  EXPECT_NEAR(n.longitude / kArcsecond, -3.788, 0.0005);
  EXPECT_NEAR(n.obliquity / kArcsecond, 9.443, 0.0005);
  EXPECT_NEAR(ComputeMeanObliquity(t) / kArcsecond, (23 * 60 + 26) * 60 + 27.407, 0.001);
  // At J2000.0 the mean obliquity is the polynomial's constant, 84381.448″.
  EXPECT_NEAR(ComputeMeanObliquity(0) / kArcsecond, 84381.448, 1e-6);
}

// Meeus example 46.a (1st ed.; 48.a in the 2nd): on 1992 April 12 at 0h the illuminated
// fraction of the Moon is k = 0.6786.
TEST(MoonPosition, ReproducesMeeusIlluminatedFractionExample46a) {
  EXPECT_NEAR(ComputeMoonIlluminatedFraction(2448724.5), 0.6786, 0.0005);
}

// Phases from the U.S. Naval Observatory's table of lunar phases (UT): new moon 2000-01-06
// 18:14, full moon 2000-01-21 04:40 (total eclipse, so the Moon's latitude is tiny),
// new moon 2024-04-08 18:21 (total solar eclipse), full moon 2024-03-25 07:00.
TEST(MoonPosition, IlluminatedFractionAtNewAndFullMoon) {
  struct Case {
    DateRecord date;
    double k, tolerance;
  };
  const Case cases[] = {
      {{2000, 1, 6, 18, 14, 0, 0}, 0.0, 0.003},
      {{2024, 4, 8, 18, 21, 0, 0}, 0.0, 0.001},
      {{2000, 1, 21, 4, 40, 0, 0}, 1.0, 0.001},
      {{2024, 3, 25, 7, 0, 0, 0}, 1.0, 0.003},
  };
  for (const Case& c : cases) {
    TimeValue t;
    ASSERT_TRUE(TimeFromDate(c.date, &t));
    EXPECT_NEAR(ComputeMoonIlluminatedFraction(JulianDayFromTime(t)), c.k, c.tolerance) << c.date.year;
  }
}

TEST(MoonPosition, RangesHoldOverTwoYears) {
  for (double jd = 2459580.5; jd < 2460311.5; jd += 0.0731) {
    const BodyPosition p = ComputeMoonPosition(jd);
    ASSERT_GE(p.right_ascension, 0) << jd;
    ASSERT_LT(p.right_ascension, 2 * kPi) << jd;
    ASSERT_GE(p.ecliptic_longitude, 0) << jd;
    // λ is not reduced from above: the periodic terms add at most 9°.
    ASSERT_LT(p.ecliptic_longitude, 2 * kPi + 9 * kRadiansPerDegree) << jd;
    ASSERT_LT(std::fabs(p.ecliptic_latitude * kDegreesPerRadian), 5.35) << jd;
    ASSERT_GT(p.distance, 356000) << jd;
    ASSERT_LT(p.distance, 407000) << jd;
    ASSERT_GT(p.sub_longitude, -360) << jd;
    ASSERT_LT(p.sub_longitude, 360) << jd;
    ASSERT_LT(std::fabs(p.declination), 29) << jd;
    const double k = ComputeMoonIlluminatedFraction(jd);
    ASSERT_GE(k, 0) << jd;
    ASSERT_LE(k, 1) << jd;
  }
}

}  // namespace
}  // namespace orbiscape
