/*
 * Lights the marked pixels of one row with scalar code, builds the per-band tables the row
 * functions read, and picks which row function a band uses. ShadeRow is instantiated for every
 * combination of shading mode, clouds and rim, so its pixel loop never branches on band settings.
 * SelectShadeRow turns the band's shading, night_light and real_moon into a Mode and asks the
 * vector selector for the requested path when the processor runs it. If that gives nothing, it
 * returns the matching scalar instantiation through Pick. The Fill functions must have filled the
 * tables a band points at before any of its rows are shaded.
 */
#include "renderer/lighting.h"

#include <cstdlib>
#include <cstring>

#include "renderer/lighting_vector.h"

namespace orbiscape {
namespace {

using lighting_detail::Mode;

// Zeros around the black raster's pixels: the vector paths read a few bytes on either side
// of a sample's six.
const std::uint8_t kBlack[24] = {};

// Red goes to bits 23-16, green to 15-8 and blue to 7-0, and the top byte is left zero, so a
// written pixel no longer counts as marked.
inline std::uint32_t Pack(const Rgb& c) {
  return (static_cast<std::uint32_t>(c.red) << 16) | (static_cast<std::uint32_t>(c.green) << 8) |
         static_cast<std::uint32_t>(c.blue);
}

inline Rgb DayUnderClouds(const Rgb& day, double a) {
  return {DayChannel(day.red, a), DayChannel(day.green, a), DayChannel(day.blue, a)};
}

template <Mode kMode, bool kClouds, bool kRim>
void ShadeRow(const BandLighting& b, int row, int width, const MapCoordinate* coordinates, std::uint32_t* pixels) {
  // Only the rim fade reads dy, as the row's vertical distance from the disc centre.
  const double dy = row - b.center_y;
  // Neighbouring pixels mostly share a latitude; its sines are kept.
  std::uint32_t last_y = 0x10000;
  // These hold the latitude halves of the Sun's and Moon's zenith cosines. last_y starts at
  // 0x10000, which no 16-bit step equals, so the first marked pixel always fills them.
  double sun_sin = 0, sun_cos = 0, moon_sin = 0, moon_cos = 0;
  for (int c = 0; c < width; ++c) {
    const std::uint32_t before = pixels[c];
    // A zero top byte marks a background pixel, which is left as it is.
    if ((before >> 24) == 0) continue;
    const MapCoordinate mc = coordinates[c];
    const double xf = MapXFraction(mc), yf = MapYFraction(mc);
    const Rgb day = Sample(b.day, xf, yf);
    double a = 0;
    // Without clouds a stays 0, so every cloud mix below returns the ground or day colour
    // unchanged.
    if constexpr (kClouds) a = b.opacity[SampleCloud(b.cloud, xf, yf)];
    Rgb out;
    if constexpr (kMode == Mode::kDaylight) {
      out = DayUnderClouds(day, a);
    } else {
      // The low 16 bits are the latitude step, and the sines are recomputed only when it changes.
      if ((mc & 0xFFFFu) != last_y) {
        last_y = mc & 0xFFFFu;
        double sin_lat, cos_lat;
        if (b.latitude_sines) {
          sin_lat = b.latitude_sines[last_y];
          cos_lat = b.latitude_sines[0x10000 + last_y];
        } else {
          // This uses the same formula as FillLatitudeSines, so both branches give the same
          // doubles.
          const double phi = (90.0 - yf * 180.0) * kLightRadiansPerDegree;
          sin_lat = std::sin(phi);
          cos_lat = std::cos(phi);
        }
        sun_sin = sin_lat * b.sun.sin_latitude;
        sun_cos = cos_lat * b.sun.cos_latitude;
        moon_sin = sin_lat * b.moon.sin_latitude;
        moon_cos = cos_lat * b.moon.cos_latitude;
      }
      const std::uint32_t xs = mc >> 16;
      // Spherical law of cosines: sin(phi) sin(delta) + cos(phi) cos(delta) cos(lambda -
      // lambda_sun).
      const double zenith = sun_sin + sun_cos * b.sun_cos[xs];
      double d = 0;
      bool full_day = zenith > kDayCos + kEdgeMargin;
      // Pixels past the night edge keep d = 0 without an arc cosine. Example: zenith 0 gives e = 0
      // and d = 1 - 216/864 = 0.75.
      if (!full_day && zenith >= kNightCos - kEdgeMargin) {
        const double e = ElevationFromCosine(zenith);
        full_day = e > 6;
        d = DaylightFactor(e);
      }
      if (full_day) {
        out = DayUnderClouds(day, a);
      } else if constexpr (kMode == Mode::kDimmed) {
        out = {DimmedChannel(day.red, a, d), DimmedChannel(day.green, a, d), DimmedChannel(day.blue, a, d)};
      } else {
        // Night-light mode keeps the fixed moonlight m0; only Real Moonlight replaces it per
        // pixel.
        double m = b.moonlight;
        if constexpr (kMode == Mode::kRealMoon) {
          const double moon_zenith = moon_sin + moon_cos * b.moon_cos[xs];
          // Example: a Moon 3 degrees up with lit fraction 0.8 gives m = 9/36 * 0.8 = 0.2.
          if (moon_zenith > kDayCos + kEdgeMargin)
            m = b.lit_fraction;
          else if (moon_zenith < -kEdgeMargin)
            m = 0;
          else
            m = RealMoonlightFactor(ElevationFromCosine(moon_zenith), b.lit_fraction);
        }
        const Rgb night = Sample(b.night, xf, yf);
        const Rgb city = Sample(b.third, xf, yf);
        // Example: day 200, night 40, city 100 with d = m = 0.5 give light = trunc(20 + 50) = 70
        // and ground = trunc(100 + 35) = 135.
        const Rgb ground{GroundChannel(day.red, night.red, city.red, d, m),
                         GroundChannel(day.green, night.green, city.green, d, m),
                         GroundChannel(day.blue, night.blue, city.blue, d, m)};
        if constexpr (kClouds) {
          const Rgb cc = NightCloudColour(d, m);
          out = {NightChannel(cc.red, ground.red, a), NightChannel(cc.green, ground.green, a),
                 NightChannel(cc.blue, ground.blue, a)};
        } else {
          out = ground;  // clouds of opacity 0 leave the ground as it is
        }
      }
    }
    if constexpr (kRim) {
      const double dx = c - b.center_x;
      const double dist = std::sqrt(dx * dx + dy * dy);
      // The low 24 bits of the unlit pixel hold the background. Example: radius 100 and dist 98.5
      // give over = 1.5 and k = 0.5, which is halfway to the background.
      if (dist > b.radius - 3) {
        const double over = dist - b.radius + 3;
        const double k = (over < 0.0 ? 0.0 : over > 3.0 ? 3.0 : over) / 3;
        const int br = (before >> 16) & 0xFF, bg = (before >> 8) & 0xFF, bb = before & 0xFF;
        out = {Trunc(out.red * (1 - k) + br * k), Trunc(out.green * (1 - k) + bg * k),
               Trunc(out.blue * (1 - k) + bb * k)};
      }
    }
    pixels[c] = Pack(out);
  }
}

// Returns one of the four clouds/rim instantiations for kMode.
template <Mode kMode>
ShadeRowFunction Pick(bool clouds, bool rim) {
  if (clouds) return rim ? &ShadeRow<kMode, true, true> : &ShadeRow<kMode, true, false>;
  return rim ? &ShadeRow<kMode, false, true> : &ShadeRow<kMode, false, false>;
}

}  // namespace

// The pointer sits 8 bytes into 24 zeros, with row_bytes 0 and scales 0. Every sample therefore
// lands on offset 0, and reads a few bytes either side stay within zeros.
SourceRaster BlackRaster() { return {kBlack + 8, 0, 0.0, 0.0}; }

void FillLatitudeSines(double* table) {
  // A 32-bit counter lets ys reach 0xFFFF and stop. The table must hold 2 x 65536 doubles, sines
  // first.
  for (std::uint32_t ys = 0; ys <= 0xFFFF; ++ys) {
    const double phi = (90.0 - MapYFraction(ys) * 180.0) * kLightRadiansPerDegree;
    table[ys] = std::sin(phi);
    table[0x10000 + ys] = std::cos(phi);
  }
}

void FillLongitudeCosines(const SubPoint& body, double* table) {
  for (std::uint32_t xs = 0; xs <= 0xFFFF; ++xs) table[xs] = LongitudeCosine(body, xs);
}

void FillColumnTable(const BandLighting& band, const MapCoordinate* halves, int width, ColumnTable* table) {
  // A negative width counts as 0. padded rounds up to whole groups of eight, so 13 becomes 16.
  const int n = width < 0 ? 0 : width;
  const std::size_t padded = (static_cast<std::size_t>(n) + 7) / 8 * 8;
  table->width = n;
  table->xf.assign(padded, 0.0);
  table->day_u.assign(padded, 0.0);
  table->day_nu.assign(padded, 0.0);
  table->day_offset.assign(padded, 0);
  table->cloud_u.assign(padded, 0.0);
  table->cloud_nu.assign(padded, 0.0);
  table->cloud_offset.assign(padded, 0);
  // The Sun's wherever the shading looks at the night side, the Moon's in Real Moonlight.
  const bool sun = band.shading != kShadingDaylight, moon = band.shading == kShadingReal;
  // These arrays stay empty where the shading never reads them.
  table->sun_cos.assign(sun ? padded : 0, 0.0);
  table->moon_cos.assign(moon ? padded : 0, 0.0);
  for (std::size_t c = 0; c < padded; ++c) {
    // The padding samples longitude step 0: any valid position, never written.
    const MapCoordinate half = c < static_cast<std::size_t>(n) ? halves[c] & 0xFFFF0000u : 0u;
    const std::uint32_t xs = half >> 16;
    // The same operations as the pixel-by-pixel paths: x = xf scale, i = trunc x (x >= 0),
    // u = x - i, 1 - u; the byte offset of column i.
    const double xf = MapXFraction(half);
    table->xf[c] = xf;
    const double x = xf * band.day.x_scale;
    const double i = std::trunc(x);
    table->day_u[c] = x - i;
    table->day_nu[c] = 1.0 - table->day_u[c];
    // Day rasters take three bytes per pixel, hence 3 i, while cloud offsets count single bytes.
    table->day_offset[c] = 3 * static_cast<std::int64_t>(i);
    const double cx = xf * band.cloud.x_scale;
    const double ci = std::trunc(cx);
    table->cloud_u[c] = cx - ci;
    table->cloud_nu[c] = 1.0 - table->cloud_u[c];
    table->cloud_offset[c] = static_cast<std::int64_t>(ci);
    if (sun) table->sun_cos[c] = LongitudeCosine(band.sun, xs);
    if (moon) table->moon_cos[c] = LongitudeCosine(band.moon, xs);
  }
}

// The scalar path is always available.
bool LightingPathAvailable(LightingPath path) {
  switch (path) {
    case LightingPath::kAvx512:
      return lighting_detail::Avx512Available();
    case LightingPath::kAvx2:
      return lighting_detail::Avx2Available();
    case LightingPath::kScalar:
      break;
  }
  return true;
}

LightingPath DefaultLightingPath() {
  // The static initialiser runs once, so a later change to the environment has no effect. A value
  // other than "scalar" or "avx2" keeps AVX-512 as the widest path.
  static const LightingPath path = [] {
    const char* choice = std::getenv("ORBISCAPE_LIGHTING");
    LightingPath widest = LightingPath::kAvx512;
    if (choice && std::strcmp(choice, "scalar") == 0) widest = LightingPath::kScalar;
    if (choice && std::strcmp(choice, "avx2") == 0) widest = LightingPath::kAvx2;
    // Falls back step by step: AVX-512 to AVX2 to scalar.
    if (widest == LightingPath::kAvx512 && !LightingPathAvailable(widest)) widest = LightingPath::kAvx2;
    if (widest == LightingPath::kAvx2 && !LightingPathAvailable(widest)) widest = LightingPath::kScalar;
    return widest;
  }();
  return path;
}

bool LongitudeTablesNeeded(const BandLighting& band, LightingPath path) {
  const bool vector = (path == LightingPath::kAvx512 || path == LightingPath::kAvx2) && LightingPathAvailable(path);
  // Only a vector path that runs, on a band with a column table, skips the longitude tables.
  return !(vector && band.columns != nullptr);
}

ShadeRowFunction SelectShadeRow(const BandLighting& band, LightingPath path) {
  // Shading 7 is daylight. Without night light it is dimmed. Otherwise real_moon picks Real
  // Moonlight, and any other band uses fixed night light.
  Mode mode = Mode::kNightLight;
  if (band.shading == kShadingDaylight)
    mode = Mode::kDaylight;
  else if (!band.night_light)
    mode = Mode::kDimmed;
  else if (band.real_moon)
    mode = Mode::kRealMoon;
  // A vector selector that returns null falls through to the scalar functions.
  if (path == LightingPath::kAvx512 && LightingPathAvailable(path))
    if (ShadeRowFunction f = lighting_detail::SelectAvx512ShadeRow(mode, band)) return f;
  if (path == LightingPath::kAvx2 && LightingPathAvailable(path))
    if (ShadeRowFunction f = lighting_detail::SelectAvx2ShadeRow(mode, band)) return f;
  switch (mode) {
    case Mode::kDaylight:
      return Pick<Mode::kDaylight>(band.clouds, band.rim);
    case Mode::kDimmed:
      return Pick<Mode::kDimmed>(band.clouds, band.rim);
    case Mode::kRealMoon:
      return Pick<Mode::kRealMoon>(band.clouds, band.rim);
    case Mode::kNightLight:
      break;
  }
  return Pick<Mode::kNightLight>(band.clouds, band.rim);
}

}  // namespace orbiscape
