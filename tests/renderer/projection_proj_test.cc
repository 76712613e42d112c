// Every projection's inverse against PROJ (the `proj` program of Debian's proj-bin) on a
// grid of pixels of several pictures: the framing (window, zoom, inversion, centre row) is
// recomputed here from first principles, PROJ answers the point of the plane, and the
// point that the renderer packs into the pixel's MapCoordinate must agree with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/map_coordinate.h"
#include "renderer/projection.h"

namespace orbiscape {
namespace {

constexpr double kPi = 3.141592653589793;

enum class Frame { kWorld, kVanDerGrinten, kTransverse, kDisc };

struct ProjCase {
  const char* label;
  int code;
  const char* proj;  // PROJ definition on the unit sphere
  double scale;      // PROJ plane units per plane unit of the picture
  Frame frame;
  double extent;     // vertical half-extent E of the world maps
  bool clamp;        // the world map's centre row is limited to E - E/Z
  bool pseudo;       // a pseudo-cylinder: longitudes beyond +-180 from the centre are off the map
  bool off_pole;     // a centre on a pole is moved to +-89.9999
  bool all_marked;   // every pixel shows some point, also beyond the map's outline
  double width, height, lat0, lon0, zoom;
  bool invert;
  double tolerance;  // degrees
};

// PROJ's Robinson spans 1.3523 units from the equator to a pole, ours 1. PROJ interpolates
// Robinson's table by its own polynomials, so the two agree to 0.05 degrees (0.02 seen at mid latitudes, 0.04 next to the poles where Y flattens).
const ProjCase kCases[] = {
    {"equirectangular", 1, "+proj=eqc", kPi / 2, Frame::kWorld, 1.0, true, false, false, false, 400, 200, 0, 0, 1, false, 0.004},
    {"equirectangular_zoomed", 1, "+proj=eqc", kPi / 2, Frame::kWorld, 1.0, true, false, false, false, 480, 270, 70, 150, 2.5, false, 0.004},
    {"equirectangular_wide_inverted", 1, "+proj=eqc", kPi / 2, Frame::kWorld, 1.0, true, false, false, false, 600, 200, -30, -170, 1, true, 0.004},
    {"vandergrinten", 2, "+proj=vandg", kPi / 2, Frame::kVanDerGrinten, 1.0, false, true, true, true, 320, 240, 0, 0, 0.5, false, 0.004},
    {"vandergrinten_north", 2, "+proj=vandg", kPi / 2, Frame::kVanDerGrinten, 1.0, false, true, true, true, 320, 240, 90, 60, 1, false, 0.004},
    {"vandergrinten_zoomed", 2, "+proj=vandg", kPi / 2, Frame::kVanDerGrinten, 1.0, false, true, true, true, 320, 240, 30, -75, 2, true, 0.004},
    {"miller", 3, "+proj=mill", kPi / 2, Frame::kWorld, 1.45, true, false, false, false, 400, 290, 0, 0, 1, false, 0.004},
    {"miller_zoomed", 3, "+proj=mill", kPi / 2, Frame::kWorld, 1.45, true, false, false, false, 400, 300, -60, 100, 4, true, 0.004},
    {"mercator", 4, "+proj=merc", kPi / 2, Frame::kWorld, 1.5, false, false, true, true, 400, 300, 0, 0, 1, false, 0.004},
    {"mercator_pole", 4, "+proj=merc", kPi / 2, Frame::kWorld, 1.5, false, false, true, true, 400, 300, 90, -45, 1, false, 0.004},
    {"mercator_zoomed", 4, "+proj=merc", kPi / 2, Frame::kWorld, 1.5, false, false, true, true, 384, 216, 51.5, 0, 3, false, 0.004},
    {"transverse_mercator", 5, "+proj=tmerc", kPi / 2, Frame::kTransverse, 0, false, false, false, true, 400, 300, 0, 0, 1, false, 0.004},
    {"transverse_mercator_shifted", 5, "+proj=tmerc", kPi / 2, Frame::kTransverse, 0, false, false, false, true, 320, 240, 40, 120, 0.5, true, 0.004},
    {"robinson", 7, "+proj=robin", 1.3523, Frame::kWorld, 1.0, true, true, false, false, 400, 200, 0, 0, 1, false, 0.05},
    {"robinson_zoomed", 7, "+proj=robin", 1.3523, Frame::kWorld, 1.0, true, true, false, false, 400, 240, 45, -100, 2, false, 0.05},
    {"mollweide", 8, "+proj=moll", std::sqrt(2.0), Frame::kWorld, 1.0, true, true, false, false, 400, 200, 0, 0, 1, false, 0.004},
    {"mollweide_zoomed", 8, "+proj=moll", std::sqrt(2.0), Frame::kWorld, 1.0, true, true, false, false, 300, 200, -35, 179, 1.5, true, 0.004},
    {"hammer", 9, "+proj=hammer", kPi / 2, Frame::kWorld, 0.95, true, true, false, false, 400, 200, 0, 0, 1, false, 0.004},
    {"hammer_zoomed", 9, "+proj=hammer", kPi / 2, Frame::kWorld, 0.95, true, true, false, false, 400, 250, 60, 30, 2, false, 0.004},
    {"sinusoidal", 10, "+proj=sinu", kPi / 2, Frame::kWorld, 1.0, true, true, false, false, 400, 200, 0, 0, 1, false, 0.004},
    {"sinusoidal_small", 10, "+proj=sinu", kPi / 2, Frame::kWorld, 1.0, true, true, false, false, 400, 200, 20, -60, 0.5, false, 0.004},
    {"sinusoidal_zoomed", 10, "+proj=sinu", kPi / 2, Frame::kWorld, 1.0, true, true, false, false, 400, 200, 20, 100, 2, false, 0.004},
    {"azimuthal", 12, "+proj=aeqd", kPi, Frame::kDisc, 0, false, false, true, false, 300, 300, 0, 0, 1, false, 0.004},
    {"azimuthal_north", 12, "+proj=aeqd", kPi, Frame::kDisc, 0, false, false, true, false, 400, 300, 90, 0, 1, false, 0.004},
    {"azimuthal_tilted", 12, "+proj=aeqd", kPi, Frame::kDisc, 0, false, false, true, false, 400, 300, -33.9, 18.4, 0.8, true, 0.004},
    {"globe", 13, "+proj=ortho", 1.0, Frame::kDisc, 0, false, false, false, false, 300, 300, 0, 0, 1, false, 0.004},
    {"globe_tilted", 13, "+proj=ortho", 1.0, Frame::kDisc, 0, false, false, false, false, 400, 300, 48.8, 2.3, 0.9, false, 0.004},
    {"globe_pole_inverted", 13, "+proj=ortho", 1.0, Frame::kDisc, 0, false, false, false, false, 300, 300, -90, -120, 1, true, 0.004},
};

void PrintTo(const ProjCase& c, std::ostream* os) { *os << c.label; }

struct Point {
  double x, y;
};

// Runs `proj` with `options` on the points and answers one (a, b) pair per point; a pair of
// NaN where PROJ answers "* *".
std::vector<Point> RunProj(const std::string& options, const std::vector<Point>& input) {
  char name[] = "/tmp/orb_proj_XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  {
    std::ofstream out(name);
    out.precision(17);
    for (const Point& p : input) out << p.x << ' ' << p.y << '\n';
  }
  close(fd);
  const std::string command = "proj " + options + " " + name + " 2>/dev/null";
  std::vector<Point> result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
      char* end = nullptr;
      const double a = std::strtod(line, &end);
      const bool has_a = end != line;
      char* rest = end;
      const double b = std::strtod(rest, &end);
      if (has_a && end != rest)
        result.push_back({a, b});
      else
        result.push_back({NAN, NAN});  // "*\t*": PROJ has no answer
    }
    pclose(pipe);
  }
  std::remove(name);
  EXPECT_EQ(result.size(), input.size()) << "is the proj program (Debian proj-bin) installed? " << command;
  return result;
}

std::string Definition(const ProjCase& c) {
  const double lat0 = c.off_pole && std::fabs(c.lat0) == 90.0 ? std::copysign(89.9999, c.lat0) : c.lat0;
  std::ostringstream d;
  d.precision(17);
  d << c.proj << " +R=1 +over +lon_0=" << c.lon0;
  if (c.frame == Frame::kTransverse || c.frame == Frame::kDisc) d << " +lat_0=" << lat0;
  return d.str();
}

// The picture's plane point under pixel (col, row), in PROJ units; y0 is the centre row.
Point Plane(const ProjCase& c, double y0, int col, int row) {
  const double s = c.invert ? -1.0 : 1.0;
  double x = 0, y = 0;
  switch (c.frame) {
    case Frame::kWorld:
      y = -(row - c.height / 2) / (c.height / 2) * c.extent / c.zoom;
      x = (col - c.width / 2) / c.height * 2 * c.extent / c.zoom;
      break;
    case Frame::kVanDerGrinten:
      y = -(row - c.height / 2) / (c.height / 2) / c.zoom;
      x = 2 * (col - c.width / 2) / c.height / c.zoom;
      break;
    case Frame::kTransverse:
      y = -(row - c.height / 2) / (2 * c.width / 3) * 2 / c.zoom;
      x = (col - c.width / 2) / (c.width / 2) * 1.5 / c.zoom;
      break;
    case Frame::kDisc:
      y = -(row - c.height / 2) / (c.height / 2) / c.zoom;
      x = (col - c.width / 2) / (c.height / 2) / c.zoom;
      break;
  }
  return {s * x * c.scale, (y0 + s * y) * c.scale};
}

// The centre row from PROJ's forward projection of the centre, limited as the world maps are.
double CenterRow(const ProjCase& c) {
  if (c.frame == Frame::kTransverse || c.frame == Frame::kDisc) return 0;
  const double lat0 = c.off_pole && std::fabs(c.lat0) == 90.0 ? std::copysign(89.9999, c.lat0) : c.lat0;
  const std::vector<Point> xy = RunProj(Definition(c) + " -f %.15f", {{c.lon0, lat0}});
  if (xy.empty()) return NAN;
  double y0 = xy[0].y / c.scale;
  double limit = 1e300;
  if (c.clamp) limit = c.zoom >= 1 ? c.extent - c.extent / c.zoom : 0;
  if (c.frame == Frame::kVanDerGrinten) limit = std::fmax(0.0, 2 - 1 / c.zoom);
  if (std::fabs(y0) > limit) y0 = std::copysign(limit, y0);
  return y0;
}

class ProjectionAgainstProj : public ::testing::TestWithParam<ProjCase> {};

TEST_P(ProjectionAgainstProj, InverseAgreesOnAGridOfPixels) {
  const ProjCase& c = GetParam();
  const ProjectionView view{c.width, c.height, c.lat0, c.lon0, c.zoom, c.invert};
  const double y0 = CenterRow(c);
  ASSERT_TRUE(std::isfinite(y0));

  // 17 x 13 pixels from edge to edge, plus the picture's centre.
  std::vector<std::pair<int, int>> pixels;
  for (int i = 0; i <= 16; ++i)
    for (int j = 0; j <= 12; ++j)
      pixels.push_back({static_cast<int>(std::lround(i * (c.width - 1) / 16)),
                        static_cast<int>(std::lround(j * (c.height - 1) / 12))});
  pixels.push_back({static_cast<int>(c.width / 2), static_cast<int>(c.height / 2)});

  std::vector<Point> plane;
  for (auto [col, row] : pixels) plane.push_back(Plane(c, y0, col, row));
  const std::vector<Point> geo = RunProj(Definition(c) + " -I -f %.12f", plane);
  ASSERT_EQ(geo.size(), plane.size());
  // A point is on the map when PROJ's forward projection takes it back to where it came
  // from (outside the map the inverses answer points that do not), on the globe, and for
  // the pseudo-cylinders within 180 degrees of the central meridian.
  const std::vector<Point> back = RunProj(Definition(c) + " -f %.12f", geo);
  ASSERT_EQ(back.size(), plane.size());

  auto on_map_for_proj = [&](const Point& g, const Point& b, const Point& p) {
    const bool round_trip = std::isfinite(b.x) && std::hypot(b.x - p.x, b.y - p.y) < 1e-6;
    return std::isfinite(g.x) && round_trip && std::fabs(g.y) <= 90.0 + 1e-9 &&
           (!c.pseudo || std::fabs(g.x - c.lon0) <= 180.0 + 1e-9);
  };
  // Pixels exactly on the map's edge (the rim of a disc, the outer meridians) are on the map
  // for the renderer; PROJ may refuse them, so a disagreement there is settled by asking
  // PROJ about the point moved by 1e-4 of its distance towards the plane's origin.
  std::vector<Point> nudged;
  for (const Point& p : plane) nudged.push_back({p.x * (1 - 1e-4), p.y * (1 - 1e-4)});
  const std::vector<Point> nudged_geo = RunProj(Definition(c) + " -I -f %.12f", nudged);
  const std::vector<Point> nudged_back = RunProj(Definition(c) + " -f %.12f", nudged_geo);
  ASSERT_EQ(nudged_back.size(), plane.size());

  int on_map = 0;
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const auto [col, row] = pixels[k];
    MapCoordinate coordinate = 0;
    const bool ours = LocatePixel(c.code, view, col, row, &coordinate);
    const Point g = geo[k];
    const bool theirs = on_map_for_proj(g, back[k], plane[k]);
    SCOPED_TRACE(testing::Message() << c.label << " pixel (" << col << ", " << row << ") plane ("
                                    << plane[k].x << ", " << plane[k].y << ") proj (" << g.x << ", " << g.y << ")");
    if (!theirs) {
      if (c.all_marked) {
        EXPECT_TRUE(ours) << "this projection writes every pixel";
      } else if (ours) {
        EXPECT_TRUE(on_map_for_proj(nudged_geo[k], nudged_back[k], nudged[k])) << "marked off the map";
      }
      continue;
    }
    ASSERT_TRUE(ours) << "not marked on the map";
    ++on_map;
    const double lat = MapLatitude(coordinate), lon = MapLongitude(coordinate);
    EXPECT_NEAR(lat, g.y, c.tolerance);
    if (std::fabs(g.y) < 89.5) {
      const double d = std::remainder(lon - g.x, 360.0);
      EXPECT_NEAR(d, 0.0, c.tolerance) << "longitude " << lon << " vs " << g.x;
    }
  }
  EXPECT_GT(on_map, static_cast<int>(pixels.size()) / 8);
}

INSTANTIATE_TEST_SUITE_P(AllProjections, ProjectionAgainstProj, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orbiscape
