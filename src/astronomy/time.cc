/*
 * Converts between the unsigned seconds count since 1904, its broken-down Gregorian date and the
 * Julian Day. DaysFromDate and DateFromTime are inverse conversions over 400-year eras of 146097
 * days that start on 1 March, so the leap day ends a year and month starts follow one formula.
 * TimeFromDate checks each field, using DaysInMonth, before it converts. JulianDayFromTime first
 * breaks the time into a date and then applies its own integer day count.
 */
#include "astronomy/time.h"

#include <chrono>
#include <cmath>

namespace orbiscape {
namespace {

// Days from 0000-01-01 to 1904-01-01 (proleptic Gregorian); 0000-03-01 is day 60 of year 0.
// The conversions below count in 400-year eras starting on 1 March, so that the leap day
// ends a year.
constexpr std::int64_t kDaysFrom0000To1904 = 695421;

bool IsLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1904-01-01 of a Gregorian date (year >= 1).
std::int64_t DaysFromDate(std::int64_t y, unsigned m, unsigned d) {
  // January and February become months 10 and 11 of the previous year.
  if (m <= 2) --y;  // years start on 1 March
  const std::int64_t era = y / 400;
  const std::int64_t year_of_era = y - era * 400;                            // 0-399
  const std::int64_t month_from_march = m > 2 ? m - 3 : m + 9;               // 0-11
  // (153·m+2)/5 is the number of days before the month: for May, m = 2 gives 308/5 = 61, which is
  // 31 days of March and 30 of April.
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + d - 1;  // 0-365
  // year_of_era/4 − year_of_era/100 counts the leap days of earlier years. The 400-year leap day
  // falls at the end of year 399, so no /400 term is needed.
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era + 60 - kDaysFrom0000To1904;  // day 0 of era 0 is 0000-03-01
}

}  // namespace

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TimeValue CurrentTime() {
  using namespace std::chrono;
  const std::int64_t unix_seconds =
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // The uint32 cast keeps the value modulo 2^32.
  return static_cast<TimeValue>(static_cast<std::uint64_t>(unix_seconds + kUnixEpochTimeValue));
}

DateRecord DateFromTime(TimeValue time) {
  const std::int64_t days = time / 86400;
  const unsigned secs = time % 86400;
  // Days since 0000-03-01.
  const std::int64_t z = days + kDaysFrom0000To1904 - 60;
  const std::int64_t era = z / 146097;
  const std::int64_t day_of_era = z - era * 146097;  // 0-146096
  // This removes the era's leap days so that division by 365 yields the year. The /146096 term
  // keeps the era's last day in year 399 rather than 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // 0-399
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;  // 0-11
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // March-based years end in January and February of the next civil year.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  DateRecord r;
  r.year = static_cast<std::uint16_t>(year);
  r.month = static_cast<std::uint16_t>(month);
  r.day = static_cast<std::uint16_t>(day);
  r.hour = static_cast<std::uint16_t>(secs / 3600);
  r.minute = static_cast<std::uint16_t>(secs / 60 % 60);
  r.second = static_cast<std::uint16_t>(secs % 60);
  // Day 0 gives 5, and 0 is Sunday.
  r.day_of_week = static_cast<std::uint16_t>((days + 5) % 7);  // 1904-01-01 was a Friday
  return r;
}

bool TimeFromDate(const DateRecord& date, TimeValue* time) {
  // Years below 1904 are rejected here, so DaysFromDate's year ≥ 1 rule holds.
  if (date.year < 1904 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > DaysInMonth(date.year, date.month) || date.hour > 23 || date.minute > 59 ||
      date.second > 59)
    return false;
  const std::int64_t seconds = DaysFromDate(date.year, date.month, date.day) * 86400 +
                               date.hour * 3600 + date.minute * 60 + date.second;
  // A moment past the 32-bit range returns false and leaves *time unwritten.
  if (seconds < 0 || seconds > kLastTimeValue) return false;
  *time = static_cast<TimeValue>(seconds);
  return true;
}

double JulianDayFromTime(TimeValue time) {
  const DateRecord d = DateFromTime(time);
  // Integer day count of the civil date (all divisions truncate towards zero).
  const std::int64_t b = (std::int64_t{d.year} + 4800) * 12 - 3 + d.month;
  std::int64_t n = d.day + b / 48 + (365 * b + 2 * (b - 12 * (b / 12)) + 7) / 12 - 32083;
  if (n > 2299171) n += b / 4800 + 38 - b / 1200;  // Gregorian correction
  // n is the day number at noon, so subtracting 0.5 moves to midnight. For 2000-01-01 12:00, n =
  // 2451545, and 2451544.5 + 0.5 gives 2451545.0.
  return (static_cast<double>(n) - 0.5) + (d.hour + d.minute / 60.0 + d.second / 3600.0) / 24.0;
}

double ReduceAngle(double x, double m) {
  // For x = −30 and m = 360, floor gives −1, so r = 330.
  const double r = x - std::floor(x / m) * m;
  // A tiny negative x can round to exactly m, which then becomes 0.
  return r >= m ? r - m : r;
}

}  // namespace orbiscape
