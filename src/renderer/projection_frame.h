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

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The row projector of a projection type P (see the top of this file).
template <class P>
class RowProjectorOf final : public RowProjector {
 public:
  RowProjectorOf(const ProjectionView& view, int column_begin, int column_end)
      : projection_(view),
        frame_(projection_.frame()),
        sign_(view.invert ? -1.0 : 1.0),
        half_height_(view.height / 2.0),
        columns_(column_end > column_begin ? column_end - column_begin : 0),
        xs_(columns_) {
    const double half_width = view.width / 2.0, x_step = sign_ * frame_.scale;
    for (int k = 0; k < columns_; ++k) xs_[k] = (static_cast<double>(column_begin + k) - half_width) * x_step;
    if constexpr (kCylindrical) {
      // A cylinder's longitudes depend on the column alone, and so does the longitude half
      // of every packed coordinate; each row adds its latitude half.
      longitude_halves_.resize(columns_);
      for (int k = 0; k < columns_; ++k) {
        double latitude, longitude;
        projection_.Inverse(xs_[k], &latitude, &longitude);
        longitude_halves_[k] = PackShiftedLongitude(0.0, longitude + frame_.lon_offset) & 0xFFFF0000u;
      }
    } else {
      latitudes_.resize(columns_);
      longitudes_.resize(columns_);
      packed_.resize(columns_);
      found_.resize(columns_);
      settled_.resize(columns_);
    }
  }

  const MapCoordinate* ColumnHalves() const override {
    if constexpr (kCylindrical) return longitude_halves_.data();
    return nullptr;
  }

  bool ProjectRow(int row, MapCoordinate* coordinates, std::uint8_t* pixels) override {
    const double y = -(static_cast<double>(row) - half_height_) * frame_.scale;
    if (!projection_.BeginRow(frame_.y0 + sign_ * y)) return false;
    if constexpr (kCylindrical) {
      double latitude, longitude;
      projection_.Inverse(0.0, &latitude, &longitude);
      const MapCoordinate latitude_half = PackShiftedLongitude(latitude, 0.0) & 0xFFFFu;
      static_assert(std::endian::native == std::endian::little, "the marker is the pixel's top byte");
      const int n = columns_;
      int k = 0;
#if defined(__SSE2__)
      const __m128i row_half = _mm_set1_epi32(static_cast<int>(latitude_half));
      const __m128i marker = _mm_set1_epi32(static_cast<int>(0xFF000000u));
      for (; k + 4 <= n; k += 4) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(longitude_halves_.data() + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coordinates + k), _mm_or_si128(halves, row_half));
        __m128i* const marks = reinterpret_cast<__m128i*>(pixels + 4 * k);
        _mm_storeu_si128(marks, _mm_or_si128(_mm_loadu_si128(marks), marker));
      }
#endif
      for (; k < n; ++k) {
        coordinates[k] = longitude_halves_[k] | latitude_half;
        Mark(pixels, k);
      }
      return n > 0;
    } else if constexpr (kEstimates) {
      // The estimate is packed where it settles every rounding (and so packs as the exact
      // inverse would), the exact inverse taken elsewhere.
      projection_.InverseRowEstimate(xs_.data(), columns_, latitudes_.data(), longitudes_.data(), found_.data());
      // Only the stretch from the first to the last pixel found is packed (found is 0 or 1).
      const auto* first = static_cast<const std::uint8_t*>(std::memchr(found_.data(), 1, columns_));
      if (first == nullptr) return false;
      const int begin = static_cast<int>(first - found_.data());
      const int end = static_cast<int>(static_cast<const std::uint8_t*>(memrchr(found_.data(), 1, columns_)) -
                                       found_.data()) + 1;
      double* const longitudes = longitudes_.data();
      for (int k = begin; k < end; ++k) longitudes[k] += frame_.lon_offset;
      PackMapCoordinatesByEstimate(latitudes_.data() + begin, longitudes + begin, end - begin, packed_.data() + begin,
                                   settled_.data() + begin);
      // Settled pixels without a branch, four at a time where SSE2 is there; the few others
      // are done exactly after.
      const std::uint8_t* __restrict found = found_.data();
      const std::uint8_t* __restrict settled = settled_.data();
      const MapCoordinate* __restrict packed = packed_.data();
      MapCoordinate* __restrict out = coordinates;
      std::uint8_t* __restrict marks = pixels;
      int k = begin;
#if defined(__SSE2__)
      const __m128i zero = _mm_setzero_si128(), marker = _mm_set1_epi32(static_cast<int>(0xFF000000u));
      for (; k + 4 <= end; k += 4) {
        std::uint32_t f, t;
        std::memcpy(&f, found + k, 4);
        std::memcpy(&t, settled + k, 4);
        // 0 or 1 per pixel, widened to a lane each; 0 - 1 is the all-ones mask.
        const __m128i one = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(f & t)), zero), zero);
        const __m128i take = _mm_sub_epi32(zero, one);
        __m128i* const o = reinterpret_cast<__m128i*>(out + k);
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + k));
        _mm_storeu_si128(o, _mm_or_si128(_mm_and_si128(p, take), _mm_andnot_si128(take, _mm_loadu_si128(o))));
        __m128i* const m = reinterpret_cast<__m128i*>(marks + 4 * k);
        _mm_storeu_si128(m, _mm_or_si128(_mm_loadu_si128(m), _mm_and_si128(take, marker)));
      }
#endif
      for (; k < end; ++k) {
        const std::uint32_t take = 0u - static_cast<std::uint32_t>(found[k] & settled[k]);
        out[k] = (packed[k] & take) | (out[k] & ~take);
        std::uint32_t pixel;
        std::memcpy(&pixel, marks + 4 * k, 4);
        pixel |= take & 0xFF000000u;
        std::memcpy(marks + 4 * k, &pixel, 4);
      }
      // Found but not settled: eight columns are looked at together, as they are seldom.
      for (k = begin; k < end;) {
        if (k + 8 <= end) {
          std::uint64_t f, t;
          std::memcpy(&f, found + k, 8);
          std::memcpy(&t, settled + k, 8);
          if ((f & ~t) == 0) {
            k += 8;
            continue;
          }
        }
        const int stop = std::min(end, k + 8);
        for (; k < stop; ++k) {
          if (!found[k] || settled[k]) continue;
          double latitude, longitude;
          if (!projection_.Inverse(xs_[k], &latitude, &longitude)) continue;
          coordinates[k] = PackShiftedLongitude(latitude, longitude + frame_.lon_offset);
          Mark(pixels, k);
        }
      }
    } else {
      // The row is inverted first, then packed in one go, then marked.
      int found_count = 0;
      for (int k = 0; k < columns_; ++k) {
        double latitude, longitude;
        const bool on_map = projection_.Inverse(xs_[k], &latitude, &longitude);
        found_[k] = on_map;
        found_count += on_map;
        latitudes_[k] = on_map ? latitude : 0.0;
        longitudes_[k] = on_map ? longitude + frame_.lon_offset : 0.0;
      }
      if (found_count == 0) return false;
      PackMapCoordinates(latitudes_.data(), longitudes_.data(), columns_, packed_.data());
      for (int k = 0; k < columns_; ++k) {
        if (!found_[k]) continue;
        coordinates[k] = packed_[k];
        Mark(pixels, k);
      }
    }
    return false;
  }

 private:
  static constexpr bool kCylindrical = std::is_base_of_v<Cylindrical, P>;
  static constexpr bool kEstimates = requires(const P& p, const double* x, double* out, std::uint8_t* found) {
    p.InverseRowEstimate(x, 0, out, out, found);
  };

  static void Mark(std::uint8_t* pixels, int k) { pixels[4 * k + 3] = 0xFF; }

  P projection_;
  ProjectionFrame frame_;
  double sign_, half_height_;
  int columns_;
  std::vector<double> xs_, latitudes_, longitudes_;
  std::vector<MapCoordinate> longitude_halves_, packed_;
  std::vector<std::uint8_t> found_, settled_;
};

// The factory of every projection's table entry.
template <class P>
std::unique_ptr<RowProjector> Project(const ProjectionView& view, int column_begin, int column_end) {
  return std::make_unique<RowProjectorOf<P>>(view, column_begin, column_end);
}

}  // namespace orbiscape::projection
