// MapCoordinate: the renderer's packed per-pixel map position. Bits 31-16 hold the
// longitude fraction xf = ((longitude + 180) mod 360) / 360 and bits 15-0 the latitude
// fraction yf = (90 - latitude) / 180, each as floor(f * 65535 + 0.5).
#pragma once

#include <cmath>
#include <cstdint>

namespace orbiscape {

using MapCoordinate = std::uint32_t;

inline constexpr double kMapCoordinateSteps = 65535.0;

// floor(x) for |x| < 2^63 without a library call.
inline double FastFloor(double x) {
  const double t = static_cast<double>(static_cast<std::int64_t>(x));
  return t > x ? t - 1.0 : t;
}

// Reduces x into [0, m) as x - floor(x / m) * m.
inline double ReduceModulo(double x, double m) { return x - FastFloor(x / m) * m; }

// Packs already reduced fractions (both in [0, 1]).
inline MapCoordinate PackMapFractions(double xf, double yf) {
  // Both fractions are at least 0, so the conversion truncates as floor would.
  const auto xs = static_cast<std::uint32_t>(xf * kMapCoordinateSteps + 0.5);
  const auto ys = static_cast<std::uint32_t>(yf * kMapCoordinateSteps + 0.5);
  return (xs << 16) | ys;
}

// Division-free forms of the packing's steps with the same results. A product with a
// rounded reciprocal differs from the rounded quotient by a few units in the last place, at
// most about 1e-11 for the magnitudes let through here; where the estimate lies farther than
// kPackSafeDistance from the next integer its integer part is the quotient's, elsewhere the
// division is done as written.
inline constexpr double kPackSafeDistance = 1e-7;

// ReduceModulo(x, 360).
inline double ReduceModulo360(double x) {
  if (x > -1e6 && x < 1e6) {
    const double q = x * (1.0 / 360.0);
    const double f = FastFloor(q);
    if (q - f > kPackSafeDistance && q - f < 1.0 - kPackSafeDistance) return x - f * 360.0;
  }
  return ReduceModulo(x, 360.0);
}

// floor((a / d) * 65535 + 0.5) for a in [0, d]; `steps_per_d` is 65535 / d.
inline std::uint32_t QuantiseFraction(double a, double d, double steps_per_d) {
  if (a >= 0.0 && a <= d) {
    const double t = a * steps_per_d + 0.5;
    const double f = FastFloor(t);
    if (t - f > kPackSafeDistance && t - f < 1.0 - kPackSafeDistance) return static_cast<std::uint32_t>(f);
  }
  return static_cast<std::uint32_t>((a / d) * kMapCoordinateSteps + 0.5);
}

// `shifted_longitude` is the longitude plus 180, in degrees, not yet reduced. The same value
// as PackMapFractions(ReduceModulo(shifted_longitude, 360) / 360, (90 - latitude) / 180).
inline MapCoordinate PackShiftedLongitude(double latitude, double shifted_longitude) {
  const std::uint32_t xs = QuantiseFraction(ReduceModulo360(shifted_longitude), 360.0, kMapCoordinateSteps / 360.0);
  const std::uint32_t ys = QuantiseFraction(90.0 - latitude, 180.0, kMapCoordinateSteps / 180.0);
  return (xs << 16) | ys;
}

// Packs a point given in degrees; the longitude may be any value.
inline MapCoordinate MakeMapCoordinate(double latitude, double longitude) {
  return PackShiftedLongitude(latitude, longitude + 180.0);
}

// The packing by the estimates alone: true and *out set when every estimate is decisive.
// Then PackShiftedLongitude of any point within 1e-12 degrees of (latitude,
// shifted_longitude) gives the same value: each quantity that is rounded lies farther than
// kPackSafeDistance (1e-7) from its next integer, and moves by less than 1e-9 with the point
// (at most 364 steps per degree) and the rounding of the packing's own steps.
inline bool PackByEstimate(double latitude, double shifted_longitude, MapCoordinate* out) {
  const double x = shifted_longitude;
  if (!(x > -1e6 && x < 1e6)) return false;
  const double q = x * (1.0 / 360.0);
  const double whole = FastFloor(q);
  if (!(q - whole > kPackSafeDistance && q - whole < 1.0 - kPackSafeDistance)) return false;
  const double reduced = x - whole * 360.0;
  const double a = 90.0 - latitude;
  if (!(reduced >= 0.0 && reduced <= 360.0 && a >= 0.0 && a <= 180.0)) return false;
  const double tx = reduced * (kMapCoordinateSteps / 360.0) + 0.5, ty = a * (kMapCoordinateSteps / 180.0) + 0.5;
  const double fx = FastFloor(tx), fy = FastFloor(ty);
  if (!(tx - fx > kPackSafeDistance && tx - fx < 1.0 - kPackSafeDistance)) return false;
  if (!(ty - fy > kPackSafeDistance && ty - fy < 1.0 - kPackSafeDistance)) return false;
  *out = (static_cast<std::uint32_t>(fx) << 16) | static_cast<std::uint32_t>(fy);
  return true;
}

// PackByEstimate for n points at once (eight or four at a time where the processor has
// AVX-512 or AVX2 and FMA): settled[k] is 1 where out[k] was set, 0 elsewhere. A latitude
// that is not a number never settles; a row whose unused points are marked so is passed
// over at little cost.
void PackMapCoordinatesByEstimate(const double* latitudes, const double* shifted_longitudes, int n,
                                  MapCoordinate* out, std::uint8_t* settled);

// PackShiftedLongitude for n points at once (eight or four at a time where the processor has
// AVX-512 or AVX2 and FMA), with the same results.
void PackMapCoordinates(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out);

inline double MapXFraction(MapCoordinate c) { return static_cast<double>(c >> 16) / kMapCoordinateSteps; }
inline double MapYFraction(MapCoordinate c) { return static_cast<double>(c & 0xFFFFu) / kMapCoordinateSteps; }
// The decoded point in degrees: longitude in [-180, 180], latitude in [-90, 90].
inline double MapLongitude(MapCoordinate c) { return MapXFraction(c) * 360.0 - 180.0; }
inline double MapLatitude(MapCoordinate c) { return 90.0 - MapYFraction(c) * 180.0; }

}  // namespace orbiscape
