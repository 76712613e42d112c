// Hammer (Hammer-Aitoff): equal-area ellipse from the transverse Lambert azimuthal. The
// plane is the classical one scaled by 2/pi, so the poles lie at B = 2 sqrt(2)/pi.
//
// With B = (2/pi) Y and x = (2/pi) X the classical inverse z = sqrt(1 - X^2/16 - Y^2/4),
// lambda = 2 atan2(z X, 2 (2 z^2 - 1)), phi = asin(z Y) becomes the form below, with
// w = (2/pi) z = sqrt(a - q) / 2.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class Hammer {
 public:
  static constexpr double kExtent = 0.95;
  static constexpr double kSixteenOverPiSquared = 1.6211389382774046;
  static constexpr double kEightOverPiSquared = 0.8105694691387023;
  static constexpr double kPiSquaredOverFour = kPi * kPi / 4;
  static constexpr double kPoleY = 0.9003163161571061;  // 2 sqrt(2) / pi

  explicit Hammer(const ProjectionView& v)
      : frame_{WindowScale(v, kExtent), ClampCenterRow(Forward(v.center_latitude), kExtent, v.zoom),
               CenterLongitudeOffset(v)} {}

  static double Forward(double latitude) {
    const double phi = latitude * kRadiansPerDegree;
    return kPoleY * std::sin(phi) / std::sqrt(1 + std::cos(phi));
  }

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    a_ = kSixteenOverPiSquared - b * b;
    b_ = kEightOverPiSquared - b * b;
    row_ = b * kPiSquaredOverFour;
    return a_ >= 0;
  }

  bool Inverse(double x, double* latitude, double* longitude) const {
    const double q = x * x / 4;
    if (!(a_ - q >= 0)) return false;
    const double w = std::sqrt(a_ - q) / 2;
    const double lambda = 2 * std::atan2(w * x, b_ - q);
    *latitude = std::asin(std::fmin(1.0, std::fmax(-1.0, w * row_))) * kDegreesPerRadian;
    *longitude = lambda * kDegreesPerRadian;
    return std::fabs(lambda) <= kPi;
  }

 private:
  ProjectionFrame frame_;
  double a_ = 0, b_ = 0, row_ = 0;
};

}  // namespace

const ProjectionEntry kHammerEntry{9, "hammer", "Hammer", &Project<Hammer>};

}  // namespace orbiscape::projection
