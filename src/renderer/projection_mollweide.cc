// Mollweide: equal-area ellipse; the auxiliary angle theta of a row follows from B alone.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class Mollweide {
 public:
  static constexpr double kExtent = 1.0;

  explicit Mollweide(const ProjectionView& v)
      : frame_{WindowScale(v, kExtent), ClampCenterRow(Forward(v.center_latitude), kExtent, v.zoom),
               CenterLongitudeOffset(v)} {}

  // y = sin(theta) with 2 theta + sin 2 theta = pi sin(latitude), solved by Newton's method
  // on a = 2 theta.
  static double Forward(double latitude) {
    const double phi = latitude * kRadiansPerDegree;
    const double target = kPi * std::sin(phi);
    double a = phi;
    for (int i = 0; i < 100; ++i) {
      const double step = (a + std::sin(a) - target) / (1 + std::cos(a));
      a -= step;
      if (!(std::fabs(step) >= 0.000001)) break;  // also ends on the poles' 0/0
    }
    if (!std::isfinite(a)) a = std::copysign(kPi, phi);
    return std::sin(a / 2);
  }

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    if (!(std::fabs(b) <= 1.0)) return false;
    const double theta = std::asin(b);
    latitude_ = std::asin((2 * theta + std::sin(2 * theta)) / kPi) * kDegreesPerRadian;
    parallel_ = std::cos(theta) * kTwoOverPi;
    return true;
  }

  bool Inverse(double x, double* latitude, double* longitude) const {
    const double lambda = x / parallel_;
    *latitude = latitude_;
    *longitude = lambda * kDegreesPerRadian;
    return std::fabs(lambda) <= kPi;
  }

 private:
  ProjectionFrame frame_;
  double latitude_ = 0;
  double parallel_ = 1;
};

}  // namespace

const ProjectionEntry kMollweideEntry{8, "mollweide", "Mollweide", &Project<Mollweide>};

}  // namespace orbiscape::projection
