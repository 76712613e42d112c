// Transverse Mercator on the sphere: Mercator wrapped around the central meridian; the
// centre latitude enters the inverse instead of shifting the window, and the window is
// scaled by the picture's width (3 plane units across at zoom 1).
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class TransverseMercator {
 public:
  explicit TransverseMercator(const ProjectionView& v)
      : frame_{3.0 / (v.width * v.zoom), 0.0, CenterLongitudeOffset(v)},
        center_(v.center_latitude * kRadiansPerDegree) {}

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    const double d = center_ + b * kHalfPi;
    sin_d_ = std::sin(d);
    cos_d_ = std::cos(d);
    return true;
  }

  // phi = asin(sin D / cosh X), lambda = atan2(sinh X, cos D) (J. P. Snyder, "Map
  // Projections: A Working Manual", 1987, eqs. 8-6 and 8-7 with D = phi0 + y).
  bool Inverse(double x, double* latitude, double* longitude) const {
    const double xx = x * kHalfPi;
    const double e = std::exp(xx);
    const double sinh_x = (e - 1 / e) / 2;
    const double s = sin_d_ / std::sqrt(sinh_x * sinh_x + 1);
    *latitude = std::asin(std::fmax(-1.0, std::fmin(1.0, s))) * kDegreesPerRadian;
    *longitude = std::atan2(sinh_x, cos_d_) * kDegreesPerRadian;
    return true;
  }

 private:
  ProjectionFrame frame_;
  double center_;
  double sin_d_ = 0, cos_d_ = 1;
};

}  // namespace

const ProjectionEntry kTransverseMercatorEntry{5, "transverse-mercator", "Transverse Mercator",
                                               &Project<TransverseMercator>};

}  // namespace orbiscape::projection
