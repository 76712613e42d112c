#include "astronomy/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace orbiscape {
namespace {

// Calendar dates of chosen time values (weekdays from the proleptic Gregorian calendar).
TEST(AstronomyTime, DateFromTimeBreaksDownUtc) {
  struct Case {
    TimeValue time;
    DateRecord date;
  };
  const Case cases[] = {
      {0, {1904, 1, 1, 0, 0, 0, 5}},                           // a Friday
      {5097600, {1904, 2, 29, 0, 0, 0, 1}},                    // first leap day
      {3029572800u, {2000, 1, 1, 12, 0, 0, 6}},                // J2000.0
      {3034713599u, {2000, 2, 29, 23, 59, 59, 2}},             // leap day of a 400-year year
      {3034713600u, {2000, 3, 1, 0, 0, 0, 3}},
      {2785881600u, {1992, 4, 12, 0, 0, 0, 0}},
      {kLastTimeValue, {2040, 2, 6, 6, 28, 15, 1}},            // end of the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(DateFromTime(c.time), c.date);
    TimeValue back = 0;
    ASSERT_TRUE(TimeFromDate(c.date, &back));
    EXPECT_EQ(back, c.time);
  }
}

TEST(AstronomyTime, TimeFromDateRejectsBadFieldsAndOutOfRange) {
  const DateRecord bad[] = {
      {1903, 12, 31, 23, 59, 59, 0},  // before the range
      {2040, 2, 6, 6, 28, 16, 0},     // one second past the range
      {2041, 1, 1, 0, 0, 0, 0},
      {2001, 2, 29, 0, 0, 0, 0},      // not a leap year
      {2000, 4, 31, 0, 0, 0, 0},
      {2000, 13, 1, 0, 0, 0, 0},
      {2000, 0, 1, 0, 0, 0, 0},
      {2000, 1, 0, 0, 0, 0, 0},
      {2000, 1, 1, 24, 0, 0, 0},
      {2000, 1, 1, 0, 60, 0, 0},
      {2000, 1, 1, 0, 0, 60, 0},
  };
  for (const DateRecord& d : bad) {
    TimeValue t = 7;
    EXPECT_FALSE(TimeFromDate(d, &t)) << d.year << "-" << d.month << "-" << d.day;
    EXPECT_EQ(t, 7u);
  }
}

TEST(AstronomyTime, JulianDayOfKnownMoments) {
  struct Case {
    TimeValue time;
    double jd;
  };
  const Case cases[] = {
      {0, 2416480.5},                                 // 1904-01-01 00:00
      {3029572800u, 2451545.0},                       // 2000-01-01 12:00 (J2000.0)
      {3029572830u, 2451545.0 + 30.0 / 86400},        // 30 seconds later
      {2785881600u, 2448724.5},                       // 1992-04-12 0h (Meeus example 45.a)
      {2627856000u, 2446895.5},                       // 1987-04-10 0h (Meeus example 21.a)
      {2801779200u, 2448908.5},                       // 1992-10-13 0h (Meeus example 24.a)
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(JulianDayFromTime(c.time), c.jd) << c.time;
  EXPECT_EQ(JulianDayFromTime(0), 2416480.5);
  EXPECT_EQ(JulianDayFromTime(3029572800u), 2451545.0);
}

// The day count must advance by exactly one per 86 400 s over the whole range: compare with
// the continuous form 2416480.5 + t / 86400 at every month start and at scattered moments.
TEST(AstronomyTime, JulianDayIsContinuousOverTheWholeRange) {
  for (std::uint64_t t = 0; t <= kLastTimeValue; t += 86400ull * 30 + 3607) {
    const TimeValue tv = static_cast<TimeValue>(t);
    ASSERT_NEAR(JulianDayFromTime(tv), 2416480.5 + t / 86400.0, 1e-8) << t;
  }
  EXPECT_NEAR(JulianDayFromTime(kLastTimeValue), 2416480.5 + kLastTimeValue / 86400.0, 1e-8);
}

TEST(AstronomyTime, CurrentTimeIsTheClockSince1904) {
  const auto unix_now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t expected = unix_now + kUnixEpochTimeValue;
  const std::int64_t got = CurrentTime();
  EXPECT_LE(std::llabs(got - static_cast<std::int64_t>(static_cast<TimeValue>(expected))), 2);
}

TEST(AstronomyTime, ReduceAngleStaysInRange) {
  struct Case {
    double x, m, expected;
  };
  const Case cases[] = {
      {370, 360, 10}, {-10, 360, 350}, {720, 360, 0}, {-1e-20, 360, 0},  // would round to 360
      {25, 24, 1},    {-0.5, 24, 23.5},
  };
  for (const Case& c : cases) {
    const double r = ReduceAngle(c.x, c.m);
    EXPECT_DOUBLE_EQ(r, c.expected) << c.x;
    EXPECT_GE(r, 0);
    EXPECT_LT(r, c.m);
  }
}

}  // namespace
}  // namespace orbiscape
