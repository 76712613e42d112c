// The projections' framing and edge rows: window, zoom, clamping of the centre row,
// inversion, the longitude wrap and the outlines of the maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "renderer/map_coordinate.h"
#include "projection_support.h"
#include "renderer/projection.h"

namespace orbiscape {
namespace {

using testing_support::PixelRange;
using testing_support::ProjectionTarget;
using testing_support::ProjectPixels;

// A whole picture projected into its own buffers.
struct Picture {
  int width, height;
  std::vector<std::uint32_t> pixels;
  std::vector<MapCoordinate> coordinates;

  Picture(int code, const ProjectionView& view)
      : width(static_cast<int>(view.width)), height(static_cast<int>(view.height)),
        pixels(static_cast<std::size_t>(width) * height, 0x00123456u),
        coordinates(pixels.size(), 0) {
    const ProjectionTarget target{reinterpret_cast<std::uint8_t*>(pixels.data()), 4 * width,
                                  coordinates.data(), width, 0};
    ProjectPixels(code, view, PixelRange{0, 1, height, 0, width}, target);
  }
  bool Marked(int c, int r) const { return (pixels[r * width + c] >> 24) == 0xFF; }
  double Lat(int c, int r) const { return MapLatitude(coordinates[r * width + c]); }
  double Lon(int c, int r) const { return MapLongitude(coordinates[r * width + c]); }
  int MarkedInRow(int r) const {
    int n = 0;
    for (int c = 0; c < width; ++c) n += Marked(c, r);
    return n;
  }
};

constexpr double kStep = 360.0 / 65535;  // one step of the packed longitude

TEST(Projection, MapCoordinatePacksQuantisedFractions) {
  // ((lon + 180) mod 360) / 360 and (90 - lat) / 180, each times 65535 and rounded.
  EXPECT_EQ(MakeMapCoordinate(90, -180), 0x00000000u);
  EXPECT_EQ(MakeMapCoordinate(-90, -180), 0x0000FFFFu);
  EXPECT_EQ(MakeMapCoordinate(0, 0), (32768u << 16) | 32768u);
  EXPECT_EQ(MakeMapCoordinate(0, 180), MakeMapCoordinate(0, -180));
  EXPECT_EQ(MakeMapCoordinate(10, 370), MakeMapCoordinate(10, 10));
  EXPECT_NEAR(MapLatitude(MakeMapCoordinate(-33.9, 18.4)), -33.9, 180.0 / 65535);
  EXPECT_NEAR(MapLongitude(MakeMapCoordinate(-33.9, 18.4)), 18.4, kStep);
}

TEST(Projection, EquirectangularTwoToOneShowsTheWholeWorldOnce) {
  const Picture p(1, {400, 200, 0, 0, 1, false});
  for (int r = 0; r < 200; ++r) EXPECT_EQ(p.MarkedInRow(r), 400) << r;
  EXPECT_NEAR(p.Lon(0, 100), -180, kStep);
  EXPECT_NEAR(p.Lon(399, 100), 180 - 360.0 / 400, kStep);
  EXPECT_NEAR(p.Lat(0, 0), 90, 1e-9);
  // The marker is the only byte that the pass touches.
  EXPECT_EQ(p.pixels[0] & 0x00FFFFFFu, 0x00123456u);
}

TEST(Projection, EquirectangularWidthFollowsTheAspectRatio) {
  const Picture wide16x9(1, {320, 180, 0, 0, 1, false});
  EXPECT_NEAR(wide16x9.Lon(0, 90), -160, kStep);
  EXPECT_NEAR(wide16x9.Lon(319, 90), 160 - 1, kStep);
  // 3:1 spans +-270 degrees: the map repeats beyond the antimeridian.
  const Picture wide3x1(1, {300, 100, 0, 0, 1, false});
  EXPECT_NEAR(wide3x1.Lon(0, 50), 90, kStep);  // -270 wraps to +90
  EXPECT_EQ(wide3x1.coordinates[50 * 300 + 0], wide3x1.coordinates[50 * 300 + 200]);
}

TEST(Projection, ZoomedCentreRowIsClampedToTheMapsEdge) {
  // y0 = 80/90 is limited to 1 - 1/2: the top row is the pole, the middle row 45 degrees.
  const Picture p(1, {200, 100, 80, 0, 2, false});
  EXPECT_NEAR(p.Lat(100, 0), 90, 1e-9);
  EXPECT_NEAR(p.Lat(100, 50), 45, 180.0 / 65535);
  // At zoom 1 the world maps never scroll.
  for (int code : {1, 3, 7, 8, 9, 10}) {
    const Picture a(code, {200, 100, 0, 0, 1, false}), b(code, {200, 100, 60, 0, 1, false});
    EXPECT_EQ(a.coordinates, b.coordinates) << code;
  }
}

TEST(Projection, MercatorPoleCentreIsMovedOffThePole) {
  const Picture pole(4, {160, 120, 90, 0, 1, false});
  const Picture near(4, {160, 120, 89.9999, 0, 1, false});
  EXPECT_EQ(pole.coordinates, near.coordinates);
  // Never clamped: the middle row shows the centre latitude.
  const Picture p(4, {160, 120, 70, 0, 2, false});
  EXPECT_NEAR(p.Lat(80, 60), 70, 0.01);
  for (int r = 0; r < 120; ++r) EXPECT_EQ(p.MarkedInRow(r), 160);
}

// Inversion turns the picture by 180 degrees about (W/2, H/2): pixel (c, r) shows what
// (W - c, H - r) shows upright.
TEST(Projection, InvertTurnsThePictureAboutItsCentre) {
  for (const ProjectionEntry& e : Projections()) {
    SCOPED_TRACE(e.name);
    const ProjectionView upright{120, 80, 25, -40, 1.3, false};
    ProjectionView turned = upright;
    turned.invert = true;
    const Picture a(e.code, upright), b(e.code, turned);
    for (int r = 1; r < 80; ++r)
      for (int c = 1; c < 120; ++c) {
        ASSERT_EQ(b.Marked(c, r), a.Marked(120 - c, 80 - r)) << c << "," << r;
        if (b.Marked(c, r)) {
          ASSERT_EQ(b.coordinates[r * 120 + c], a.coordinates[(80 - r) * 120 + 120 - c]);
        }
      }
  }
}

TEST(Projection, RobinsonOutline) {
  // 2:1 at zoom 1: x runs from -2 to +2 and the equator reaches +-1.9716 (0.9858 * 2).
  const Picture p(7, {1000, 500, 0, 0, 1, false});
  EXPECT_FALSE(p.Marked(0, 0));
  EXPECT_FALSE(p.Marked(999, 0));
  EXPECT_FALSE(p.Marked(0, 499));
  EXPECT_FALSE(p.Marked(999, 499));
  // Column c has x = (c - 500) / 250; the equator is marked for |x| <= 1.9716.
  EXPECT_FALSE(p.Marked(7, 250));  // x = -1.972
  EXPECT_TRUE(p.Marked(8, 250));   // x = -1.968
  EXPECT_TRUE(p.Marked(992, 250));
  EXPECT_FALSE(p.Marked(993, 250));
  // The pole row is a line of 0.5322 of the equator's length: x = +-2 * 0.9858 * 0.5322.
  EXPECT_NEAR(p.MarkedInRow(0), 4 * 0.9858 * 0.5322 * 250, 2);
}

TEST(Projection, DiscsEndAtZoomTimesHalfTheHeight) {
  for (int code : {12, 13}) {
    SCOPED_TRACE(code);
    const double zoom = 0.8;
    const Picture p(code, {300, 200, 35, 139, zoom, false});
    const double radius = zoom * 100;
    for (int r = 0; r < 200; r += 3)
      for (int c = 0; c < 300; c += 3) {
        const double d = std::hypot(c - 150.0, r - 100.0);
        if (std::fabs(d - radius) > 0.01) {
          ASSERT_EQ(p.Marked(c, r), d < radius) << c << "," << r;
        }
      }
    // The centre pixel is the centre point.
    EXPECT_NEAR(p.Lat(150, 100), 35, 0.003);
    EXPECT_NEAR(p.Lon(150, 100), 139, kStep);
  }
}

TEST(Projection, AzimuthalRimIsTheAntipode) {
  const Picture p(12, {200, 200, 40, 10, 1, false});
  EXPECT_NEAR(p.Lat(100, 0), -40, 0.003);  // one radius straight up
  EXPECT_NEAR(std::remainder(p.Lon(100, 0) - (10 - 180), 360), 0, kStep);
}

TEST(Projection, SinusoidalBeyondThePolesIsEmpty) {
  const Picture p(10, {400, 200, 0, 0, 0.5, false});
  // The map spans rows 50 to 150 at half size.
  for (int r : {0, 20, 49, 151, 199}) EXPECT_EQ(p.MarkedInRow(r), 0) << r;
  EXPECT_GT(p.MarkedInRow(100), 190);
  EXPECT_LE(p.MarkedInRow(100), 201);
}

TEST(Projection, VanDerGrintenAtHalfZoomShowsTheWholeDisc) {
  const Picture p(2, {400, 200, 60, 0, 0.5, false});
  // The centre is forced to the equator and the disc of radius 2 fits the height.
  EXPECT_NEAR(p.Lat(200, 100), 0, 0.003);
  EXPECT_NEAR(p.Lat(200, 0), 90, 0.01);
  EXPECT_NEAR(p.Lat(200, 199), -90 + 180.0 / 100, 2.0);
  EXPECT_NEAR(p.Lon(100, 100), -180, 0.01);
  for (int r = 0; r < 200; ++r) EXPECT_EQ(p.MarkedInRow(r), 400);
}

TEST(Projection, CodesWithoutAProjectionMarkNothing) {
  for (int code : {0, 6, 11, 14, 15, 16, -1}) {
    const Picture p(code, {40, 20, 0, 0, 1, false});
    for (int r = 0; r < 20; ++r) EXPECT_EQ(p.MarkedInRow(r), 0) << code;
    MapCoordinate m;
    EXPECT_FALSE(LocatePixel(code, {40, 20, 0, 0, 1, false}, 20, 10, &m));
  }
  EXPECT_EQ(Projections().size(), 11u);
  EXPECT_EQ(FindProjection("transverse-mercator")->code, 5);
  EXPECT_EQ(FindProjection("nowhere"), nullptr);
}

// Bands are interleaved rows: projecting band k of n writes exactly rows k, k + n, ...
TEST(Projection, BandsTogetherEqualTheWholePicture) {
  const ProjectionView view{64, 48, 10, 20, 1, false};
  for (const ProjectionEntry& e : Projections()) {
    const Picture whole(e.code, view);
    std::vector<std::uint32_t> pixels(64 * 48, 0x00123456u);
    std::vector<MapCoordinate> coordinates(pixels.size(), 0);
    const ProjectionTarget target{reinterpret_cast<std::uint8_t*>(pixels.data()), 4 * 64, coordinates.data(), 64, 0};
    for (int k = 0; k < 3; ++k) ProjectPixels(e.code, view, PixelRange{k, 3, 48, 0, 64}, target);
    EXPECT_EQ(pixels, whole.pixels) << e.name;
    EXPECT_EQ(coordinates, whole.coordinates) << e.name;
  }
}

}  // namespace
}  // namespace orbiscape
