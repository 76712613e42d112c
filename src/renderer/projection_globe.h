// Globe: the orthographic view of the hemisphere around the centre point. The point on the
// unit sphere under (x, y) is rotated by the centre latitude and longitude into the Earth's
// frame; its longitude is absolute, so no centre offset is added afterwards.
#pragma once

#include <cmath>
#include <cstdint>

#include "renderer/projection_frame.h"

namespace orbiscape::projection {

// The row estimate's vector paths, each taken only where the processor has it.
inline constexpr int kScalarGlobePath = 0, kAvx2GlobePath = 1, kAvx512GlobePath = 2,
                     kBestGlobePath = kAvx512GlobePath;

class Globe {
 public:
  explicit Globe(const ProjectionView& v) : frame_{WindowScale(v, 1.0), 0.0, 180.0} {
    const double phi0 = v.center_latitude * kRadiansPerDegree;
    const double lambda0 = v.center_longitude * kRadiansPerDegree;
    sin_phi0_ = std::sin(phi0);
    cos_phi0_ = std::cos(phi0);
    sin_lambda0_ = std::sin(lambda0);
    cos_lambda0_ = std::cos(lambda0);
  }

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    y_ = b;
    return std::fabs(b) <= 1.0;
  }

  // Inverse for a row, the arc sine and arc tangent estimated where the processor allows.
  // The row's x values are monotonic (evenly spaced, as the frame makes them), so its
  // pixels on the disc are one run of columns, found by bisection with Inverse's own test.
  // Nothing is computed off it (nor are the latitudes and longitudes there written).
  void InverseRowEstimate(const double* x, int n, double* latitude, double* longitude, std::uint8_t* found) const {
    InverseRowEstimateBy(kBestGlobePath, x, n, latitude, longitude, found);
  }

  // The same with the vector lanes of `path` (where the processor has them): the scalar
  // path, AVX2 or AVX-512.
  void InverseRowEstimateBy(int path, const double* x, int n, double* latitude, double* longitude,
                            std::uint8_t* found) const;

  bool Inverse(double x, double* latitude, double* longitude) const {
    const double rho2 = x * x + y_ * y_;
    if (!(rho2 <= 1.0)) return false;
    const double z = std::sqrt(1 - rho2);
    const double sin_phi = y_ * cos_phi0_ + z * sin_phi0_;
    const double j = z * cos_phi0_ - y_ * sin_phi0_;
    const double k = j * cos_lambda0_ - x * sin_lambda0_;
    const double n = x * cos_lambda0_ + j * sin_lambda0_;
    *latitude = std::asin(std::fmax(-1.0, std::fmin(1.0, sin_phi))) * kDegreesPerRadian;
    *longitude = std::atan2(n, k) * kDegreesPerRadian;
    return true;
  }

 private:
  struct Columns {
    int begin, end;
  };

  bool OnDisc(double x) const { return x * x + y_ * y_ <= 1.0; }

  // The columns [begin, end) of monotonic x[0 .. n) that pass OnDisc: those nearest x = 0,
  // since the test's rounded x * x grows with |x|.
  Columns DiscColumns(const double* x, int n) const;

  ProjectionFrame frame_;
  double sin_phi0_ = 0, cos_phi0_ = 1, sin_lambda0_ = 0, cos_lambda0_ = 1;
  double y_ = 0;
};

}  // namespace orbiscape::projection
