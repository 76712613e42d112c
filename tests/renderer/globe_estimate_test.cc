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
#include "projection_support.h"
#include "renderer/projection.h"
#include "renderer/projection_globe.h"

namespace orbiscape {
namespace {

using testing_support::PixelRange;
using testing_support::ProjectionTarget;
using testing_support::ProjectPixels;

constexpr int kGlobe = 13;

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

// The reference: the orthographic inverse written out one point at a time with the
// library's asin and atan2 (Snyder, "Map Projections: A Working Manual", USGS Professional
// Paper 1395, 1987, eqs. 20-14 and 20-15): the point (x, y) of the unit disc, turned by the
// centre latitude and longitude; in degrees.
bool ReferencePoint(const ProjectionView& v, double x, double y, double* latitude, double* longitude) {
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
  *latitude = std::asin(std::fmax(-1.0, std::fmin(1.0, sin_phi))) * 57.2957795130823;
  *longitude = std::atan2(n, k) * 57.2957795130823;
  return true;
}

// Pixel (c, r) lies at x = s (c - W/2) scale, y = s (H/2 - r) scale, the window 2 units over
// the height at zoom 1 (s = -1 when inverted); its coordinate is the scalar packing's.
bool ReferencePixel(const ProjectionView& v, int c, int r, MapCoordinate* out) {
  const double scale = 2.0 / (v.height * v.zoom);
  const double sign = v.invert ? -1.0 : 1.0;
  const double x = (static_cast<double>(c) - v.width / 2.0) * (sign * scale);
  const double y = 0.0 + sign * (-(static_cast<double>(r) - v.height / 2.0) * scale);
  double latitude, longitude;
  if (!ReferencePoint(v, x, y, &latitude, &longitude)) return false;
  *out = PackShiftedLongitude(latitude, longitude + 180.0);
  return true;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

struct GlobeCase {
  const char* name;
  ProjectionView view;
  int column_begin = 0, column_end = -1;  // the columns projected; -1: to the right edge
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
    // A band of columns off the centre: its rows are not symmetric about x = 0.
    {"ColumnBand", {643, 359, 30, -60, 1.2, false}, 101, 560},
    {"ColumnBandInverted", {643, 359, -10, 100, 0.9, true}, 0, 300},
};

void PrintTo(const GlobeCase& c, std::ostream* os) { *os << c.name; }

class GlobeEstimate : public ::testing::TestWithParam<GlobeCase> {};

TEST_P(GlobeEstimate, WholePictureEqualsTheScalarInverse) {
  const ProjectionView& view = GetParam().view;
  const int width = static_cast<int>(view.width), height = static_cast<int>(view.height);
  const int column_begin = GetParam().column_begin;
  const int column_end = GetParam().column_end < 0 ? width : GetParam().column_end;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0x00123456u);
  std::vector<MapCoordinate> coordinates(pixels.size(), 0xDEADBEEFu);
  ProjectPixels(kGlobe, view, PixelRange{0, 1, height, column_begin, column_end},
                ProjectionTarget{reinterpret_cast<std::uint8_t*>(pixels.data()), 4 * width, coordinates.data(), width,
                                 0});
  int differing = 0, on_disc = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      MapCoordinate expected = 0xDEADBEEFu;
      const bool found = c >= column_begin && c < column_end && ReferencePixel(view, c, r, &expected);
      on_disc += found;
      const std::size_t at = static_cast<std::size_t>(r) * width + c;
      const std::uint32_t expected_pixel = found ? 0xFF123456u : 0x00123456u;
      if ((pixels[at] != expected_pixel || coordinates[at] != expected) && ++differing <= 5)
        ADD_FAILURE() << "pixel (" << c << ", " << r << "): marker " << (pixels[at] >> 24) << " coordinate "
                      << coordinates[at] << ", expected " << found << " " << expected;
      // One pixel alone (a row of one column) every so often.
      if ((r * width + c) % 97 == 0 && c >= column_begin && c < column_end) {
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

// The row estimate itself, by every path (scalar, AVX2, AVX-512; a path the
// processor lacks falls back to the next one down): `found` exactly the inverse's, the
// angles within 2e-13 degrees of the library's (the estimate promises 1.5e-13, its packing
// needs 1e-12), for rows across the whole disc, ascending and descending, over many centres.
TEST(GlobeEstimateRows, AnglesWithinTheBoundAndFoundExact) {
  const double centres[][2] = {{0, 0},          {90, 0},      {-90, 45},  {89.99, -179.999}, {51.48, -0.0015},
                               {-33.9, 151.2}, {0, 180},     {45, -90},  {-0.001, 0.001},   {23.4, 12.5}};
  constexpr int kColumns = 1003;
  std::vector<double> x(kColumns), latitude(kColumns), longitude(kColumns);
  std::vector<std::uint8_t> found(kColumns);
  for (int path : {projection::kScalarGlobePath, projection::kAvx2GlobePath, projection::kAvx512GlobePath}) {
    double worst_latitude = 0, worst_longitude = 0;
    int wrong_found = 0, on_disc = 0;
    for (const auto& centre : centres) {
      const ProjectionView view{400, 400, centre[0], centre[1], 1, false};
      for (int row = 0; row <= 400; ++row) {
        const double b = (row - 200) / 200.0;  // -1 .. 1, with 0 and both ends
        for (double direction : {1.0, -1.0}) {
          // Steps of 1/500 from beyond one rim to beyond the other, through x = 0 and +-1
          // (symmetric rows); and shifted by 0.3 of a step and cut short (lopsided rows).
          const bool lopsided = row % 2 == 1;
          const int columns = lopsided ? kColumns - 150 : kColumns;
          for (int k = 0; k < columns; ++k) x[k] = direction * ((k - 501) + (lopsided ? 0.3 : 0.0)) / 500.0;
          projection::Globe globe(view);
          if (!globe.BeginRow(b)) continue;
          globe.InverseRowEstimateBy(path, x.data(), columns, latitude.data(), longitude.data(), found.data());
          for (int k = 0; k < columns; ++k) {
            double lat, lon;
            const bool expected = ReferencePoint(view, x[k], b, &lat, &lon);
            wrong_found += found[k] != expected;
            if (!expected || !found[k]) continue;
            ++on_disc;
            worst_latitude = std::fmax(worst_latitude, std::fabs(latitude[k] - lat));
            worst_longitude = std::fmax(worst_longitude, std::fabs(longitude[k] - lon));
          }
        }
      }
    }
    EXPECT_EQ(wrong_found, 0) << "path " << path;
    EXPECT_GT(on_disc, 1000000) << "path " << path;
    EXPECT_LE(worst_latitude, 2e-13) << "path " << path;
    EXPECT_LE(worst_longitude, 2e-13) << "path " << path;
  }
}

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
