// Van der Grinten (I): the whole world in a disc of radius 2 plane units. The inverse is
// the closed form of the cubic (J. P. Snyder, "Map Projections: A Working Manual", USGS
// Professional Paper 1395, 1987, eqs. 29-6 to 29-17), on X = x/2 and Y = B/2.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class VanDerGrinten {
 public:
  static constexpr double kExtent = 1.0;  // the window's half-height at zoom 1

  // The scroll limit: the disc's top edge may come down to the window's top edge; at zoom
  // 0.5 the whole disc is shown and the centre row stays on the equator.
  explicit VanDerGrinten(const ProjectionView& v)
      : frame_{WindowScale(v, kExtent), Clamp(Forward(OffPole(v.center_latitude)), v.zoom),
               CenterLongitudeOffset(v)} {}

  static double Clamp(double y0, double zoom) {
    const double limit = std::fmax(0.0, 2.0 - 1.0 / zoom);
    return std::fabs(y0) > limit ? std::copysign(limit, y0) : y0;
  }

  static double Forward(double latitude) {
    const double phi = latitude * kRadiansPerDegree;
    if (std::fabs(phi) <= 0.000001) return 0.0;
    const double theta = std::asin(std::fabs(2 * phi / kPi));
    return std::copysign(2 * std::tan(theta / 2), phi);
  }

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    b_ = b;
    y_ = b / 2;
    y2_ = y_ * y_;
    return true;
  }

  // Every pixel is written; outside the disc the clamped cosine argument yields some point.
  bool Inverse(double x, double* latitude, double* longitude) const {
    const double xx = x / 2;
    const double x2 = xx * xx;
    const double r2 = x2 + y2_;
    double phi = 0.0;
    if (b_ != 0.0) {
      const double c1 = -std::fabs(y_) * (1 + r2);
      const double c2 = c1 - 2 * y2_ + x2;
      const double c3 = -2 * c1 + 1 + 2 * y2_ + r2 * r2;
      const double d = y2_ / c3 + (2 * c2 * c2 * c2 / (c3 * c3 * c3) - 9 * c1 * c2 / (c3 * c3)) / 27;
      const double a1 = (c1 - c2 * c2 / (3 * c3)) / c3;
      const double m1 = 2 * std::sqrt(-a1 / 3);
      const double arg = std::fmax(-1.0, std::fmin(1.0, 3 * d / (a1 * m1)));
      const double theta1 = std::acos(arg);
      phi = kPi * (-m1 * std::cos(theta1 / 3 + kPi / 3) - c2 / (3 * c3));
      if (b_ < 0) phi = -phi;
    }
    double lambda = 0.0;
    if (std::fabs(xx) >= 0.000001)
      lambda = kPi * (r2 - 1 + std::sqrt(1 + 2 * (x2 - y2_) + r2 * r2)) / (2 * xx);
    *latitude = std::fmax(-90.0, std::fmin(90.0, phi * kDegreesPerRadian));
    *longitude = lambda * kDegreesPerRadian;
    return std::isfinite(*latitude) && std::isfinite(*longitude);
  }

 private:
  ProjectionFrame frame_;
  double b_ = 0, y_ = 0, y2_ = 0;
};

}  // namespace

const ProjectionEntry kVanDerGrintenEntry{2, "vandergrinten", "Van Der Grinten", &Project<VanDerGrinten>};

}  // namespace orbiscape::projection
