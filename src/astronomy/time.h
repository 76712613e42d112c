// The time base: seconds since 1904-01-01 00:00:00 UTC, its calendar form and the Julian Day.
#pragma once

#include <cstdint>

namespace orbiscape {

// Unsigned seconds since 1904-01-01 00:00:00 UTC; the range ends at 2040-02-06 06:28:15.
using TimeValue = std::uint32_t;

inline constexpr TimeValue kLastTimeValue = 0xFFFFFFFFu;
// Seconds from 1904-01-01 to 1970-01-01 (24 107 days).
inline constexpr std::int64_t kUnixEpochTimeValue = 2082844800;

// A broken-down UTC date (Gregorian calendar).
struct DateRecord {
  std::uint16_t year;         // four digits
  std::uint16_t month;        // 1-12
  std::uint16_t day;          // 1-31
  std::uint16_t hour;         // 0-23
  std::uint16_t minute;       // 0-59
  std::uint16_t second;       // 0-59
  std::uint16_t day_of_week;  // 0 = Sunday

  friend bool operator==(const DateRecord&, const DateRecord&) = default;
};

// The system clock in UTC as seconds since 1904 (truncated; wraps past the end of the range).
TimeValue CurrentTime();

// The calendar fields of `time`.
DateRecord DateFromTime(TimeValue time);

// Days in `month` (1-12) of `year` (Gregorian calendar).
unsigned DaysInMonth(unsigned year, unsigned month);

// The time value of a calendar date (day_of_week is ignored). False when a field is out of
// its range (including day 31 of a 30-day month) or the moment lies outside the TimeValue
// range.
bool TimeFromDate(const DateRecord& date, TimeValue* time);

// The Julian Day (UT; integer values at noon) of `time`: 2000-01-01 12:00 gives 2451545.0.
double JulianDayFromTime(TimeValue time);

// x reduced modulo m: x − floor(x / m) · m, kept in [0, m) also where rounding would give m.
double ReduceAngle(double x, double m);

}  // namespace orbiscape
