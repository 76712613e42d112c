// orbiscape-render --ephemeris [--time T]
#include <cstdio>
#include <string>

#include "astronomy/moon.h"
#include "astronomy/sun.h"
#include "astronomy/time.h"
#include "cli/commands.h"

namespace orbiscape::cli {
namespace {

// Appends "key":value with exactly `decimals` fractional digits, followed by a comma unless `last`
// is set, so each object's final member must pass last = true or the JSON gets a trailing comma.
void AppendNumber(std::string* out, const char* key, double value, int decimals, bool last = false) {
  char text[96];
  std::snprintf(text, sizeof text, "\"%s\":%.*f%s", key, decimals, value, last ? "" : ",");
  *out += text;
}

// Longitudes as a reader expects them: ecliptic in [0, 360), geographic in (−180, +180].
double Ecliptic(double radians) { return ReduceAngle(radians * kDegreesPerRadian, 360.0); }
// A reduced value of 270 becomes −90 while 180 itself is kept, which gives the half-open range
// (−180, +180] named above.
double Geographic(double degrees) {
  double d = ReduceAngle(degrees, 360.0);
  return d > 180.0 ? d - 360.0 : d;
}

}  // namespace

// The time option is taken and Finish is called before any computation, so a stray argument is a
// usage error and nothing is printed.
int RunEphemerisCommand(Arguments& args) {
  args.TakeFlag("--ephemeris");
  const TimeValue time = TakeTimeOption(args);
  args.Finish();

  // The one Julian Day feeds the Sun, the Moon and the illuminated fraction, so all three describe
  // the same instant.
  const double jd = JulianDayFromTime(time);
  const BodyPosition sun = ComputeSunPosition(jd);
  const BodyPosition moon = ComputeMoonPosition(jd);
  const double fraction = ComputeMoonIlluminatedFraction(jd);

  // The record's fields in degrees; the renderer takes longitudes unreduced, the JSON
  // gives them in their usual ranges.
  std::string json = "{\"time\":\"" + FormatTime(time) + "\",";
  AppendNumber(&json, "julian_day", jd, 8);
  json += "\"sun\":{";
  // Right ascension and the Moon's ecliptic latitude are scaled from radians here; declination and
  // the sub-points are written as the position record holds them.
  AppendNumber(&json, "ra_deg", sun.right_ascension * kDegreesPerRadian, 8);
  AppendNumber(&json, "dec_deg", sun.declination, 8);
  AppendNumber(&json, "ecliptic_longitude_deg", Ecliptic(sun.ecliptic_longitude), 8);
  AppendNumber(&json, "distance_au", sun.distance, 9);
  AppendNumber(&json, "sub_lat", sun.sub_latitude, 8);
  // Closing the Sun object with last = true lets the literal after it supply "}," before the Moon
  // object.
  AppendNumber(&json, "sub_lon", Geographic(sun.sub_longitude), 8, true);
  json += "},\"moon\":{";
  AppendNumber(&json, "ra_deg", moon.right_ascension * kDegreesPerRadian, 8);
  AppendNumber(&json, "dec_deg", moon.declination, 8);
  AppendNumber(&json, "ecliptic_latitude_deg", moon.ecliptic_latitude * kDegreesPerRadian, 8);
  AppendNumber(&json, "ecliptic_longitude_deg", Ecliptic(moon.ecliptic_longitude), 8);
  AppendNumber(&json, "distance_km", moon.distance, 4);
  AppendNumber(&json, "sub_lat", moon.sub_latitude, 8);
  AppendNumber(&json, "sub_lon", Geographic(moon.sub_longitude), 8);
  AppendNumber(&json, "illuminated_fraction", fraction, 8, true);
  json += "}}\n";

  // A failed write or flush, such as a closed pipe, is reported and gives failure status instead
  // of exiting 0 with a partial record.
  if (std::fputs(json.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: cannot write the result\n", kProgramName);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace orbiscape::cli
