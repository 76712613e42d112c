// Equirectangular (plate carrée): latitude and longitude are the plane's coordinates.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class Equirectangular : public Cylindrical {
 public:
  static constexpr double kExtent = 1.0;  // the poles lie at B = +-1

  explicit Equirectangular(const ProjectionView& v)
      : Cylindrical({WindowScale(v, kExtent), ClampCenterRow(v.center_latitude / 90.0, kExtent, v.zoom),
                    CenterLongitudeOffset(v)}) {}

  bool BeginRow(double b) {
    latitude_ = 90.0 * b;
    return std::fabs(b) <= 1.0;
  }
};

}  // namespace

const ProjectionEntry kEquirectangularEntry{1, "equirectangular", "Equirectangular", &Project<Equirectangular>};

}  // namespace orbiscape::projection
