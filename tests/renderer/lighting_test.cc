// The lighting and compositing formulas, value by value.
#include "renderer/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orbiscape {
namespace {

TEST(Lighting, DaylightFactorFromSixDegreesToMinusTwelve) {
  struct Row {
    double e, d;
  };
  const Row rows[] = {
      {6, 1.0},                // full day begins
      {3, 1 - 27.0 / 864},     // 1 - (6 - e)^3 / 864
      {0, 0.75},               // the two pieces meet
      {-6, 0.1875},            // 0.75 * 36 / 144
      {-12, 0.0},              // full night
      {-40, 0.0},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(DaylightFactor(r.e), r.d) << r.e;
}

TEST(Lighting, RealMoonlightFadesInOverTheMoonsFirstSixDegrees) {
  EXPECT_DOUBLE_EQ(RealMoonlightFactor(3, 1.0), 0.25);  // (3/6)^2
  EXPECT_DOUBLE_EQ(RealMoonlightFactor(6, 0.4), 0.4);
  EXPECT_DOUBLE_EQ(RealMoonlightFactor(45, 0.4), 0.4);
  EXPECT_DOUBLE_EQ(RealMoonlightFactor(0, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(RealMoonlightFactor(-0.5, 1.0), 0.0);
}

// The zenith cosine at the sub-point is 1, at its antipode -1, on the horizon 0; rounding
// can carry it just beyond +-1 there, where the arc cosine has no value.
TEST(Lighting, ElevationFromTheZenithCosine) {
  struct Row {
    double cosine, elevation;
  };
  const Row rows[] = {
      {1, 90},   {-1, -90},   {0, 0},
      {kDayCos, 6}, {kNightCos, -12},
      {std::nextafter(1.0, 2.0), 90}, {std::nextafter(-1.0, -2.0), -90},
  };
  for (const Row& r : rows) EXPECT_NEAR(ElevationFromCosine(r.cosine), r.elevation, 1e-12) << r.cosine;
}

TEST(Lighting, GroundColourMixesDayAndNightLight) {
  // At e = 0 (d = 0.75): 75 % day, 25 % night light; at e = -6: 18.75 % day.
  EXPECT_EQ(GroundChannel(200, 40, 0, DaylightFactor(0), 1.0), 160);  // 150 + 10
  EXPECT_EQ(GroundChannel(200, 40, 0, DaylightFactor(-6), 1.0), 70);   // 37.5 + 32.5
  EXPECT_EQ(GroundChannel(200, 40, 100, 0.0, 1.0), 40);                // moonlit image only
  EXPECT_EQ(GroundChannel(200, 40, 100, 0.0, 0.0), 100);               // city lights only
  EXPECT_EQ(GroundChannel(200, 40, 100, 0.0, 0.25), 85);               // 10 + 75
}

TEST(Lighting, CloudContrastStretchesAboutMidGrey) {
  struct Row {
    int c;
    double contrast;
    int stretched;
  };
  const Row rows[] = {
      {0, 50, 64}, {255, 50, 191},     // halved contrast
      {63, 200, 0}, {191, 200, 255},   // doubled: below ~64 clear, above ~190 dense
      {10, 100, 10}, {200, 100, 200},  // unchanged
  };
  for (const Row& r : rows)
    EXPECT_DOUBLE_EQ(CloudOpacity(r.c, r.contrast, 100), r.stretched / 255.0) << r.c << " " << r.contrast;
  EXPECT_DOUBLE_EQ(CloudOpacity(255, 100, 40), 0.4);
  EXPECT_DOUBLE_EQ(CloudOpacity(255, 100, 0), 0.0);
}

TEST(Lighting, CloudColours) {
  const double dense = CloudOpacity(255, 100, 100);
  EXPECT_EQ(DayChannel(30, dense), kCloudWhite);
  EXPECT_EQ(DayChannel(30, 0.0), 30);
  // A night pixel (d = 0) under dense cloud: 17 grey without moonlight, blue-grey with it.
  EXPECT_EQ(NightCloudColour(0, 0), (Rgb{17, 17, 17}));
  EXPECT_EQ(NightCloudColour(0, 1), (Rgb{87, 119, 177}));
  EXPECT_EQ(NightCloudColour(1, 0.3), (Rgb{251, 251, 251}));
  EXPECT_EQ(NightChannel(87, 5, dense), 87);
  // Dimmed: the clouded day colour at 25 % at night, 100 % at d = 1.
  EXPECT_EQ(DimmedChannel(200, 0.0, 0.0), 50);
  EXPECT_EQ(DimmedChannel(200, 0.0, 1.0), 200);
  EXPECT_EQ(DimmedChannel(200, dense, 0.0), 62);  // trunc(251 * 0.25)
}

TEST(Lighting, BilinearSamplesRoundEachChannel) {
  // A 2 x 2 image plus its extra column and row: red 0 / 100 on the left / right.
  const std::vector<std::uint8_t> raster = {
      0, 0, 0, 0, 0, 100, 0, 0, 0,  //
      0, 0, 0, 0, 0, 100, 0, 0, 0,  //
      0, 0, 0, 0, 0, 100, 0, 0, 0,
  };
  const SourceRaster r{raster.data(), 9, 1.0, 1.0};
  EXPECT_EQ(Sample(r, 0.0, 0.0).red, 0);
  EXPECT_EQ(Sample(r, 1.0, 0.0).red, 100);
  EXPECT_EQ(Sample(r, 0.506, 0.5).red, 51);  // 50.6 rounds up
  EXPECT_EQ(Sample(r, 0.3, 0.7).red, 30);
  EXPECT_EQ(Sample(BlackRaster(), 0.7, 0.2), (Rgb{0, 0, 0}));
  // Clouds are truncated: 3 x 2 bytes (a 1 x ... image plus its four extra pixels).
  const std::vector<std::uint8_t> cloud = {0, 255, 0, 0, 255, 0};
  const CloudRaster cr{cloud.data(), 3, 1.0, 1.0};
  EXPECT_EQ(SampleCloud(cr, 0.5, 0.0), 127);  // 127.5 truncated
}

}  // namespace
}  // namespace orbiscape
