// Mercator: conformal cylinder; the window never reaches the poles, so every pixel is on
// the map and the centre row is never clamped.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class Mercator : public Cylindrical {
 public:
  static constexpr double kExtent = 1.5;

  explicit Mercator(const ProjectionView& v)
      : Cylindrical({WindowScale(v, kExtent), Forward(OffPole(v.center_latitude)), CenterLongitudeOffset(v)}) {}

  static double Forward(double latitude) {
    return kTwoOverPi * std::log(std::tan(kPi / 4 + latitude * kRadiansPerDegree / 2));
  }

  bool BeginRow(double b) {
    latitude_ = (2 * std::atan(std::exp(b * kHalfPi)) - kHalfPi) * kDegreesPerRadian;
    return true;
  }
};

}  // namespace

const ProjectionEntry kMercatorEntry{4, "mercator", "Mercator", &Project<Mercator>};

}  // namespace orbiscape::projection
