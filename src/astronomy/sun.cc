#include "astronomy/sun.h"

#include <cmath>

#include "astronomy/time.h"

namespace orbiscape {

double SolveKeplerEquation(double mean_anomaly, double e, int* steps) {
  double ecc_anomaly = mean_anomaly;
  double previous = 0;
  int step = 0;
  while (step < 100) {  // the bound is never reached for an orbit like the Earth's
    ++step;
    const double r = ecc_anomaly - mean_anomaly - e * std::sin(ecc_anomaly);
    ecc_anomaly -= r / (1 - e * std::cos(ecc_anomaly));
    if (std::fabs(r) <= 1e-6 || r == previous) break;
    previous = r;
  }
  if (steps != nullptr) *steps = step;
  return ecc_anomaly;
}

BodyPosition ComputeSunPosition(double jd) {
  // Mean elements, T in Julian centuries from 1900 January 0.5 (JD 2415020.0).
  const double t = (jd - 2415020.0) / 36525;
  const double t2 = t * t, t3 = t2 * t;
  const double mean_longitude = ReduceAngle(279.69668 + 36000.76892 * t + 0.0003025 * t2, 360);
  const double mean_anomaly = ReduceAngle(358.47583 + 35999.04975 * t - 0.000150 * t2 - 0.0000033 * t3, 360);
  const double e = 0.01675104 - 0.0000418 * t - 0.000000126 * t2;
  const double node = ReduceAngle(259.18 - 1934.142 * t, 360);  // the Moon's ascending node
  const double mean_obliquity = 23.452294 - 0.0130125 * t - 0.00000164 * t2 + 0.000000503 * t3;

  const double m = mean_anomaly * kRadiansPerDegree;
  const double ecc_anomaly = SolveKeplerEquation(m, e);

  const double true_anomaly = ReduceAngle(
      2 * std::atan(std::sqrt((1 + e) / (1 - e)) * std::tan(ecc_anomaly / 2)) * kDegreesPerRadian, 360);
  const double true_longitude = true_anomaly + mean_longitude - mean_anomaly;
  const double node_rad = node * kRadiansPerDegree;
  const double lambda = true_longitude - 0.00569 - 0.00479 * std::sin(node_rad);
  const double obliquity = mean_obliquity + 0.00256 * std::cos(node_rad);

  const double lambda_rad = lambda * kRadiansPerDegree;
  const double eps_rad = obliquity * kRadiansPerDegree;
  const double alpha = ReduceAngle(
      std::atan2(std::cos(eps_rad) * std::sin(lambda_rad), std::cos(lambda_rad)) * kDegreesPerRadian, 360);
  const double delta = std::asin(std::sin(eps_rad) * std::sin(lambda_rad)) * kDegreesPerRadian;

  // Radius vector from the equation of the centre (M in radians).
  const double e2 = e * e;
  const double centre = e * (2 - e2 / 4) * std::sin(m) + 5.0 / 4 * e2 * std::sin(2 * m) +
                        13.0 / 12 * e2 * e * std::sin(3 * m);
  const double radius = 1.0000002 * (1 - e2) / (1 + e * std::cos(m + centre));

  // Greenwich mean sidereal time (hours) at the moment, and the hour angle of the Sun there.
  const double j0 = std::floor(jd + 0.5);
  const double day_fraction = jd + 0.5 - j0;
  const double t0 = (j0 - 0.5 - 2415020.0) / 36525;
  const double theta =
      ReduceAngle(6.6460656 + 2400.051262 * t0 + 0.00002581 * t0 * t0 + 24 * 1.002737908 * day_fraction, 24);
  const double hour_angle = ReduceAngle(180 - alpha + 15 * theta, 360);

  BodyPosition p;
  p.right_ascension = alpha * kRadiansPerDegree;
  p.declination = delta;
  p.ecliptic_latitude = 0;
  p.ecliptic_longitude = lambda_rad;
  p.distance = radius;
  p.sub_latitude = delta;
  p.sub_longitude = 180 - hour_angle;  // hour_angle in [0, 360) keeps this in (−180, +180]
  return p;
}

}  // namespace orbiscape
