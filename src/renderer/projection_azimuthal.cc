// Azimuthal equidistant around the centre point: the disc of radius Z H/2 pixels reaches
// the antipode at its rim.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class Azimuthal {
 public:
  explicit Azimuthal(const ProjectionView& v)
      : frame_{WindowScale(v, 1.0), 0.0, CenterLongitudeOffset(v)} {
    const double phi1 = OffPole(v.center_latitude) * kRadiansPerDegree;
    sin_phi1_ = std::sin(phi1);
    cos_phi1_ = std::cos(phi1);
    center_latitude_ = phi1 * kDegreesPerRadian;
    polar_ = std::fabs(std::fabs(phi1) - kHalfPi) <= 0.000001 ? (phi1 < 0 ? -1 : 1) : 0;
  }

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    y_ = b;
    return std::fabs(b) <= 1.0;
  }

  // J. P. Snyder, "Map Projections: A Working Manual", 1987, eqs. 20-14 and 20-15 with
  // c = pi rho.
  bool Inverse(double x, double* latitude, double* longitude) const {
    const double rho = std::sqrt(x * x + y_ * y_);
    if (!(rho <= 1.0)) return false;
    if (rho == 0.0) {  // the centre itself: the formulas divide by rho
      *latitude = center_latitude_;
      *longitude = 0.0;
      return true;
    }
    const double gamma = kPi * rho;
    const double sin_g = std::sin(gamma), cos_g = std::cos(gamma);
    const double sin_phi = std::fmax(-1.0, std::fmin(1.0, cos_g * sin_phi1_ + y_ * sin_g * cos_phi1_ / rho));
    double lambda;
    if (polar_ < 0)
      lambda = std::atan2(-x, y_);
    else if (polar_ > 0)
      lambda = std::atan2(x, -y_);
    else
      lambda = std::atan2(x * sin_g * cos_phi1_, rho * (cos_g - sin_phi1_ * sin_phi));
    *latitude = std::asin(sin_phi) * kDegreesPerRadian;
    *longitude = lambda * kDegreesPerRadian;
    return true;
  }

 private:
  ProjectionFrame frame_;
  double sin_phi1_ = 0, cos_phi1_ = 1, center_latitude_ = 0;
  int polar_ = 0;
  double y_ = 0;
};

}  // namespace

const ProjectionEntry kAzimuthalEntry{12, "azimuthal", "Azimuthal", &Project<Azimuthal>};

}  // namespace orbiscape::projection
