// Equirectangular (plate carrée): latitude and longitude are the plane's coordinates.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class Equirectangular {
 public:
  static constexpr double kExtent = 1.0;  // the poles lie at B = +-1

  explicit Equirectangular(const ProjectionView& v)
      : frame_{WindowScale(v, kExtent), ClampCenterRow(v.center_latitude / 90.0, kExtent, v.zoom),
               CenterLongitudeOffset(v)} {}

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    latitude_ = 90.0 * b;
    return std::fabs(b) <= 1.0;
  }

  bool Inverse(double x, double* latitude, double* longitude) const {
    *latitude = latitude_;
    *longitude = 90.0 * x;
    return true;
  }

 private:
  ProjectionFrame frame_;
  double latitude_ = 0;
};

}  // namespace

const ProjectionEntry kEquirectangularEntry{1, "equirectangular", "Equirectangular", &Project<Equirectangular>};

}  // namespace orbiscape::projection
