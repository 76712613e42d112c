// Lighting and compositing of the marked pixels: the Sun's elevation gives a daylight
// factor, the shading mode and the Moon a moonlight factor; the day map, the moonlit night
// map and the city lights are mixed by them, the cloud layer is laid over the result, and
// the rims of the disc projections fade into the background. Every mix is done in doubles
// and truncated to an integer per channel.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/map_coordinate.h"

namespace orbiscape {

// `MapShading` codes.
inline constexpr int kShadingReal = 1;
inline constexpr int kShadingFull = 3;
inline constexpr int kShadingVariable = 4;
inline constexpr int kShadingNone = 5;
inline constexpr int kShadingDaylight = 7;

inline constexpr double kLightDegreesPerRadian = 57.2957795130823;
inline constexpr double kLightRadiansPerDegree = 0.0174532925199433;
inline constexpr int kCloudWhite = 251;

struct Rgb {
  int red, green, blue;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A body's sub-point with the sines and cosines that every pixel needs.
struct SubPoint {
  double sin_latitude, cos_latitude;
  double longitude;  // radians

  static SubPoint FromDegrees(double latitude, double longitude) {
    const double phi = latitude * kLightRadiansPerDegree;
    return {std::sin(phi), std::cos(phi), longitude * kLightRadiansPerDegree};
  }
};

// Cosines of the zenith angle at the edges of the lighting ranges: above kDayCos the body
// is more than 6 degrees high, below kNightCos the Sun is more than 12 degrees down, below 0
// the Moon has set. Pixels clearly on one side skip the arc cosine; within kEdgeMargin of an
// edge the elevation is computed as the formula has it.
inline const double kDayCos = std::cos(84.0 / kLightDegreesPerRadian);
inline const double kNightCos = std::cos(102.0 / kLightDegreesPerRadian);
inline constexpr double kEdgeMargin = 1e-9;

// The elevation in degrees for the cosine of the zenith angle, limited to [-1, 1] first:
// rounding can carry the cosine just outside at the body's sub-point and its antipode.
inline double ElevationFromCosine(double c) {
  return 90.0 - std::acos(c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c) * kLightDegreesPerRadian;
}

// Daylight factor for a Sun elevation of at most 6 degrees (above that it is full day):
// 1 at 6, 0.75 at 0, 0 from -12 down.
inline double DaylightFactor(double e) {
  if (e > 0) {
    const double t = 6 - e;
    return 1 - t * t * t / 864;
  }
  if (e > -12) {
    const double t = e + 12;
    return 0.75 * t * t / 144;
  }
  return 0.0;
}

// Real moonlight: the moonlit image fades in over the Moon's first 6 degrees in proportion
// to the square of its height and scales with the lit fraction k.
inline double RealMoonlightFactor(double moon_elevation, double k) {
  if (moon_elevation >= 6) return k;
  if (moon_elevation >= 0) return moon_elevation * moon_elevation / 36 * k;
  return 0.0;
}

inline int Trunc(double v) { return static_cast<int>(v); }

// Ground colour in twilight and at night with night light: the night light L mixes the
// moonlit image N by m with the city lights C, then the day colour D is mixed in by d.
inline int GroundChannel(int day, int night, int city, double d, double m) {
  const int light = Trunc(night * m + city * (1 - m));
  return Trunc(day * d + light * (1 - d));
}

// Cloud opacity a for a cloud byte c, contrast K and intensity I (percent).
inline double CloudOpacity(int c, double contrast, double intensity) {
  int stretched = Trunc((c - 127) * contrast / 100) + 127;
  stretched = stretched < 0 ? 0 : stretched > 255 ? 255 : stretched;
  return (intensity / 100) * (stretched / 255.0);
}

// The colour of clouds in twilight and at night: tinted by the moonlight m, mixed with the
// day white by d.
inline Rgb NightCloudColour(double d, double m) {
  const int tr = Trunc(87 * m + 17 * (1 - m));
  const int tg = Trunc(119 * m + 17 * (1 - m));
  const int tb = Trunc(177 * m + 17 * (1 - m));
  return {Trunc(tr * (1 - d) + kCloudWhite * d), Trunc(tg * (1 - d) + kCloudWhite * d),
          Trunc(tb * (1 - d) + kCloudWhite * d)};
}

// Full day under clouds of opacity a.
inline int DayChannel(int day, double a) { return Trunc(day * (1 - a) + kCloudWhite * a); }
// Twilight or night with night light: clouds of colour cc over the ground g.
inline int NightChannel(int cc, int g, double a) { return Trunc(cc * a + g * (1 - a)); }
// Twilight or night without night light: the clouded day colour dimmed to 25 % at night.
inline int DimmedChannel(int day, double a, double d) { return Trunc(DayChannel(day, a) * (0.75 * d + 0.25)); }

// A source raster as the lighting pass samples it; W and H are the day map's size.
struct SourceRaster {
  const std::uint8_t* pixels;
  std::ptrdiff_t row_bytes;
  double x_scale, y_scale;  // W - 1, H - 1
};

// Bilinear sample of all three channels, each rounded to the nearest integer.
[[gnu::always_inline]] inline Rgb Sample(const SourceRaster& r, double xf, double yf) {
  // x and y are at least 0: truncation is floor.
  const double x = xf * r.x_scale, y = yf * r.y_scale;
  const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(x), j = static_cast<std::ptrdiff_t>(y);
  const double u = x - static_cast<double>(i), v = y - static_cast<double>(j);
  const std::uint8_t* p = r.pixels + j * r.row_bytes + 3 * i;
  const std::uint8_t* q = p + r.row_bytes;
  const double w00 = (1 - u) * (1 - v), w10 = u * (1 - v), w01 = (1 - u) * v, w11 = u * v;
  auto channel = [&](int k) {
    return static_cast<int>(w00 * p[k] + w10 * p[3 + k] + w01 * q[k] + w11 * q[3 + k] + 0.5);
  };
  return {channel(2), channel(1), channel(0)};
}

// The cloud image as the lighting pass samples it.
struct CloudRaster {
  const std::uint8_t* pixels;
  std::ptrdiff_t row_bytes;
  double x_scale, y_scale;  // width - 4, height - 4
};

// Bilinear cloud sample, truncated.
[[gnu::always_inline]] inline int SampleCloud(const CloudRaster& r, double xf, double yf) {
  const double x = xf * r.x_scale, y = yf * r.y_scale;
  const int i = Trunc(x), j = Trunc(y);
  const double u = x - i, v = y - j;
  const std::uint8_t* p = r.pixels + static_cast<std::ptrdiff_t>(j) * r.row_bytes + i;
  const std::uint8_t* q = p + r.row_bytes;
  return Trunc((1 - u) * (1 - v) * p[0] + u * (1 - v) * p[1] + (1 - u) * v * q[0] + u * v * q[1]);
}

struct BandLighting;

// What the rows of a cylindrical projection share column by column: there every marked
// pixel of column c has the MapCoordinate halves[c] | (the row's latitude step), so the
// longitude fraction, the horizontal sample positions and weights of the day map (and the
// rasters of its size) and of the cloud image, and the Sun's and Moon's cos(lambda -
// lambda_body) are the same on every row. Each value is computed with the operations the
// pixel-by-pixel lighting uses, so it is the same double. The arrays hold `width` columns
// and are padded to whole groups of eight with the values of longitude step 0.
struct ColumnTable {
  int width = 0;
  std::vector<double> xf;                    // xs / 65535
  std::vector<double> day_u, day_nu;         // u and 1 - u of x = xf (W - 1)
  std::vector<std::int64_t> day_offset;      // 3 i
  std::vector<double> cloud_u, cloud_nu;     // of x = xf (cloud width - 4)
  std::vector<std::int64_t> cloud_offset;    // i
  std::vector<double> sun_cos, moon_cos;     // LongitudeCosine (empty where the shading needs none)
};

// Fills `table` for the `width` columns whose longitude halves (bits 31-16 of their
// MapCoordinates) are halves[0 .. width), from the band's rasters and longitude tables.
void FillColumnTable(const BandLighting& band, const MapCoordinate* halves, int width, ColumnTable* table);

// Everything one band needs to light its rows, fixed before the row loop.
struct BandLighting {
  int shading = kShadingReal;
  bool night_light = false;  // a night or a city-lights raster is open
  bool real_moon = false;    // shading 1 with a night raster: m follows the Moon's height
  double moonlight = 0;      // m0
  double lit_fraction = 0;   // k
  SubPoint sun{0, 1, 0};
  SubPoint moon{0, 1, 0};
  // cos(lambda - lambda_body) for every packed longitude step (65536 entries each); the
  // Moon's only when its height matters (Real Moonlight). Not read where LongitudeTablesNeeded
  // says so.
  const double* sun_cos = nullptr;
  const double* moon_cos = nullptr;
  // sin and cos of the latitude of every packed latitude step (2 x 65536 entries), for
  // projections whose rows cross many parallels; null where each row keeps its latitude.
  const double* latitude_sines = nullptr;
  SourceRaster day{}, night{}, third{};  // absent rasters read as black
  bool clouds = false;
  CloudRaster cloud{};
  double opacity[256] = {};  // cloud opacity by cloud byte
  bool rim = false;          // a disc projection: fade its outer 3 pixels into the background
  double center_x = 0, center_y = 0, radius = 0;
  // For the cylindrical projections (no rim): the band's per-column values, filled by
  // FillColumnTable after everything above is set; every marked pixel of every row then
  // has the coordinate the table was made from. The vector paths take the per-column work
  // from it; null where the rows are not laid out so.
  const ColumnTable* columns = nullptr;
};

// A black raster for sources that are not open: every sample reads the same zero bytes.
SourceRaster BlackRaster();

// cos(lambda - body.longitude) for the longitude of the packed MapCoordinate step xs.
inline double LongitudeCosine(const SubPoint& body, std::uint32_t xs) {
  const double lambda = (MapXFraction(xs << 16) * 360.0 - 180.0) * kLightRadiansPerDegree;
  return std::cos(lambda - body.longitude);
}

// Fills `table` (65536 entries) with LongitudeCosine of every step.
void FillLongitudeCosines(const SubPoint& body, double* table);

// Fills `table` with sin (entries 0-65535) and cos (65536-131071) of the latitude of every
// packed MapCoordinate step.
void FillLatitudeSines(double* table);

// Lights the marked pixels of one row: `coordinates` and `pixels` point at the row's first
// element; the marker bytes are cleared as the pixels are written.
using ShadeRowFunction = void (*)(const BandLighting& band, int row, int width, const MapCoordinate* coordinates,
                                  std::uint32_t* pixels);

// How the rows are lit: the scalar reference, or several pixels at a time with AVX2 and FMA
// (four) or AVX-512 (eight) -- the same operations in the same order on every lane, so the
// same pixels.
enum class LightingPath { kScalar, kAvx2, kAvx512 };

// The widest path the processor runs, unless the environment variable ORBISCAPE_LIGHTING
// names a narrower one ("scalar", "avx2"); read once per process.
LightingPath DefaultLightingPath();
// Whether this build and processor can run `path`.
bool LightingPathAvailable(LightingPath path);

// The row function for the band's settings, chosen once so that the pixel loop does not
// branch on them. A path that is not available falls back to the scalar one.
ShadeRowFunction SelectShadeRow(const BandLighting& band, LightingPath path = DefaultLightingPath());

// Whether that row function reads the band's longitude tables (sun_cos, moon_cos). The vector
// paths on a band with a column table take the cosines from the column table instead, for
// rows no wider than it; making the tables (65536 cosines each) can then be skipped.
bool LongitudeTablesNeeded(const BandLighting& band, LightingPath path = DefaultLightingPath());

}  // namespace orbiscape
