// Sinusoidal (Sanson-Flamsteed): equally spaced parallels, each at its true length.
#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

class Sinusoidal {
 public:
  static constexpr double kExtent = 1.0;

  explicit Sinusoidal(const ProjectionView& v)
      : frame_{WindowScale(v, kExtent), ClampCenterRow(v.center_latitude / 90.0, kExtent, v.zoom),
               CenterLongitudeOffset(v)} {}

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    const double phi = b * kHalfPi;
    latitude_ = phi * kDegreesPerRadian;
    parallel_ = std::cos(phi) * kTwoOverPi;
    return std::fabs(b) <= 1.0;
  }

  // The longitude must keep the sign of x: beyond +-180 the rows wrap into nonsense.
  bool Inverse(double x, double* latitude, double* longitude) const {
    const double lambda = x / parallel_ * kDegreesPerRadian;
    *latitude = latitude_;
    *longitude = lambda;
    return x >= 0 ? (lambda >= 0 && lambda <= 180.0) : (lambda <= 0 && lambda >= -180.0);
  }

 private:
  ProjectionFrame frame_;
  double latitude_ = 0;
  double parallel_ = 1;
};

}  // namespace

const ProjectionEntry kSinusoidalEntry{10, "sinusoidal", "Sinusoidal", &Project<Sinusoidal>};

}  // namespace orbiscape::projection
