// Robinson: a pseudo-cylinder defined by a table of parallel lengths X and distances Y at
// 5 degree steps, interpolated by Stirling's second-order central differences.
#include <array>

#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

// Robinson's table (A. H. Robinson, 1974; as printed in J. P. Snyder, "Flattening the
// Earth", 1993, table 5.2), latitudes 0, 5, ..., 90, preceded by the entry for -5 so that
// the central differences at 0 have a left neighbour. X is multiplied by 0.9858 on use.
constexpr int kFirst = 1;  // the index of latitude 0
constexpr std::array<double, 20> kTableX = {
    0.9986, 1.0000, 0.9986, 0.9954, 0.9900, 0.9822, 0.9730, 0.9600, 0.9427, 0.9216,
    0.8962, 0.8679, 0.8350, 0.7986, 0.7597, 0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
constexpr std::array<double, 20> kTableY = {
    -0.0620, 0.0000, 0.0620, 0.1240, 0.1860, 0.2480, 0.3100, 0.3720, 0.4340, 0.4958,
    0.5571, 0.6176, 0.6769, 0.7346, 0.7903, 0.8435, 0.8936, 0.9394, 0.9761, 1.0000};
constexpr double kXFactor = 0.9858;

double X(int i) { return kTableX[i + kFirst] * kXFactor; }
double Y(int i) { return kTableY[i + kFirst]; }

struct Interpolation {
  int i;
  double u;
};

// Latitudes beyond the table's 90 degrees (refinement steps near the poles) are clamped.
Interpolation At(double abs_latitude) {
  const double t = std::fmin(abs_latitude, 90.0) / 5.0;
  int i = static_cast<int>(t - 0.000001);
  if (i < 0) i = 0;
  return {i, t - i};
}

template <double (*T)(int)>
double Stirling(Interpolation p) {
  const double prev = T(p.i - 1), here = T(p.i), next = T(p.i + 1);
  return here + p.u * (next - prev) / 2 + p.u * p.u * (next - 2 * here + prev) / 2;
}

class Robinson {
 public:
  static constexpr double kExtent = 1.0;

  explicit Robinson(const ProjectionView& v)
      : frame_{WindowScale(v, kExtent), ClampCenterRow(Forward(v.center_latitude), kExtent, v.zoom),
               CenterLongitudeOffset(v)} {}

  static double Forward(double latitude) {
    return std::copysign(Stirling<Y>(At(std::fabs(latitude))), latitude);
  }

  ProjectionFrame frame() const { return frame_; }

  // The whole inversion is per row: a first estimate from the quadratic of the
  // interpolation, then fixed-point refinement of Y(phi) = B.
  bool BeginRow(double b) {
    const double target = std::fabs(b);
    if (!(target <= 1.0)) return false;
    int i = static_cast<int>(std::fabs(90.0 * b) / 5.0 - 0.000001);
    if (i < 1) i = 1;
    double t;
    for (;;) {
      const double d = Y(i + 1) - Y(i - 1);
      const double e = (Y(i + 1) - 2 * Y(i) + Y(i - 1)) / d;
      t = 2 * (target - Y(i)) / d;
      t = t * (1 - e * t * (1 - 2 * e * t));
      if (t < 0 && i != 1) {
        --i;
        continue;
      }
      break;
    }
    double phi = std::copysign(5.0 * (i + t), b);
    Interpolation last = At(std::fabs(phi));
    for (int step = 0; step < 76; ++step) {
      last = At(std::fabs(phi));
      const double r = std::copysign(Stirling<Y>(last), b) - b;
      phi -= 90.0 * r;
      if (std::fabs(r) <= 0.00001) break;
    }
    latitude_ = std::fmax(-90.0, std::fmin(90.0, phi));
    parallel_ = Stirling<X>(last);
    return true;
  }

  bool Inverse(double x, double* latitude, double* longitude) const {
    const double lambda = x * kHalfPi / parallel_ * kDegreesPerRadian;
    *latitude = latitude_;
    *longitude = lambda;
    return lambda >= -180.0 && lambda <= 180.0;
  }

 private:
  ProjectionFrame frame_;
  double latitude_ = 0;
  double parallel_ = 1;
};

}  // namespace

const ProjectionEntry kRobinsonEntry{7, "robinson", "Robinson", &Project<Robinson>};

}  // namespace orbiscape::projection
