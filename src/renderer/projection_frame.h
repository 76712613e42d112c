// The framing shared by every projection: the window on the projected plane, zoom,
// inversion and the longitude wrap. A projection type P supplies only its mathematics:
//
//   explicit P(const ProjectionView& view);   per-picture constants
//   ProjectionFrame frame() const;             scale, centre row and longitude offset
//   bool BeginRow(double b);                   per-row values; false: nothing of the row is on the map
//   bool Inverse(double x, double* latitude, double* longitude) const;
//
// and optionally, for the n pixels of a row at x[0 .. n), an estimate of the inverse within
// 1e-12 degrees of it, with `found` exactly as Inverse answers it:
//
//   void InverseRowEstimate(const double* x, int n, double* latitude, double* longitude,
//                           std::uint8_t* found) const;
//
// For a pixel (c, r) the frame gives x = s (c - W/2) scale and b = y0 + s (H/2 - r) scale,
// where s is -1 when the picture is inverted (turned by 180 degrees about its centre) and 1
// otherwise. The inverse answers the point in degrees; `lon_offset` is then added to its
// longitude (the centre longitude plus the 180 of the MapCoordinate shift, for most
// projections) before the wrap into [0, 360).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "renderer/map_coordinate.h"
#include "renderer/projection.h"

namespace orbiscape::projection {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = kPi / 2;
inline constexpr double kTwoOverPi = 0.6366197723675814;
inline constexpr double kDegreesPerRadian = 57.2957795130823;  // 180 / pi
inline constexpr double kRadiansPerDegree = 0.0174532925199433;  // pi / 180

struct ProjectionFrame {
  double scale;       // projected units per pixel, both axes
  double y0;          // projected vertical coordinate of the middle row
  double lon_offset;  // added to every inverse longitude before the wrap
};

// Window scale of the world maps: a vertical half-extent of `e` units over H/2 pixels.
inline double WindowScale(const ProjectionView& v, double e) { return 2.0 * e / (v.height * v.zoom); }

// The vertical scroll limit of the world maps: at zoom 1 the map does not scroll, at larger
// zooms only as far as its top and bottom edges allow.
inline double ClampCenterRow(double y0, double e, double zoom) {
  const double limit = zoom >= 1.0 ? e - e / zoom : 0.0;
  if (std::fabs(y0) > limit) return std::copysign(limit, y0);
  return y0;
}

// A centre exactly on a pole is moved just off it where the mathematics needs a direction.
inline double OffPole(double latitude) {
  if (latitude == 90.0) return 89.9999;
  if (latitude == -90.0) return -89.9999;
  return latitude;
}

// The usual longitude offset: the centre longitude plus the MapCoordinate shift.
inline double CenterLongitudeOffset(const ProjectionView& v) { return v.center_longitude + 180.0; }

// The common part of the cylindrical projections: a row lies on one parallel (its latitude
// set by BeginRow) and x is the longitude, a quarter turn per unit.
class Cylindrical {
 public:
  ProjectionFrame frame() const { return frame_; }

  bool Inverse(double x, double* latitude, double* longitude) const {
    *latitude = latitude_;
    *longitude = 90.0 * x;
    return true;
  }

 protected:
  explicit Cylindrical(const ProjectionFrame& frame) : frame_(frame) {}

  ProjectionFrame frame_;
  double latitude_ = 0;
};

template <class P>
void Project(const ProjectionView& view, const PixelRange& range, const ProjectionTarget& target) {
  P projection(view);
  const ProjectionFrame frame = projection.frame();
  const double sign = view.invert ? -1.0 : 1.0;
  const double half_width = view.width / 2.0;
  const double half_height = view.height / 2.0;
  const double x_step = sign * frame.scale;
  // Each row is inverted first, then packed in one go, then marked.
  const int columns = range.column_end > range.column_begin ? range.column_end - range.column_begin : 0;
  std::vector<double> xs(columns), latitudes(columns), longitudes(columns);
  std::vector<MapCoordinate> packed(columns);
  std::vector<std::uint8_t> found(columns), settled(columns);
  for (int row = range.first_row; row < range.row_end; row += range.row_step) {
    const double y = -(static_cast<double>(row) - half_height) * frame.scale;
    if (!projection.BeginRow(frame.y0 + sign * y)) continue;
    int found_count = 0;
    if constexpr (requires { projection.InverseRowEstimate(xs.data(), 0, latitudes.data(), longitudes.data(), found.data()); }) {
      // A projection whose inverse has a fast estimate: the estimate is packed where it
      // settles every rounding (and so packs as the exact inverse would), the exact inverse
      // taken elsewhere.
      for (int k = 0; k < columns; ++k) xs[k] = (static_cast<double>(range.column_begin + k) - half_width) * x_step;
      projection.InverseRowEstimate(xs.data(), columns, latitudes.data(), longitudes.data(), found.data());
      for (int k = 0; k < columns; ++k) longitudes[k] += frame.lon_offset;
      PackMapCoordinatesByEstimate(latitudes.data(), longitudes.data(), columns, packed.data(), settled.data());
      std::uint8_t* pixel = target.pixels + row * target.row_bytes;
      MapCoordinate* coordinate = target.coordinates + row * target.coordinates_per_row;
      for (int k = 0; k < columns; ++k) {
        if (!found[k]) continue;
        const int at = range.column_begin + k - target.first_column;
        if (!settled[k]) {
          double latitude, longitude;
          if (!projection.Inverse(xs[k], &latitude, &longitude)) continue;
          packed[k] = PackShiftedLongitude(latitude, longitude + frame.lon_offset);
        }
        coordinate[at] = packed[k];
        pixel[4 * at + 3] = 0xFF;
      }
      continue;
    }
    for (int k = 0; k < columns; ++k) {
      const double x = (static_cast<double>(range.column_begin + k) - half_width) * x_step;
      double latitude, longitude;
      const bool on_map = projection.Inverse(x, &latitude, &longitude);
      found[k] = on_map;
      found_count += on_map;
      latitudes[k] = on_map ? latitude : 0.0;
      longitudes[k] = on_map ? longitude + frame.lon_offset : 0.0;
    }
    if (found_count == 0) continue;
    PackMapCoordinates(latitudes.data(), longitudes.data(), columns, packed.data());
    std::uint8_t* pixel = target.pixels + row * target.row_bytes;
    MapCoordinate* coordinate = target.coordinates + row * target.coordinates_per_row;
    for (int k = 0; k < columns; ++k) {
      if (!found[k]) continue;
      const int at = range.column_begin + k - target.first_column;
      coordinate[at] = packed[k];
      pixel[4 * at + 3] = 0xFF;
    }
  }
}

}  // namespace orbiscape::projection
