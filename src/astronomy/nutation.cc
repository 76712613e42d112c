// Nutation (IAU 1980 theory as tabulated by Meeus, Astronomical Algorithms, 1991, chapter 21,
// table 21.A; chapter 22 of the 2nd edition) and the mean obliquity of the ecliptic.
#include <cmath>
#include <iterator>

#include "astronomy/moon.h"
#include "astronomy/time.h"

namespace orbiscape {
namespace {

// One arcsecond in radians (π / 648000).
constexpr double kRadiansPerArcsecond = 0.000004848136811095361;

// One term: multiples of D, M, M′, F, Ω; Δψ = (psi + psi_t T) sin(arg), Δε = (eps + eps_t T)
// cos(arg), in units of 0.0001″.
struct NutationTerm {
  // Multipliers of D, M, M′, F and Ω in the argument of the term.
  signed char d, m, mp, f, om;
  // The `_t` parts change each coefficient linearly with T.
  double psi, psi_t, eps, eps_t;
};

// clang-format off
constexpr NutationTerm kNutationTerms[] = {
  // D   M  M'  F  Om      dpsi     T     deps     T
  { 0,  0,  0,  0,  1, -171996, -174.2, 92025,  8.9},
  {-2,  0,  0,  2,  2,  -13187,   -1.6,  5736, -3.1},
  { 0,  0,  0,  2,  2,   -2274,   -0.2,   977, -0.5},
  { 0,  0,  0,  0,  2,    2062,    0.2,  -895,  0.5},
  { 0,  1,  0,  0,  0,    1426,   -3.4,    54, -0.1},
  { 0,  0,  1,  0,  0,     712,    0.1,    -7,  0},
  {-2,  1,  0,  2,  2,    -517,    1.2,   224, -0.6},
  { 0,  0,  0,  2,  1,    -386,   -0.4,   200,  0},
  { 0,  0,  1,  2,  2,    -301,    0,     129, -0.1},
  {-2, -1,  0,  2,  2,     217,   -0.5,   -95,  0.3},
  {-2,  0,  1,  0,  0,    -158,    0,       0,  0},
  {-2,  0,  0,  2,  1,     129,    0.1,   -70,  0},
  { 0,  0, -1,  2,  2,     123,    0,     -53,  0},
  { 2,  0,  0,  0,  0,      63,    0,       0,  0},
  { 0,  0,  1,  0,  1,      63,    0.1,   -33,  0},
  { 2,  0, -1,  2,  2,     -59,    0,      26,  0},
  { 0,  0, -1,  0,  1,     -58,   -0.1,    32,  0},
  { 0,  0,  1,  2,  1,     -51,    0,      27,  0},
  {-2,  0,  2,  0,  0,      48,    0,       0,  0},
  { 0,  0, -2,  2,  1,      46,    0,     -24,  0},
  { 2,  0,  0,  2,  2,     -38,    0,      16,  0},
  { 0,  0,  2,  2,  2,     -31,    0,      13,  0},
  { 0,  0,  2,  0,  0,      29,    0,       0,  0},
  {-2,  0,  1,  2,  2,      29,    0,     -12,  0},
  { 0,  0,  0,  2,  0,      26,    0,       0,  0},
  {-2,  0,  0,  2,  0,     -22,    0,       0,  0},
  { 0,  0, -1,  2,  1,      21,    0,     -10,  0},
  { 0,  2,  0,  0,  0,      17,   -0.1,     0,  0},
  { 2,  0, -1,  0,  1,      16,    0,      -8,  0},
  {-2,  2,  0,  2,  2,     -16,    0.1,     7,  0},
  { 0,  1,  0,  0,  1,     -15,    0,       9,  0},
  {-2,  0,  1,  0,  1,     -13,    0,       7,  0},
  { 0, -1,  0,  0,  1,     -12,    0,       6,  0},
  { 0,  0,  2, -2,  0,      11,    0,       0,  0},
  { 2,  0, -1,  2,  1,     -10,    0,       5,  0},
  { 2,  0,  1,  2,  2,      -8,    0,       3,  0},
  { 0,  1,  0,  2,  2,       7,    0,      -3,  0},
  {-2,  1,  1,  0,  0,      -7,    0,       0,  0},
  { 0, -1,  0,  2,  2,      -7,    0,       3,  0},
  { 2,  0,  0,  2,  1,      -7,    0,       3,  0},
  { 2,  0,  1,  0,  0,       6,    0,       0,  0},
  {-2,  0,  2,  2,  2,       6,    0,      -3,  0},
  {-2,  0,  1,  2,  1,       6,    0,      -3,  0},
  { 2,  0, -2,  0,  1,      -6,    0,       3,  0},
  { 2,  0,  0,  0,  1,      -6,    0,       3,  0},
  { 0, -1,  1,  0,  0,       5,    0,       0,  0},
  {-2, -1,  0,  2,  1,      -5,    0,       3,  0},
  {-2,  0,  0,  0,  1,      -5,    0,       3,  0},
  { 0,  0,  2,  2,  1,      -5,    0,       3,  0},
  {-2,  0,  2,  0,  1,       4,    0,       0,  0},
  {-2,  1,  0,  2,  1,       4,    0,       0,  0},
  { 0,  0,  1, -2,  0,       4,    0,       0,  0},
  {-1,  0,  1,  0,  0,      -4,    0,       0,  0},
  {-2,  1,  0,  0,  0,      -4,    0,       0,  0},
  { 1,  0,  0,  0,  0,      -4,    0,       0,  0},
  { 0,  0,  1,  2,  0,       3,    0,       0,  0},
  { 0,  0, -2,  2,  2,      -3,    0,       0,  0},
  {-1, -1,  1,  0,  0,      -3,    0,       0,  0},
  { 0,  1,  1,  0,  0,      -3,    0,       0,  0},
  { 0, -1,  1,  2,  2,      -3,    0,       0,  0},
  { 2, -1, -1,  2,  2,      -3,    0,       0,  0},
  { 0,  0,  3,  2,  2,      -3,    0,       0,  0},
  { 2, -1,  0,  2,  2,      -3,    0,       0,  0},
};
// clang-format on
static_assert(std::size(kNutationTerms) == 63);

}  // namespace

// Returns Δψ and Δε in radians; `t` is Julian centuries from J2000.0.
Nutation ComputeNutation(double t) {
  const double t2 = t * t, t3 = t2 * t;
  // Fundamental arguments (degrees), reduced and in radians.
  const double d = ReduceAngle(297.8503631 + 445267.11148 * t - 0.0019142 * t2 + 0.000005278 * t3, 360) * kRadiansPerDegree;
  const double m = ReduceAngle(357.5277233 + 35999.05034 * t - 0.0001603 * t2 - 0.00000333 * t3, 360) * kRadiansPerDegree;
  const double mp = ReduceAngle(134.9629814 + 477198.8673981 * t + 0.0086972 * t2 + 0.00001778 * t3, 360) * kRadiansPerDegree;
  const double f = ReduceAngle(93.2719103 + 483202.0175381 * t - 0.0036825 * t2 + 0.000003056 * t3, 360) * kRadiansPerDegree;
  const double om = ReduceAngle(125.0445222 - 1934.1362608 * t + 0.00207833 * t2 + 0.00000222 * t3, 360) * kRadiansPerDegree;

  double psi = 0, eps = 0;
  for (const NutationTerm& k : kNutationTerms) {
    // At t = 0, Ω is 125.0445°. The first term alone gives -17.1996″ × sin Ω ≈ -14.08″ for Δψ and
    // 9.2025″ × cos Ω ≈ -5.28″ for Δε.
    const double arg = k.d * d + k.m * m + k.mp * mp + k.f * f + k.om * om;
    // Each term's amplitude is formed at time T before it is multiplied by sin or cos.
    psi += (k.psi + k.psi_t * t) * std::sin(arg);
    eps += (k.eps + k.eps_t * t) * std::cos(arg);
  }
  // Units of 0.0001″ become arcseconds and then radians; for example, -171996 becomes -17.1996″,
  // about -8.34e-5 rad.
  return {psi * 0.0001 * kRadiansPerArcsecond, eps * 0.0001 * kRadiansPerArcsecond};
}

// Returns the mean obliquity in radians and leaves out the nutation, which callers add for the
// true obliquity.
double ComputeMeanObliquity(double t) {
  // Laskar's polynomial in U = T / 100 (valid for |U| < 1), arcseconds.
  static constexpr double kCoefficients[] = {84381.448, -4680.93, -1.55, 1999.25, -51.38, -249.67,
                                             -39.05,    7.12,     27.87, 5.79,    2.45};
  // U is in units of 10,000 Julian years, so t = 1 (a century after J2000.0) gives U = 0.01.
  const double u = t / 100;
  double arcseconds = 0;
  // Horner's rule from the U¹⁰ coefficient down. At U = 0 the result is 84381.448″, which is
  // 23.4393°.
  for (int i = static_cast<int>(std::size(kCoefficients)) - 1; i >= 0; --i) arcseconds = arcseconds * u + kCoefficients[i];
  return arcseconds * kRadiansPerArcsecond;
}

}  // namespace orbiscape
