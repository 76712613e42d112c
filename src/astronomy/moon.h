// The position of the Moon (the lunar theory of Meeus, Astronomical Algorithms, 1991), the
// nutation and obliquity of that book, and the Moon's illuminated fraction.
#pragma once

#include "astronomy/sun.h"

namespace orbiscape {

// Nutation in longitude (Δψ) and in obliquity (Δε), radians.
struct Nutation {
  double longitude;
  double obliquity;
};

// The apparent geocentric position of the Moon and the sublunar point for the Julian Day `jd`
// (UT, used as dynamical time). Field 3 is λ without nutation, field 4 the distance in km,
// field 6 the sublunar longitude in (−360, +360).
BodyPosition ComputeMoonPosition(double jd);

// Nutation by the 63-term IAU 1980 series; `t` in Julian centuries from J2000.0.
Nutation ComputeNutation(double t);

// Mean obliquity of the ecliptic (Laskar's polynomial), radians; `t` as above.
double ComputeMeanObliquity(double t);

// Fraction of the Moon's disc that is lit, in [0, 1]: 0 at new moon, 1 at full moon.
double ComputeMoonIlluminatedFraction(double jd);

}  // namespace orbiscape
