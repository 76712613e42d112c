// The globe's fast row path (the run of columns on the disc, the vector arc sines and arc
// tangents, the packing of the estimates) gives bit for bit the coordinates and markers of
// the scalar orthographic inverse and packing; and the batch packings equal their one-point
// forms, whatever the group sizes and the values that do not settle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "renderer/map_coordinate.h"
#include "renderer/projection.h"

namespace orbiscape {
namespace {

constexpr int kGlobe = 13;

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

// The reference: the orthographic inverse of pixel (c, r) written out one pixel at a time,
// with the library's asin and atan2 and the scalar packing. The window is 2 units over the
// picture's height at zoom 1, (c, r) lies at x = s (c - W/2) scale, y = s (H/2 - r) scale
// (s = -1 when inverted), and the point on the unit sphere is turned by the centre latitude
// and longitude (Snyder, "Map Projections: A Working Manual", USGS Professional Paper 1395,
// 1987, eqs. 20-14 and 20-15).
bool ReferencePixel(const ProjectionView& v, int c, int r, MapCoordinate* out) {
  const double scale = 2.0 / (v.height * v.zoom);
  const double sign = v.invert ? -1.0 : 1.0;
  const double x = (static_cast<double>(c) - v.width / 2.0) * (sign * scale);
  const double y = 0.0 + sign * (-(static_cast<double>(r) - v.height / 2.0) * scale);
  if (!(std::fabs(y) <= 1.0)) return false;
  const double rho2 = x * x + y * y;
  if (!(rho2 <= 1.0)) return false;
  const double phi0 = v.center_latitude * 0.0174532925199433, lambda0 = v.center_longitude * 0.0174532925199433;
  const double sin_phi0 = std::sin(phi0), cos_phi0 = std::cos(phi0);
  const double sin_lambda0 = std::sin(lambda0), cos_lambda0 = std::cos(lambda0);
  const double z = std::sqrt(1 - rho2);
  const double sin_phi = y * cos_phi0 + z * sin_phi0;
  const double j = z * cos_phi0 - y * sin_phi0;
  const double k = j * cos_lambda0 - x * sin_lambda0;
  const double n = x * cos_lambda0 + j * sin_lambda0;
  const double latitude = std::asin(std::fmax(-1.0, std::fmin(1.0, sin_phi))) * 57.2957795130823;
  const double longitude = std::atan2(n, k) * 57.2957795130823;
  *out = PackShiftedLongitude(latitude, longitude + 180.0);
  return true;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

struct GlobeCase {
  const char* name;
  ProjectionView view;
};

const GlobeCase kGlobeCases[] = {
    // Even sizes: a row through the centre meets the rim exactly at x = +-1, the top row at
    // y = 1 has the one pixel x = 0 on it.
    {"CentreEvenSize", {100, 60, 0, 0, 1, false}},
    {"NorthPole", {643, 359, 90, 0, 1, false}},
    {"SouthPoleInverted", {517, 301, -90, 45, 1, true}},
    {"HalfZoom", {643, 359, 51.48, -0.0015, 0.5, false}},
    {"ZoomedRowsWhollyOnTheDisc", {643, 359, -33.9, 151.2, 3, true}},
    {"Antimeridian", {401, 397, 10, 179.9999, 1.7, false}},
    {"InvertedNearPole", {331, 203, 89.99, -179.999, 0.8, true}},
    {"OneColumn", {1, 57, 20, 30, 1, false}},
    {"TallAndNarrow", {9, 400, -45, -90, 2.5, false}},
    {"HighDefinition", {1921, 1081, 23.4, 12.5, 1, false}},
};

void PrintTo(const GlobeCase& c, std::ostream* os) { *os << c.name; }

class GlobeEstimate : public ::testing::TestWithParam<GlobeCase> {};

TEST_P(GlobeEstimate, WholePictureEqualsTheScalarInverse) {
  const ProjectionView& view = GetParam().view;
  const int width = static_cast<int>(view.width), height = static_cast<int>(view.height);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0x00123456u);
  std::vector<MapCoordinate> coordinates(pixels.size(), 0xDEADBEEFu);
  ProjectPixels(kGlobe, view, PixelRange{0, 1, height, 0, width},
                ProjectionTarget{reinterpret_cast<std::uint8_t*>(pixels.data()), 4 * width, coordinates.data(), width,
                                 0});
  int differing = 0, on_disc = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      MapCoordinate expected = 0xDEADBEEFu;
      const bool found = ReferencePixel(view, c, r, &expected);
      on_disc += found;
      const std::size_t at = static_cast<std::size_t>(r) * width + c;
      const std::uint32_t expected_pixel = found ? 0xFF123456u : 0x00123456u;
      if ((pixels[at] != expected_pixel || coordinates[at] != expected) && ++differing <= 5)
        ADD_FAILURE() << "pixel (" << c << ", " << r << "): marker " << (pixels[at] >> 24) << " coordinate "
                      << coordinates[at] << ", expected " << found << " " << expected;
      // One pixel alone (a row of one column) every so often.
      if ((r * width + c) % 97 == 0) {
        MapCoordinate single = 0;
        const bool located = LocatePixel(kGlobe, view, c, r, &single);
        if ((located != found || (found && single != expected)) && ++differing <= 5)
          ADD_FAILURE() << "LocatePixel (" << c << ", " << r << ")";
      }
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(on_disc, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, GlobeEstimate, ::testing::ValuesIn(kGlobeCases),
                         [](const ::testing::TestParamInfo<GlobeCase>& info) { return info.param.name; });

// Points for the batch packings: random ones, the half-way points where a rounding turns
// (which do not settle), values beyond the estimate's range and, for the estimate alone,
// latitudes and longitudes that are not numbers, alone and in whole groups of eight.
std::vector<std::pair<double, double>> PackingPoints(bool with_nan) {
  std::mt19937_64 rng(4242);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::pair<double, double>> points;  // latitude, shifted longitude
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 4000; ++i) {
    switch (i % 10) {
      case 3: {
        const int k = static_cast<int>(uniform(rng) * 65535);
        points.push_back({90.0 - (k + 0.5) * 180.0 / 65535.0, 360.0 * uniform(rng)});
        break;
      }
      case 5: {
        const int k = static_cast<int>(uniform(rng) * 65535);
        points.push_back({-90 + 180 * uniform(rng), (k + 0.5) * 360.0 / 65535.0 - 360.0});
        break;
      }
      case 7:
        points.push_back({-90 + 180 * uniform(rng), uniform(rng) < 0.5 ? 5e6 : 720.0});
        break;
      case 9:
        if (with_nan) {
          if (uniform(rng) < 0.5)
            points.push_back({nan, 100.0});
          else
            points.push_back({10.0, nan});
          break;
        }
        [[fallthrough]];
      default:
        points.push_back({-90 + 180 * uniform(rng), -720 + 1800 * uniform(rng)});
    }
    if (with_nan && i % 500 == 0)
      for (int l = 0; l < 8 + i % 3; ++l) points.push_back({nan, nan});
  }
  return points;
}

// Row lengths around the group sizes of four and eight.
const int kRowLengths[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 100};

TEST(GlobePacking, BatchEstimateEqualsPackByEstimate) {
  const auto points = PackingPoints(true);
  int differing = 0, unsettled = 0;
  for (int length : kRowLengths)
    for (std::size_t start = 0; start + length <= points.size(); start += length) {
      std::vector<double> latitudes(length), longitudes(length);
      for (int k = 0; k < length; ++k) std::tie(latitudes[k], longitudes[k]) = points[start + k];
      std::vector<MapCoordinate> out(length, 0);
      std::vector<std::uint8_t> settled(length, 7);
      PackMapCoordinatesByEstimate(latitudes.data(), longitudes.data(), length, out.data(), settled.data());
      for (int k = 0; k < length; ++k) {
        MapCoordinate expected = 0;
        const bool decisive = PackByEstimate(latitudes[k], longitudes[k], &expected);
        unsettled += !decisive;
        if ((settled[k] != decisive || (decisive && out[k] != expected)) && ++differing <= 5)
          ADD_FAILURE() << "length " << length << " latitude " << latitudes[k] << " shifted longitude "
                        << longitudes[k];
      }
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(unsettled, 1000);  // the turning points, the far values and the NaNs
}

TEST(GlobePacking, BatchPackingEqualsPackShiftedLongitude) {
  const auto points = PackingPoints(false);
  int differing = 0;
  for (int length : kRowLengths)
    for (std::size_t start = 0; start + length <= points.size(); start += length) {
      std::vector<double> latitudes(length), longitudes(length);
      for (int k = 0; k < length; ++k) std::tie(latitudes[k], longitudes[k]) = points[start + k];
      std::vector<MapCoordinate> out(length, 0);
      PackMapCoordinates(latitudes.data(), longitudes.data(), length, out.data());
      for (int k = 0; k < length; ++k)
        if (out[k] != PackShiftedLongitude(latitudes[k], longitudes[k]) && ++differing <= 5)
          ADD_FAILURE() << "length " << length << " latitude " << latitudes[k] << " shifted longitude "
                        << longitudes[k];
    }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace orbiscape
