#include "astronomy/sun.h"

#include <gtest/gtest.h>

#include <cmath>

#include "astronomy/time.h"

namespace orbiscape {
namespace {

constexpr double kNone = NAN;

// Reference values of this solar theory (Newcomb's elements with the low-precision apparent
// corrections, Meeus, Astronomical Algorithms, 1991, chapter 24); 1992-10-13 0h is the book's
// example 24.a.
TEST(SunPosition, ReproducesReferenceValues) {
  struct Case {
    double jd;
    double declination, right_ascension, radius, sub_longitude, apparent_longitude;
  };
  const Case cases[] = {
      {2451545.0, -23.0326, 281.2816, 0.98331, 0.8213, kNone},
      {2448908.5, -7.7848, 198.3803, 0.99766, kNone, 199.9083},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jd);
    const BodyPosition p = ComputeSunPosition(c.jd);
    EXPECT_NEAR(p.declination, c.declination, 0.0001);
    EXPECT_EQ(p.sub_latitude, p.declination);
    EXPECT_NEAR(p.right_ascension * kDegreesPerRadian, c.right_ascension, 0.0001);
    EXPECT_NEAR(p.distance, c.radius, 0.000005);
    EXPECT_EQ(p.ecliptic_latitude, 0);
    if (!std::isnan(c.sub_longitude)) {
      EXPECT_NEAR(p.sub_longitude, c.sub_longitude, 0.0001);
    }
    if (!std::isnan(c.apparent_longitude)) {
      EXPECT_NEAR(p.ecliptic_longitude * kDegreesPerRadian, c.apparent_longitude, 0.0001);
    }
  }
}

// Over a year at odd steps: the record's ranges hold, and the subsolar point moves west by
// 15° per hour.
TEST(SunPosition, RangesHoldThroughTheYear) {
  for (double jd = 2459580.5; jd < 2459946.5; jd += 0.0137) {
    const BodyPosition p = ComputeSunPosition(jd);
    ASSERT_GT(p.sub_longitude, -180) << jd;
    ASSERT_LE(p.sub_longitude, 180) << jd;
    ASSERT_GE(p.right_ascension, 0) << jd;
    ASSERT_LT(p.right_ascension, 2 * kPi) << jd;
    ASSERT_LE(std::fabs(p.declination), 23.45) << jd;
    ASSERT_NEAR(p.distance, 1.0, 0.0175) << jd;
  }
  const BodyPosition a = ComputeSunPosition(2459700.0), b = ComputeSunPosition(2459700.0 + 1.0 / 24);
  EXPECT_NEAR(ReduceAngle(a.sub_longitude - b.sub_longitude, 360), 15.0, 0.01);
}

TEST(SunPosition, KeplerIterationEndsInAFewSteps) {
  int steps = 0;
  // A first residual of exactly 0 ends after one step.
  EXPECT_EQ(SolveKeplerEquation(0.0, 0.0167, &steps), 0.0);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(SolveKeplerEquation(1.0, 0.0, &steps), 1.0);
  EXPECT_EQ(steps, 1);
  for (double m = 0.01; m < 2 * kPi; m += 0.05) {
    const double e = 0.01675;
    const double ecc = SolveKeplerEquation(m, e, &steps);
    EXPECT_LE(steps, 4) << m;
    EXPECT_NEAR(ecc - e * std::sin(ecc), m, 1e-9) << m;
  }
}

}  // namespace
}  // namespace orbiscape
