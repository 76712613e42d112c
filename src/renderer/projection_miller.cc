// Miller cylindrical: Mercator's spacing of the parallels, latitudes scaled by 0.8.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class Miller : public Cylindrical {
 public:
  // 1.25 ln tan(pi/4 + 0.4 * 90 deg) = 2.3034 at the poles, times 2/pi.
  static constexpr double kExtent = 1.45;

  explicit Miller(const ProjectionView& v)
      : Cylindrical({WindowScale(v, kExtent), ClampCenterRow(Forward(v.center_latitude), kExtent, v.zoom),
                    CenterLongitudeOffset(v)}) {}

  static double Forward(double latitude) {
    return kTwoOverPi * 1.25 * std::log(std::tan(kPi / 4 + latitude * kRadiansPerDegree / 2.5));
  }

  bool BeginRow(double b) {
    latitude_ = 2.5 * (std::atan(std::exp(b * kHalfPi / 1.25)) - kPi / 4) * kDegreesPerRadian;
    return std::fabs(b) <= kExtent;
  }
};

}  // namespace

const ProjectionEntry kMillerEntry{3, "miller", "Miller", &Project<Miller>};

}  // namespace orbiscape::projection
