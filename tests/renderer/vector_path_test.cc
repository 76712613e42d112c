// The fast paths give the reference results bit for bit: the AVX2 and AVX-512 row functions
// against the scalar ones over random rasters, coordinates, markers and Sun and Moon positions, and the
// division-free coordinate packing, one by one and in rows, against the divisions it
// replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "renderer/lighting.h"
#include "renderer/lighting_vector.h"
#include "renderer/map_coordinate.h"
#include "projection_support.h"
#include "renderer/projection.h"

namespace orbiscape {
namespace {

using testing_support::PixelRange;
using testing_support::ProjectionTarget;
using testing_support::ProjectPixels;

// The vector paths this processor runs.
std::vector<LightingPath> VectorPaths() {
  std::vector<LightingPath> paths;
  for (LightingPath p : {LightingPath::kAvx2, LightingPath::kAvx512})
    if (LightingPathAvailable(p)) paths.push_back(p);
  return paths;
}

TEST(VectorPath, CoordinateFractionEqualsTheDivisionForEveryStep) {
  if (VectorPaths().empty()) GTEST_SKIP() << "no vector path on this processor";
  int differing = 0;
  for (std::uint32_t s = 0; s <= 0xFFFF; ++s) {
    const double expected = static_cast<double>(s) / kMapCoordinateSteps;
    if (LightingPathAvailable(LightingPath::kAvx2) && lighting_detail::Avx2CoordinateFraction(s) != expected)
      ++differing;
    if (LightingPathAvailable(LightingPath::kAvx512) && lighting_detail::Avx512CoordinateFraction(s) != expected)
      ++differing;
  }
  EXPECT_EQ(differing, 0);
}

// The elevations near the lighting edges are estimated with the vector arc cosine and kept
// only where an error of a few ulp cannot change a pixel: that holds if the estimate stays
// within 2 ulp of std::acos over the zenith cosines of the edges (cos 102 deg to cos 84 deg).
TEST(VectorPath, ArcCosineStaysWithinTwoUlpOfTheLibrary) {
  if (VectorPaths().empty()) GTEST_SKIP() << "no vector path on this processor";
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> cosine(kNightCos - 1e-6, kDayCos + 1e-6);
  const double ulp = std::ldexp(1.0, -52);  // of values in [1, 2)
  double worst = 0;
  for (int i = 0; i < 1000000; ++i) {
    const double c = i < 3 ? std::vector<double>{kNightCos, 0.0, kDayCos}[i] : cosine(rng);
    const double reference = std::acos(c);
    if (LightingPathAvailable(LightingPath::kAvx2))
      worst = std::max(worst, std::abs(lighting_detail::Avx2ArcCosine(c) - reference) / ulp);
    if (LightingPathAvailable(LightingPath::kAvx512))
      worst = std::max(worst, std::abs(lighting_detail::Avx512ArcCosine(c) - reference) / ulp);
  }
  EXPECT_LE(worst, 2.0);
}

// A raster in the layout of the map cache: W + 1 columns and H + 1 rows of 3 bytes, exactly
// as long as that, so a read beyond it would be caught by the address sanitizer.
struct TestRaster {
  std::vector<std::uint8_t> bytes;
  SourceRaster raster;
  TestRaster(int w, int h, std::mt19937& rng)
      : bytes(static_cast<std::size_t>(3 * (w + 1)) * (h + 1)) {
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    // Flat patches: equal neighbours and exact halves in the weighted sums.
    for (std::size_t i = 0; i + 60 < bytes.size(); i += 997)
      for (int k = 0; k < 60; ++k) bytes[i + k] = static_cast<std::uint8_t>(i & 1 ? 255 : 0);
    raster = {bytes.data(), 3 * (static_cast<std::ptrdiff_t>(w) + 1), static_cast<double>(w - 1),
              static_cast<double>(h - 1)};
  }
};

// Where the pixels lie: around the globe at random; near the Sun's terminator with the
// Moon close to the Sun's antipode (most lanes in twilight or moonrise); or on crafted zenith
// cosines (latitude and longitude tables of their own) that sweep the elevations across -12,
// 0 and 6 degrees in steps down to 1e-13 degrees.
enum class Scene { kGlobe, kTwilight, kBranches };

struct Case {
  const char* name;
  int shading;
  bool night, third;  // which of the two night rasters are open
  bool clouds, rim, latitude_table;
  bool odd_night_size;  // the night raster has a size of its own
  Scene scene = Scene::kGlobe;
};

const Case kCases[] = {
    {"RealMoonClouds", kShadingReal, true, true, true, false, false, false},
    {"RealMoonRimTable", kShadingReal, true, true, false, true, true, false},
    {"RealMoonCloudsRimTable", kShadingReal, true, true, true, true, true, false},
    {"FullMoonClouds", kShadingFull, true, false, true, false, false, false},
    {"VariableRimTable", kShadingVariable, true, true, true, true, true, false},
    {"NoMoonlightCityLights", kShadingNone, false, true, true, false, false, false},
    {"DimmedClouds", kShadingNone, false, false, true, false, false, false},
    {"DimmedRimTable", kShadingNone, false, false, false, true, true, false},
    {"DaylightClouds", kShadingDaylight, false, false, true, false, false, false},
    {"DaylightRim", kShadingDaylight, false, false, false, true, false, false},
    {"NightOfItsOwnSize", kShadingReal, true, true, true, false, false, true},
    {"RealMoonTwilight", kShadingReal, true, true, true, false, false, false, Scene::kTwilight},
    {"RealMoonTwilightNoClouds", kShadingReal, true, true, false, false, true, false, Scene::kTwilight},
    {"VariableTwilight", kShadingVariable, true, true, true, false, false, false, Scene::kTwilight},
    {"DimmedTwilight", kShadingNone, false, false, true, false, false, false, Scene::kTwilight},
    {"RealMoonBranches", kShadingReal, true, true, true, false, true, false, Scene::kBranches},
    {"DimmedBranches", kShadingNone, false, false, true, false, true, false, Scene::kBranches},
};

// The zenith cosines of the kBranches scene: each branch point of the elevation (and the
// pixels' classification margins), with neighbours from 1e-13 to 1e-3 degrees away.
std::vector<double> BranchCosines() {
  std::vector<double> cosines;
  for (double e : {-12.0, 0.0, 6.0})
    for (double step : {0.0, 1e-13, 1e-12, 1e-11, 3e-10, 1e-9, 2e-9, 1e-8, 1e-6, 1e-3})
      for (double sign : {-1.0, 1.0}) cosines.push_back(std::cos((90.0 - (e + sign * step)) / kLightDegreesPerRadian));
  for (double c : {kDayCos + kEdgeMargin, kNightCos - kEdgeMargin, -kEdgeMargin, 0.0, kDayCos, kNightCos})
    for (double d : {-2e-16, 0.0, 2e-16}) cosines.push_back(c + d);
  return cosines;
}

// The Sun's elevation at a pixel as the scalar path finds it.
double SunElevation(const BandLighting& b, MapCoordinate mc) {
  const std::uint32_t ys = mc & 0xFFFF;
  double sin_lat = std::sin(MapLatitude(mc) * kLightRadiansPerDegree),
         cos_lat = std::cos(MapLatitude(mc) * kLightRadiansPerDegree);
  if (b.latitude_sines) {
    sin_lat = b.latitude_sines[ys];
    cos_lat = b.latitude_sines[0x10000 + ys];
  } else {
    const double phi = (90.0 - MapYFraction(mc) * 180.0) * kLightRadiansPerDegree;
    sin_lat = std::sin(phi);
    cos_lat = std::cos(phi);
  }
  return ElevationFromCosine(sin_lat * b.sun.sin_latitude + cos_lat * b.sun.cos_latitude * b.sun_cos[mc >> 16]);
}

class VectorRows : public ::testing::TestWithParam<Case> {};

TEST_P(VectorRows, EqualTheScalarRowsBitForBit) {
  if (VectorPaths().empty()) GTEST_SKIP() << "no vector path on this processor";
  const Case& c = GetParam();
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  constexpr int kWidth = 1003, kRows = 150, kBands = 5;  // 1003: rows end in a partial group of four
  TestRaster day(541, 269, rng), night(c.odd_night_size ? 317 : 541, c.odd_night_size ? 151 : 269, rng),
      third(541, 269, rng);
  const int cw = 71, ch = 45;
  std::vector<std::uint8_t> cloud(static_cast<std::size_t>(cw) * ch);
  for (std::uint8_t& b : cloud) b = static_cast<std::uint8_t>(rng());
  std::vector<double> latitude_sines(2 * 65536), longitude_cosines(2 * 65536);
  const std::vector<double> branch_cosines = BranchCosines();
  if (c.scene == Scene::kBranches) {
    // Every latitude on the equator: the zenith cosine is the longitude table's entry.
    std::fill(latitude_sines.begin(), latitude_sines.begin() + 65536, 0.0);
    std::fill(latitude_sines.begin() + 65536, latitude_sines.end(), 1.0);
  } else {
    FillLatitudeSines(latitude_sines.data());
  }

  long long compared = 0, day_pixels = 0, edge_pixels = 0, night_pixels = 0, differing = 0;
  for (int band_index = 0; band_index < kBands; ++band_index) {
    BandLighting b;
    b.shading = c.shading;
    b.night_light = c.night || c.third;
    b.real_moon = c.shading == kShadingReal && c.night;
    b.lit_fraction = band_index == 0 ? 1.0 : uniform(rng);
    b.moonlight = c.shading == kShadingFull ? 1.0 : c.shading == kShadingVariable ? b.lit_fraction : 0.0;
    const double sun_latitude = -23.44 + 46.88 * uniform(rng), sun_longitude = -180 + 360 * uniform(rng);
    b.sun = SubPoint::FromDegrees(sun_latitude, sun_longitude);
    b.moon = SubPoint::FromDegrees(-28.6 + 57.2 * uniform(rng), -180 + 360 * uniform(rng));
    if (c.scene == Scene::kTwilight)  // a few degrees from the Sun's antipode
      b.moon = SubPoint::FromDegrees(-sun_latitude + 6 * uniform(rng) - 3, sun_longitude + 180 + 6 * uniform(rng) - 3);
    FillLongitudeCosines(b.sun, longitude_cosines.data());
    FillLongitudeCosines(b.moon, longitude_cosines.data() + 65536);
    if (c.scene == Scene::kBranches) {
      b.sun = b.moon = SubPoint{0, 1, 0};
      for (std::size_t i = 0; i < 65536; ++i) {
        longitude_cosines[i] = branch_cosines[i % branch_cosines.size()];
        // The Moon's sweep is shifted against the Sun's, so that the pairs vary.
        longitude_cosines[65536 + i] = branch_cosines[(i / 3 + 7 * band_index) % branch_cosines.size()];
      }
    }
    b.sun_cos = longitude_cosines.data();
    b.moon_cos = longitude_cosines.data() + 65536;
    b.latitude_sines = c.latitude_table || c.scene == Scene::kBranches ? latitude_sines.data() : nullptr;
    b.day = day.raster;
    b.night = c.night ? night.raster : BlackRaster();
    b.third = c.third ? third.raster : BlackRaster();
    b.clouds = c.clouds;
    b.cloud = {cloud.data(), cw, static_cast<double>(cw - 4), static_cast<double>(ch - 4)};
    const double contrast = 50 + 150 * uniform(rng), intensity = 100 * uniform(rng);
    for (int k = 0; k < 256; ++k) b.opacity[k] = CloudOpacity(k, contrast, intensity);
    b.rim = c.rim;
    b.center_x = kWidth / 2.0;
    b.center_y = kRows / 2.0;
    b.radius = kWidth / 2.0 - 20 * uniform(rng);  // the rim crosses every row near its ends

    const ShadeRowFunction scalar = SelectShadeRow(b, LightingPath::kScalar);
    for (LightingPath path : VectorPaths()) {
    const ShadeRowFunction vector = SelectShadeRow(b, path);
    ASSERT_NE(scalar, vector);
    std::vector<MapCoordinate> coordinates(kWidth);
    std::vector<std::uint32_t> in(kWidth), out_scalar(kWidth), out_vector(kWidth);
    for (int row = 0; row < kRows; ++row) {
      // Rows along a parallel as the cylindrical maps have them (whole groups of pixels in
      // day or in night), rows of one parallel at random longitudes, and rows at random.
      const bool along = row % 3 == 0, one_parallel = row % 3 != 2;
      const std::uint32_t row_y = rng() & 0xFFFF, row_x = rng() & 0xFFFF;
      for (int x = 0; x < kWidth; ++x) {
        std::uint32_t xs = along ? (row_x + 65u * x) & 0xFFFF : rng() & 0xFFFF;
        std::uint32_t ys = one_parallel ? row_y : rng() & 0xFFFF;
        if (x % 97 == 0) xs = 0xFFFF;  // the map's right and bottom edges
        if (x % 89 == 0 && !one_parallel) ys = 0xFFFF;
        if (x % 83 == 0) xs = 0;
        if (c.scene == Scene::kTwilight && x % 83 != 0 && x % 97 != 0) {
          // A point 80 to 106 degrees from the Sun's sub-point: runs along the terminator
          // (whole groups in twilight), or scattered across it.
          const double distance = (80 + 26 * (along ? (row % 7) / 6.0 : uniform(rng))) * kLightRadiansPerDegree;
          const double azimuth = (along ? row_x / 65536.0 + x / 4000.0 : uniform(rng)) * 2 * M_PI;
          const double slat = b.sun.sin_latitude, clat = b.sun.cos_latitude;
          const double lat = std::asin(slat * std::cos(distance) + clat * std::sin(distance) * std::cos(azimuth));
          const double lon = b.sun.longitude + std::atan2(std::sin(azimuth) * std::sin(distance) * clat,
                                                          std::cos(distance) - slat * std::sin(lat));
          const double degrees = lon / kLightRadiansPerDegree + 180.0;
          coordinates[x] = PackMapFractions((degrees - 360.0 * std::floor(degrees / 360.0)) / 360.0,
                                            (90.0 - lat / kLightRadiansPerDegree) / 180.0);
        } else {
          coordinates[x] = (xs << 16) | ys;
        }
        const std::uint32_t background = rng() & 0x00FFFFFFu;
        in[x] = background | (rng() % 5 != 0 ? 0xFF000000u : 0u);  // four in five marked
      }
      out_scalar = in;
      out_vector = in;
      scalar(b, row, kWidth, coordinates.data(), out_scalar.data());
      vector(b, row, kWidth, coordinates.data(), out_vector.data());
      for (int x = 0; x < kWidth; ++x) {
        if (out_scalar[x] != out_vector[x]) {
          if (++differing <= 5)
            ADD_FAILURE() << "path " << static_cast<int>(path) << " band " << band_index << " row " << row << " column " << x << " coordinate "
                          << coordinates[x] << ": scalar " << std::hex << out_scalar[x] << " vector "
                          << out_vector[x];
        }
        if (!(in[x] >> 24)) continue;
        ++compared;
        const double e = SunElevation(b, coordinates[x]);
        (e > 6 ? day_pixels : e > -12 ? edge_pixels : night_pixels)++;
      }
    }
    }
  }
  EXPECT_EQ(differing, 0);
  // The sample covers day, twilight and night; the twilight scenes mostly twilight.
  EXPECT_GT(compared, 400000);
  EXPECT_GT(day_pixels, compared / 20);
  EXPECT_GT(edge_pixels, c.scene == Scene::kGlobe ? compared / 50 : compared / 2);
  EXPECT_GT(night_pixels, compared / 20);
}

INSTANTIATE_TEST_SUITE_P(Table, VectorRows, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The cylindrical projections' rows through the band's column table: projected rows
// (every column marked with its longitude half and the row's latitude half) lit by the
// vector paths with the table give the scalar rows bit for bit, on whole-world and zoomed
// views, with and without clouds, in Real Moonlight and in daylight.
TEST(VectorPath, ColumnTableRowsEqualTheScalarRows) {
  if (VectorPaths().empty()) GTEST_SKIP() << "no vector path on this processor";
  constexpr int kWidth = 1003, kHeight = 301;  // rows end in a partial group
  std::mt19937 rng(2718);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  TestRaster day(541, 269, rng), night(541, 269, rng), third(541, 269, rng);
  const int cw = 71, ch = 45;
  std::vector<std::uint8_t> cloud(static_cast<std::size_t>(cw) * ch);
  for (std::uint8_t& b : cloud) b = static_cast<std::uint8_t>(rng());
  std::vector<double> longitude_cosines(2 * 65536);
  struct View {
    int code;  // equirectangular 1, Mercator 4
    ProjectionView view;
  };
  const View views[] = {{1, {kWidth, kHeight, 0, 0, 1, false}},
                        {4, {kWidth, kHeight, 51.48, -0.0015, 1.7, false}},
                        {1, {kWidth, kHeight, -33.9, 151.2, 2.3, true}},
                        {4, {kWidth, kHeight, 10, 179.999, 0.6, false}}};
  long long compared = 0, differing = 0;
  for (const View& v : views)
    for (int shading : {kShadingReal, kShadingDaylight})
      for (bool clouds : {false, true}) {
        const std::unique_ptr<RowProjector> projector = MakeRowProjector(v.code, v.view, 0, kWidth);
        ASSERT_NE(projector, nullptr);
        const MapCoordinate* halves = projector->ColumnHalves();
        ASSERT_NE(halves, nullptr);
        BandLighting b;
        b.shading = shading;
        b.night_light = shading == kShadingReal;
        b.real_moon = shading == kShadingReal;
        b.lit_fraction = uniform(rng);
        b.sun = SubPoint::FromDegrees(-23.44 + 46.88 * uniform(rng), -180 + 360 * uniform(rng));
        b.moon = SubPoint::FromDegrees(-28.6 + 57.2 * uniform(rng), -180 + 360 * uniform(rng));
        FillLongitudeCosines(b.sun, longitude_cosines.data());
        FillLongitudeCosines(b.moon, longitude_cosines.data() + 65536);
        if (shading != kShadingDaylight) {
          b.sun_cos = longitude_cosines.data();
          b.moon_cos = longitude_cosines.data() + 65536;
        }
        b.day = day.raster;
        b.night = shading == kShadingReal ? night.raster : BlackRaster();
        b.third = shading == kShadingReal ? third.raster : BlackRaster();
        b.clouds = clouds;
        b.cloud = {cloud.data(), cw, static_cast<double>(cw - 4), static_cast<double>(ch - 4)};
        for (int k = 0; k < 256; ++k) b.opacity[k] = CloudOpacity(k, 120, 80);
        ColumnTable table;
        FillColumnTable(b, halves, kWidth, &table);
        const ShadeRowFunction scalar = SelectShadeRow(b, LightingPath::kScalar);
        std::vector<ShadeRowFunction> plain;
        for (LightingPath path : VectorPaths()) {
          plain.push_back(SelectShadeRow(b, path));
          EXPECT_TRUE(LongitudeTablesNeeded(b, path)) << "no column table yet";
        }
        b.columns = &table;
        EXPECT_TRUE(LongitudeTablesNeeded(b, LightingPath::kScalar));
        // The vector rows take their cosines from the column table alone: they are lit without
        // the longitude tables, as the renderer leaves them out.
        BandLighting bare = b;
        bare.sun_cos = bare.moon_cos = nullptr;
        std::vector<MapCoordinate> coordinates(kWidth);
        std::vector<std::uint32_t> in(kWidth), out_scalar(kWidth), out_vector(kWidth);
        for (std::size_t p = 0; p < VectorPaths().size(); ++p) {
          const ShadeRowFunction vector = SelectShadeRow(b, VectorPaths()[p]);
          ASSERT_NE(vector, plain[p]) << "the table's row function is chosen";
          EXPECT_FALSE(LongitudeTablesNeeded(b, VectorPaths()[p]));
          for (int row = 0; row < kHeight; row += 3) {
            for (int x = 0; x < kWidth; ++x) {
              in[x] = rng() & 0x00FFFFFFu;
              coordinates[x] = rng();  // left as they are where the row is off the map
            }
            projector->ProjectRow(row, coordinates.data(), reinterpret_cast<std::uint8_t*>(in.data()));
            for (int x = 0; x < kWidth; ++x)
              if (in[x] >> 24) {
                ASSERT_EQ(coordinates[x], halves[x] | (coordinates[0] & 0xFFFFu)) << "row " << row << " column " << x;
                ++compared;
              }
            out_scalar = in;
            out_vector = in;
            scalar(b, row, kWidth, coordinates.data(), out_scalar.data());
            vector(bare, row, kWidth, coordinates.data(), out_vector.data());
            for (int x = 0; x < kWidth; ++x)
              if (out_scalar[x] != out_vector[x] && ++differing <= 5)
                ADD_FAILURE() << "projection " << v.code << " shading " << shading << " clouds " << clouds << " row "
                              << row << " column " << x << ": scalar " << std::hex << out_scalar[x] << " vector "
                              << out_vector[x];
          }
        }
      }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(compared, 1000000);
}

// Only the cylinders lay their rows out by columns.
TEST(VectorPath, OnlyCylindersHaveColumnHalves) {
  const ProjectionView view{320, 200, 0, 0, 1, false};
  for (const ProjectionEntry& entry : Projections()) {
    const bool cylinder = entry.code == 1 || entry.code == 3 || entry.code == 4;
    EXPECT_EQ(MakeRowProjector(entry.code, view, 0, 320)->ColumnHalves() != nullptr, cylinder) << entry.name;
  }
}

// The packing as written with its divisions.
MapCoordinate PackByDivision(double latitude, double shifted_longitude) {
  return PackMapFractions(ReduceModulo(shifted_longitude, 360.0) / 360.0, (90.0 - latitude) / 180.0);
}

TEST(VectorPath, PackingWithoutDivisionsEqualsThePackingWithThem) {
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::pair<double, double>> points;  // latitude, shifted longitude
  for (int i = 0; i < 2000000; ++i) points.push_back({-90 + 180 * uniform(rng), -720 + 1800 * uniform(rng)});
  // Where the rounding turns: each step's half-way point and the multiples of 360, with
  // their neighbouring doubles.
  for (int k = 0; k <= 65535; ++k) {
    const double x = (k + 0.5) * 360.0 / 65535.0, y = (k + 0.5) * 180.0 / 65535.0;
    for (double dx : {x, std::nextafter(x, 0.0), std::nextafter(x, 1e9)})
      for (double turn : {0.0, 360.0, -360.0}) points.push_back({90.0 - y, dx + turn});
    points.push_back({90.0 - std::nextafter(y, 0.0), x});
    points.push_back({90.0 - std::nextafter(y, 1e9), x});
  }
  for (double m : {0.0, 360.0, 720.0, -360.0, 1080.0, 180.0}) {
    points.push_back({90, m});
    points.push_back({-90, std::nextafter(m, -1e9)});
    points.push_back({0, std::nextafter(m, 1e9)});
  }
  points.push_back({12.5, 5e6});  // beyond the estimate's range
  // One by one, and in rows (four at a time where the processor allows, with a partial
  // group at the end).
  std::vector<double> latitudes, longitudes;
  for (const auto& [lat, lon] : points) {
    latitudes.push_back(lat);
    longitudes.push_back(lon);
  }
  std::vector<MapCoordinate> batch(points.size());
  PackMapCoordinates(latitudes.data(), longitudes.data(), static_cast<int>(points.size()) - 3, batch.data());
  PackMapCoordinates(latitudes.data() + points.size() - 3, longitudes.data() + points.size() - 3, 3,
                     batch.data() + points.size() - 3);
  int differing = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const MapCoordinate expected = PackByDivision(latitudes[i], longitudes[i]);
    if ((PackShiftedLongitude(latitudes[i], longitudes[i]) != expected || batch[i] != expected) && ++differing <= 5)
      ADD_FAILURE() << "latitude " << latitudes[i] << " shifted longitude " << longitudes[i];
  }
  EXPECT_EQ(differing, 0);
}

// Whole rows (packed in groups, the globe's inverse estimated) against one pixel at a time
// (LocatePixel: the exact inverse and the packing of a single point), for every projection
// and a few views.
TEST(VectorPath, ProjectedRowsEqualSinglePixels) {
  constexpr int kWidth = 647, kHeight = 359;  // 647 = 80 groups of eight, one of four, three more
  const ProjectionView views[] = {
      {kWidth, kHeight, 0, 0, 1, false},
      {kWidth, kHeight, 51.48, -0.0015, 1.7, false},  // centre rows off the equator, zoomed
      {kWidth, kHeight, -33.9, 151.2, 1, true},       // inverted
      {kWidth, kHeight, 89.99, 179.999, 0.6, false},  // near a pole and the antimeridian
  };
  for (const ProjectionEntry& entry : Projections()) {
    for (const ProjectionView& view : views) {
      std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight, 0);
      std::vector<MapCoordinate> coordinates(pixels.size(), 0);
      ProjectPixels(entry.code, view, PixelRange{0, 1, kHeight, 0, kWidth},
                    ProjectionTarget{reinterpret_cast<std::uint8_t*>(pixels.data()), 4 * kWidth, coordinates.data(),
                                     kWidth, 0});
      int differing = 0, found = 0;
      for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) {
          MapCoordinate single = 0;
          const bool located = LocatePixel(entry.code, view, c, r, &single);
          const std::size_t at = static_cast<std::size_t>(r) * kWidth + c;
          const bool marked = (pixels[at] >> 24) != 0;
          found += marked;
          if ((located != marked || (located && single != coordinates[at])) && ++differing <= 3)
            ADD_FAILURE() << entry.name << " centre " << view.center_latitude << " pixel " << c << "," << r;
        }
      EXPECT_EQ(differing, 0) << entry.name;
      EXPECT_GT(found, kWidth * kHeight / 8) << entry.name;
    }
  }
}

}  // namespace
}  // namespace orbiscape
