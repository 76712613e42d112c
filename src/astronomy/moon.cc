// The Moon by the lunar theory of Meeus, Astronomical Algorithms (1991), chapter 45 (chapter
// 47 of the 2nd edition): the periodic terms of tables 45.A and 45.B.
#include "astronomy/moon.h"

#include <cmath>
#include <iterator>

#include "astronomy/time.h"

namespace orbiscape {
namespace {

constexpr double kKilometresPerAu = 149597870;

// A term of the longitude and distance: multiples of D, M, M′, F; Σl coefficient in
// 0.000001° (with sin), Σr coefficient in 0.001 km (with cos).
struct LongitudeDistanceTerm {
  signed char d, m, mp, f;
  int l, r;
};

// A term of the latitude: multiples of D, M, M′, F; Σb coefficient in 0.000001° (with sin).
struct LatitudeTerm {
  signed char d, m, mp, f;
  int b;
};

// clang-format off
// Table 45.A (47.A in the 2nd edition).
constexpr LongitudeDistanceTerm kLongitudeDistanceTerms[] = {
  // D   M  M'  F        Σl         Σr
  {0,  0,  1,  0,  6288774, -20905355},
  {2,  0, -1,  0,  1274027,  -3699111},
  {2,  0,  0,  0,   658314,  -2955968},
  {0,  0,  2,  0,   213618,   -569925},
  {0,  1,  0,  0,  -185116,     48888},
  {0,  0,  0,  2,  -114332,     -3149},
  {2,  0, -2,  0,    58793,    246158},
  {2, -1, -1,  0,    57066,   -152138},
  {2,  0,  1,  0,    53322,   -170733},
  {2, -1,  0,  0,    45758,   -204586},
  {0,  1, -1,  0,   -40923,   -129620},
  {1,  0,  0,  0,   -34720,    108743},
  {0,  1,  1,  0,   -30383,    104755},
  {2,  0,  0, -2,    15327,     10321},
  {0,  0,  1,  2,   -12528,         0},
  {0,  0,  1, -2,    10980,     79661},
  {4,  0, -1,  0,    10675,    -34782},
  {0,  0,  3,  0,    10034,    -23210},
  {4,  0, -2,  0,     8548,    -21636},
  {2,  1, -1,  0,    -7888,     24208},
  {2,  1,  0,  0,    -6766,     30824},
  {1,  0, -1,  0,    -5163,     -8379},
  {1,  1,  0,  0,     4987,    -16675},
  {2, -1,  1,  0,     4036,    -12831},
  {2,  0,  2,  0,     3994,    -10445},
  {4,  0,  0,  0,     3861,    -11650},
  {2,  0, -3,  0,     3665,     14403},
  {0,  1, -2,  0,    -2689,     -7003},
  {2,  0, -1,  2,    -2602,         0},
  {2, -1, -2,  0,     2390,     10056},
  {1,  0,  1,  0,    -2348,      6322},
  {2, -2,  0,  0,     2236,     -9884},
  {0,  1,  2,  0,    -2120,      5751},
  {0,  2,  0,  0,    -2069,         0},
  {2, -2, -1,  0,     2048,     -4950},
  {2,  0,  1, -2,    -1773,      4130},
  {2,  0,  0,  2,    -1595,         0},
  {4, -1, -1,  0,     1215,     -3958},
  {0,  0,  2,  2,    -1110,         0},
  {3,  0, -1,  0,     -892,      3258},
  {2,  1,  1,  0,     -810,      2616},
  {4, -1, -2,  0,      759,     -1897},
  {0,  2, -1,  0,     -713,     -2117},
  {2,  2, -1,  0,     -700,      2354},
  {2,  1, -2,  0,      691,         0},
  {2, -1,  0, -2,      596,         0},
  {4,  0,  1,  0,      549,     -1423},
  {0,  0,  4,  0,      537,     -1117},
  {4, -1,  0,  0,      520,     -1571},
  {1,  0, -2,  0,     -487,     -1739},
  {2,  1,  0, -2,     -399,         0},
  {0,  0,  2, -2,     -381,     -4421},
  {1,  1,  1,  0,      351,         0},
  {3,  0, -2,  0,     -340,         0},
  {4,  0, -3,  0,      330,         0},
  {2, -1,  2,  0,      327,         0},
  {0,  2,  1,  0,     -323,      1165},
  {1,  1, -1,  0,      299,         0},
  {2,  0,  3,  0,      294,         0},
  {2,  0, -1, -2,        0,      8752},
};

// Table 45.B (47.B in the 2nd edition).
constexpr LatitudeTerm kLatitudeTerms[] = {
  // D   M  M'  F        Σb
  {0,  0,  0,  1,  5128122},
  {0,  0,  1,  1,   280602},
  {0,  0,  1, -1,   277693},
  {2,  0,  0, -1,   173237},
  {2,  0, -1,  1,    55413},
  {2,  0, -1, -1,    46271},
  {2,  0,  0,  1,    32573},
  {0,  0,  2,  1,    17198},
  {2,  0,  1, -1,     9266},
  {0,  0,  2, -1,     8822},
  {2, -1,  0, -1,     8216},
  {2,  0, -2, -1,     4324},
  {2,  0,  1,  1,     4200},
  {2,  1,  0, -1,    -3359},
  {2, -1, -1,  1,     2463},
  {2, -1,  0,  1,     2211},
  {2, -1, -1, -1,     2065},
  {0,  1, -1, -1,    -1870},
  {4,  0, -1, -1,     1828},
  {0,  1,  0,  1,    -1794},
  {0,  0,  0,  3,    -1749},
  {0,  1, -1,  1,    -1565},
  {1,  0,  0,  1,    -1491},
  {0,  1,  1,  1,    -1475},
  {0,  1,  1, -1,    -1410},
  {0,  1,  0, -1,    -1344},
  {1,  0,  0, -1,    -1335},
  {0,  0,  3,  1,     1107},
  {4,  0,  0, -1,     1021},
  {4,  0, -1,  1,      833},
  {0,  0,  1, -3,      777},
  {4,  0, -2,  1,      671},
  {2,  0,  0, -3,      607},
  {2,  0,  2, -1,      596},
  {2, -1,  1, -1,      491},
  {2,  0, -2,  1,     -451},
  {0,  0,  3, -1,      439},
  {2,  0,  2,  1,      422},
  {2,  0, -3, -1,      421},
  {2,  1, -1,  1,     -366},
  {2,  1,  0,  1,     -351},
  {4,  0,  0,  1,      331},
  {2, -1,  1,  1,      315},
  {2, -2,  0, -1,      302},
  {0,  0,  1,  3,     -283},
  {2,  1,  1, -1,     -229},
  {1,  1,  0, -1,      223},
  {1,  1,  0,  1,      223},
  {0,  1, -2, -1,     -220},
  {2,  1, -1, -1,     -220},
  {1,  0,  1,  1,     -185},
  {2, -1, -2, -1,      181},
  {0,  1,  2,  1,     -177},
  {4,  0, -2, -1,      176},
  {4, -1, -1, -1,      166},
  {1,  0,  1, -1,     -164},
  {4,  0,  1, -1,      132},
  {1,  0, -1, -1,     -119},
  {4, -1,  0, -1,      115},
  {2, -2,  0,  1,      107},
};
// clang-format on
static_assert(std::size(kLongitudeDistanceTerms) == 60);
static_assert(std::size(kLatitudeTerms) == 60);

// The factor E (or E²) of the terms whose argument contains M (or 2M).
double EccentricityFactor(int m, double e) {
  switch (m < 0 ? -m : m) {
    case 0: return 1;
    case 1: return e;
    default: return e * e;
  }
}

}  // namespace

BodyPosition ComputeMoonPosition(double jd) {
  const double t = (jd - 2451545.0) / 36525;
  const double t2 = t * t, t3 = t2 * t, t4 = t3 * t;

  // Mean arguments (degrees). Some T³ and T⁴ coefficients differ from the book's (L′, M′, F in
  // sign, D's T⁴ also in size); over the TimeValue range (|T| < 1) that moves the Moon by less
  // than 0.00001°.
  const double lp = ReduceAngle(218.3164591 + 481267.88134236 * t - 0.0013268 * t2 + 0.000001855835 * t3 + 0.0000000153388 * t4, 360);
  const double d = ReduceAngle(297.8502042 + 445267.1115168 * t - 0.00163 * t2 + 0.000001831945 * t3 + 0.00000884447 * t4, 360);
  const double m = ReduceAngle(357.5291092 + 35999.0502909 * t - 0.0001536 * t2 + 0.00000004083299 * t3, 360);
  const double mp = ReduceAngle(134.9634114 + 477198.8676313 * t + 0.008997 * t2 + 0.00001434741 * t3 + 0.0000000679717 * t4, 360);
  const double f = ReduceAngle(93.2720993 + 483202.0175273 * t - 0.0034029 * t2 + 0.0000002836075 * t3 + 0.00000000115833 * t4, 360);
  const double a1 = ReduceAngle(119.75 + 131.849 * t, 360) * kRadiansPerDegree;
  const double a2 = ReduceAngle(53.09 + 479264.290 * t, 360) * kRadiansPerDegree;
  const double a3 = ReduceAngle(313.45 + 481266.484 * t, 360) * kRadiansPerDegree;
  const double e = 1 - 0.002516 * t - 0.0000074 * t2;

  const double lp_r = lp * kRadiansPerDegree, d_r = d * kRadiansPerDegree, m_r = m * kRadiansPerDegree,
               mp_r = mp * kRadiansPerDegree, f_r = f * kRadiansPerDegree;

  double sum_l = 0, sum_r = 0, sum_b = 0;
  for (const LongitudeDistanceTerm& k : kLongitudeDistanceTerms) {
    const double arg = k.d * d_r + k.m * m_r + k.mp * mp_r + k.f * f_r;
    const double factor = EccentricityFactor(k.m, e);
    sum_l += k.l * factor * std::sin(arg);
    sum_r += k.r * factor * std::cos(arg);
  }
  for (const LatitudeTerm& k : kLatitudeTerms) {
    const double arg = k.d * d_r + k.m * m_r + k.mp * mp_r + k.f * f_r;
    sum_b += k.b * EccentricityFactor(k.m, e) * std::sin(arg);
  }
  // In degrees and kilometres, with the additive terms (Venus, Jupiter, the Earth's
  // flattening); 0.000350 sin A₁ cos F is the book's 175 sin(A₁ − F) + 175 sin(A₁ + F).
  sum_l = sum_l * 0.000001 + 0.003958 * std::sin(a1) + 0.001962 * std::sin(lp_r - f_r) + 0.000318 * std::sin(a2);
  sum_b = sum_b * 0.000001 - 0.002235 * std::sin(lp_r) + 0.000382 * std::sin(a3) +
          0.000350 * std::sin(a1) * std::cos(f_r) + 0.000127 * std::sin(lp_r - mp_r) - 0.000115 * std::sin(lp_r + mp_r);
  sum_r *= 0.001;

  double lambda = (lp + sum_l) * kRadiansPerDegree;
  while (lambda < 0) lambda += 2 * kPi;
  const double beta = sum_b * kRadiansPerDegree;
  const double distance = 385000.56 + sum_r;

  // Apparent equatorial coordinates: nutation in longitude and the true obliquity.
  const Nutation nutation = ComputeNutation(t);
  const double eps = ComputeMeanObliquity(t) + nutation.obliquity;
  const double lambda_app = lambda + nutation.longitude;
  const double alpha = ReduceAngle(
      std::atan2(std::cos(eps) * std::sin(lambda_app) * std::cos(beta) - std::sin(eps) * std::sin(beta),
                 std::cos(lambda_app) * std::cos(beta)),
      2 * kPi);
  const double delta =
      std::asin(std::sin(beta) * std::cos(eps) + std::cos(beta) * std::sin(eps) * std::sin(lambda_app)) * kDegreesPerRadian;

  // Greenwich mean sidereal time (no nutation) and the sublunar longitude.
  const double theta0 = ReduceAngle(
      (280.46061837 + 360.98564736629 * 36525 * t + 0.000387933 * t2 - t3 / 38710000) * kRadiansPerDegree, 2 * kPi);

  BodyPosition p;
  p.right_ascension = alpha;
  p.declination = delta;
  p.ecliptic_latitude = beta;
  p.ecliptic_longitude = lambda;
  p.distance = distance;
  p.sub_latitude = delta;
  p.sub_longitude = (alpha - theta0) * kDegreesPerRadian;
  return p;
}

double ComputeMoonIlluminatedFraction(double jd) {
  const BodyPosition moon = ComputeMoonPosition(jd);
  const BodyPosition sun = ComputeSunPosition(jd);
  const double sun_distance = sun.distance;                     // AU
  const double moon_distance = moon.distance / kKilometresPerAu;  // AU
  // Geocentric elongation ψ and the phase angle i (Sun–Moon–Earth); atan2 is the book's
  // atan(R sin ψ / (Δ − R cos ψ)) taken into [0, π], and also right where Δ = R cos ψ or ψ = 0.
  const double cos_psi = std::cos(moon.ecliptic_latitude) * std::cos(moon.ecliptic_longitude - sun.ecliptic_longitude);
  const double psi = std::acos(cos_psi);
  const double phase_angle = std::atan2(sun_distance * std::sin(psi), moon_distance - sun_distance * std::cos(psi));
  return (1 + std::cos(phase_angle)) / 2;
}

}  // namespace orbiscape
