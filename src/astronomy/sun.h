// The position of the Sun (Newcomb's elements, epoch 1900 January 0.5) and the subsolar point.
#pragma once

namespace orbiscape {

// The result of a Sun or Moon computation; seven doubles in this order.
struct BodyPosition {
  double right_ascension;     // radians, [0, 2π); apparent
  double declination;         // degrees; apparent
  double ecliptic_latitude;   // radians; Sun 0, Moon geocentric β
  double ecliptic_longitude;  // radians, not reduced; Sun apparent λ, Moon λ without nutation
  double distance;            // Sun: astronomical units; Moon: kilometres
  double sub_latitude;        // degrees, = declination
  double sub_longitude;       // degrees east; Sun (−180, +180], Moon (−360, +360)
};
static_assert(sizeof(BodyPosition) == 7 * sizeof(double));

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegreesPerRadian = 180.0 / kPi;
inline constexpr double kRadiansPerDegree = kPi / 180.0;

// Solves Kepler's equation E − e sin E = M (radians) by Newton's method from E = M, stopping
// after the step whose residual is at most 1e-6 or equals the previous step's (0 before the
// first). `steps`, when given, receives the number of steps taken.
double SolveKeplerEquation(double mean_anomaly, double e, int* steps = nullptr);

// The apparent position of the Sun and the subsolar point for the Julian Day `jd` (UT; no
// difference between dynamical and universal time is applied).
BodyPosition ComputeSunPosition(double jd);

}  // namespace orbiscape
