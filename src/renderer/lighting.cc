#include "renderer/lighting.h"

namespace orbiscape {
namespace {

// How the pixels of a band are lit; fixed per band.
enum class Mode {
  kDaylight,    // shading 7: every pixel is in full day
  kRealMoon,    // night light, moonlight from the Moon's height at the pixel
  kNightLight,  // night light, moonlight m0 everywhere
  kDimmed,      // neither night image nor city lights: the day map dimmed
};

const std::uint8_t kBlack[6] = {0, 0, 0, 0, 0, 0};

inline std::uint32_t Pack(const Rgb& c) {
  return (static_cast<std::uint32_t>(c.red) << 16) | (static_cast<std::uint32_t>(c.green) << 8) |
         static_cast<std::uint32_t>(c.blue);
}

inline Rgb DayUnderClouds(const Rgb& day, double a) {
  return {DayChannel(day.red, a), DayChannel(day.green, a), DayChannel(day.blue, a)};
}

template <Mode kMode, bool kClouds, bool kRim>
void ShadeRow(const BandLighting& b, int row, int width, const MapCoordinate* coordinates, std::uint32_t* pixels) {
  const double dy = row - b.center_y;
  // Neighbouring pixels mostly share a latitude; its sine and cosine are kept.
  std::uint32_t last_y = 0x10000;
  double sin_lat = 0, cos_lat = 1;
  for (int c = 0; c < width; ++c) {
    const std::uint32_t before = pixels[c];
    if ((before >> 24) == 0) continue;
    const MapCoordinate mc = coordinates[c];
    const double xf = MapXFraction(mc), yf = MapYFraction(mc);
    const Rgb day = Sample(b.day, xf, yf);
    double a = 0;
    if constexpr (kClouds) a = b.opacity[SampleCloud(b.cloud, xf, yf)];
    Rgb out;
    if constexpr (kMode == Mode::kDaylight) {
      out = DayUnderClouds(day, a);
    } else {
      if ((mc & 0xFFFFu) != last_y) {
        last_y = mc & 0xFFFFu;
        const double phi = (90.0 - yf * 180.0) * kLightRadiansPerDegree;
        sin_lat = std::sin(phi);
        cos_lat = std::cos(phi);
      }
      const double lambda = (xf * 360.0 - 180.0) * kLightRadiansPerDegree;
      const double e = Elevation(sin_lat, cos_lat, lambda, b.sun);
      if (e > 6) {
        out = DayUnderClouds(day, a);
      } else {
        const double d = DaylightFactor(e);
        if constexpr (kMode == Mode::kDimmed) {
          out = {DimmedChannel(day.red, a, d), DimmedChannel(day.green, a, d), DimmedChannel(day.blue, a, d)};
        } else {
          double m = b.moonlight;
          if constexpr (kMode == Mode::kRealMoon)
            m = RealMoonlightFactor(Elevation(sin_lat, cos_lat, lambda, b.moon), b.lit_fraction);
          const Rgb night = Sample(b.night, xf, yf);
          const Rgb city = Sample(b.third, xf, yf);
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
    }
    if constexpr (kRim) {
      const double dx = c - b.center_x;
      const double dist = std::sqrt(dx * dx + dy * dy);
      if (dist > b.radius - 3) {
        const double k = std::fmin(std::fmax(dist - b.radius + 3, 0.0), 3.0) / 3;
        const int br = (before >> 16) & 0xFF, bg = (before >> 8) & 0xFF, bb = before & 0xFF;
        out = {Trunc(out.red * (1 - k) + br * k), Trunc(out.green * (1 - k) + bg * k),
               Trunc(out.blue * (1 - k) + bb * k)};
      }
    }
    pixels[c] = Pack(out);
  }
}

template <Mode kMode>
ShadeRowFunction Pick(bool clouds, bool rim) {
  if (clouds) return rim ? &ShadeRow<kMode, true, true> : &ShadeRow<kMode, true, false>;
  return rim ? &ShadeRow<kMode, false, true> : &ShadeRow<kMode, false, false>;
}

}  // namespace

SourceRaster BlackRaster() { return {kBlack, 0, 0.0, 0.0}; }

ShadeRowFunction SelectShadeRow(const BandLighting& band) {
  if (band.shading == kShadingDaylight) return Pick<Mode::kDaylight>(band.clouds, band.rim);
  if (!band.night_light) return Pick<Mode::kDimmed>(band.clouds, band.rim);
  if (band.real_moon) return Pick<Mode::kRealMoon>(band.clouds, band.rim);
  return Pick<Mode::kNightLight>(band.clouds, band.rim);
}

}  // namespace orbiscape
