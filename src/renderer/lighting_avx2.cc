// The lighting of lighting.cc four pixels at a time with AVX2. Every double operation of the
// scalar formulas is done on four lanes, one pixel each, in the same order and without
// contraction into fused multiply-adds (this file is compiled with -ffp-contract=off; the
// only fused operations are the two written out in CoordinateFraction), so each lane gives
// the scalar result bit for bit: IEEE addition, multiplication, division and square root are
// correctly rounded on every lane, and truncation toward zero is exact. The arc cosines are
// taken per lane with the same library function as the scalar path, and only for pixels
// within the lighting edges, where the scalar path takes them too.
#include "renderer/lighting_vector.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orbiscape::lighting_detail {

#if defined(__x86_64__)

bool Avx2Available() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

// Everything below runs only where Avx2Available() holds.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace {

using V = __m256d;  // one double per pixel

inline V Set(double x) { return _mm256_set1_pd(x); }
inline V Add(V a, V b) { return _mm256_add_pd(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
inline V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
inline V TruncV(V x) { return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
// mask ? b : a, lane by lane.
inline V Select(V a, V b, V mask) { return _mm256_blendv_pd(a, b, mask); }
inline int Bits(V mask) { return _mm256_movemask_pd(mask); }

// All-ones lanes for the set bits of a four-bit lane mask.
inline V LaneMask(int bits) {
  const __m256i lane_bits = _mm256_set_epi64x(8, 4, 2, 1);
  const __m256i set = _mm256_and_si256(_mm256_set1_epi64x(bits), lane_bits);
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane_bits));
}

// steps / 65535 rounded as the division rounds it: the product with the rounded reciprocal
// is corrected once by its exact residual (steps - q * 65535, exact in a fused
// multiply-add). The lighting tests check all 65536 steps against the division.
inline V CoordinateFraction(V steps) {
  const V reciprocal = Set(1.0 / kMapCoordinateSteps);
  const V q = Mul(steps, reciprocal);
  const V residual = _mm256_fnmadd_pd(q, Set(kMapCoordinateSteps), steps);
  return _mm256_fmadd_pd(residual, reciprocal, q);
}

// The four neighbours of a bilinear sample: the byte offset of the upper-left one and the
// weights (1 - u)(1 - v), u(1 - v), (1 - u)v, uv.
struct Taps {
  __m256i offset;
  V w00, w10, w01, w11;
};

[[gnu::always_inline]] inline Taps TapsFor(double x_scale, double y_scale, std::ptrdiff_t row_bytes, int pixel_bytes, V xf, V yf) {
  const V x = Mul(xf, Set(x_scale)), y = Mul(yf, Set(y_scale));
  // x and y are at least 0: truncation is floor.
  const V u = Sub(x, TruncV(x)), v = Sub(y, TruncV(y));
  const V one = Set(1.0);
  const V nu = Sub(one, u), nv = Sub(one, v);
  Taps t;
  t.w00 = Mul(nu, nv);
  t.w10 = Mul(u, nv);
  t.w01 = Mul(nu, v);
  t.w11 = Mul(u, v);
  const __m128i i = _mm_mullo_epi32(_mm256_cvttpd_epi32(x), _mm_set1_epi32(pixel_bytes));
  const __m128i j = _mm256_cvttpd_epi32(y);
  // j * row_bytes in 64 bits: a large raster exceeds 2^31 bytes.
  t.offset = _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(j), _mm256_set1_epi64x(row_bytes)),
                              _mm256_cvtepi32_epi64(i));
  return t;
}

inline Taps TapsFor(const SourceRaster& r, V xf, V yf) { return TapsFor(r.x_scale, r.y_scale, r.row_bytes, 3, xf, yf); }

// Four bytes at base + offset, per lane. (The masked gathers with a zero source: the
// unmasked intrinsics start from an undefined register.)
inline __m128i Gather(const std::uint8_t* base, __m256i offset) {
  return _mm256_mask_i64gather_epi32(_mm_setzero_si128(), reinterpret_cast<const int*>(base), offset,
                                     _mm_set1_epi32(-1), 1);
}

// table[index], per lane.
inline V Lookup(const double* table, __m128i index) {
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

template <int kByte>
inline V Byte(__m128i g) {
  return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(g, 8 * kByte), _mm_set1_epi32(0xFF)));
}

// The scalar weighted sum, term by term from the left.
inline V Weighted(const Taps& t, V c00, V c10, V c01, V c11) {
  V s = Mul(t.w00, c00);
  s = Add(s, Mul(t.w10, c10));
  s = Add(s, Mul(t.w01, c01));
  return Add(s, Mul(t.w11, c11));
}

// Channels by byte: 0 blue, 1 green, 2 red; integral values.
struct Colour {
  V c[3];
};

template <int kByte>
inline V SampleChannel(const Taps& t, __m128i g00, __m128i g10, __m128i g01, __m128i g11) {
  return TruncV(Add(Weighted(t, Byte<kByte>(g00), Byte<kByte>(g10), Byte<kByte>(g01), Byte<kByte>(g11)), Set(0.5)));
}

// Bilinear sample of all three channels, each rounded. The right-hand neighbours are read
// from two bytes further on and shifted, so that no read passes the raster's last byte.
[[gnu::always_inline]] inline Colour Sample(const SourceRaster& r, const Taps& t) {
  const std::uint8_t* p = r.pixels;
  const std::uint8_t* q = r.pixels + r.row_bytes;
  const __m128i g00 = Gather(p, t.offset);
  const __m128i g10 = _mm_srli_epi32(Gather(p + 2, t.offset), 8);
  const __m128i g01 = Gather(q, t.offset);
  const __m128i g11 = _mm_srli_epi32(Gather(q + 2, t.offset), 8);
  return {{SampleChannel<0>(t, g00, g10, g01, g11), SampleChannel<1>(t, g00, g10, g01, g11),
           SampleChannel<2>(t, g00, g10, g01, g11)}};
}

// Cloud opacity of the bilinear cloud sample (truncated). Four bytes read from the sample's
// column stay inside the row: the column is at most width - 3.
[[gnu::always_inline]] inline V CloudOpacityAt(const BandLighting& b, V xf, V yf) {
  const CloudRaster& r = b.cloud;
  const Taps t = TapsFor(r.x_scale, r.y_scale, r.row_bytes, 1, xf, yf);
  const __m128i g0 = Gather(r.pixels, t.offset);
  const __m128i g1 = Gather(r.pixels + r.row_bytes, t.offset);
  const V s = Weighted(t, Byte<0>(g0), Byte<1>(g0), Byte<0>(g1), Byte<1>(g1));
  return Lookup(b.opacity, _mm256_cvttpd_epi32(s));
}

// Which sources are sampled with the day map's neighbours and weights.
struct RowPlan {
  bool night_shared, third_shared;
  double dy;
  // The sines of the last latitude met, for projections whose rows keep their latitude.
  std::uint32_t last_y = 0x10000;
  double sin_lat = 0, cos_lat = 0;
};

bool SameGeometry(const SourceRaster& a, const SourceRaster& b) {
  return a.x_scale == b.x_scale && a.y_scale == b.y_scale && a.row_bytes == b.row_bytes;
}

// sin and cos of the pixels' latitudes: from the band's table, or from the last latitude met.
inline void Latitudes(const BandLighting& b, RowPlan& plan, __m128i ys, int marked, V* sin_lat, V* cos_lat) {
  if (b.latitude_sines) {
    *sin_lat = Lookup(b.latitude_sines, ys);
    *cos_lat = Lookup(b.latitude_sines + 0x10000, ys);
    return;
  }
  const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ys, _mm_set1_epi32(static_cast<int>(plan.last_y)))));
  if ((same & marked) != marked) {
    alignas(16) std::uint32_t y[4];
    alignas(32) double s[4], c[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(y), ys);
    for (int l = 0; l < 4; ++l) {
      if ((marked >> l & 1) && y[l] != plan.last_y) {
        plan.last_y = y[l];
        const double phi = (90.0 - MapYFraction(y[l]) * 180.0) * kLightRadiansPerDegree;
        plan.sin_lat = std::sin(phi);
        plan.cos_lat = std::cos(phi);
      }
      s[l] = plan.sin_lat;
      c[l] = plan.cos_lat;
    }
    *sin_lat = _mm256_load_pd(s);
    *cos_lat = _mm256_load_pd(c);
    return;
  }
  *sin_lat = Set(plan.sin_lat);
  *cos_lat = Set(plan.cos_lat);
}

template <Mode kMode, bool kClouds, bool kRim>
[[gnu::always_inline]] inline void ShadeFour(const BandLighting& b, RowPlan& plan, int column, const MapCoordinate* coordinates,
                      std::uint32_t* pixels) {
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i marked_lanes =
      _mm_xor_si128(_mm_cmpeq_epi32(_mm_srli_epi32(before, 24), _mm_setzero_si128()), _mm_set1_epi32(-1));
  const int marked = _mm_movemask_ps(_mm_castsi128_ps(marked_lanes));
  if (marked == 0) return;
  const __m128i mc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coordinates));
  const __m128i xs = _mm_srli_epi32(mc, 16);
  const __m128i ys = _mm_and_si128(mc, _mm_set1_epi32(0xFFFF));
  const V xf = CoordinateFraction(_mm256_cvtepi32_pd(xs));
  const V yf = CoordinateFraction(_mm256_cvtepi32_pd(ys));

  const V one = Set(1.0), white = Set(kCloudWhite);
  const Taps day_taps = TapsFor(b.day, xf, yf);
  const Colour day = Sample(b.day, day_taps);
  V a = Set(0.0);
  if constexpr (kClouds) a = CloudOpacityAt(b, xf, yf);
  const V clear = Sub(one, a), cloud = Mul(white, a);
  // Full day: D (1 - a) + 251 a.
  Colour out;
  for (int k = 0; k < 3; ++k) out.c[k] = TruncV(Add(Mul(day.c[k], clear), cloud));

  if constexpr (kMode != Mode::kDaylight) {
    V sin_lat, cos_lat;
    Latitudes(b, plan, ys, marked, &sin_lat, &cos_lat);
    const V zenith = Add(Mul(sin_lat, Set(b.sun.sin_latitude)),
                         Mul(Mul(cos_lat, Set(b.sun.cos_latitude)), Lookup(b.sun_cos, xs)));
    int full = Bits(_mm256_cmp_pd(zenith, Set(kDayCos + kEdgeMargin), _CMP_GT_OQ));
    const int edge = Bits(_mm256_cmp_pd(zenith, Set(kNightCos - kEdgeMargin), _CMP_GE_OQ)) & ~full & marked;
    V d = Set(0.0);
    if (edge) {
      alignas(32) double z[4], dl[4] = {0, 0, 0, 0};
      _mm256_store_pd(z, zenith);
      for (int l = 0; l < 4; ++l) {
        if (!(edge >> l & 1)) continue;
        const double e = ElevationFromCosine(z[l]);
        if (e > 6) full |= 1 << l;
        dl[l] = DaylightFactor(e);
      }
      d = _mm256_load_pd(dl);
    }
    const int night = marked & ~full;
    if (night) {
      Colour lit;
      if constexpr (kMode == Mode::kDimmed) {
        // The clouded day colour dimmed: Q (0.75 d + 0.25).
        const V dim = Add(Mul(Set(0.75), d), Set(0.25));
        for (int k = 0; k < 3; ++k) lit.c[k] = TruncV(Mul(out.c[k], dim));
      } else {
        V m = Set(b.moonlight);
        if constexpr (kMode == Mode::kRealMoon) {
          const V moon_zenith = Add(Mul(sin_lat, Set(b.moon.sin_latitude)),
                                    Mul(Mul(cos_lat, Set(b.moon.cos_latitude)), Lookup(b.moon_cos, xs)));
          const V up = _mm256_cmp_pd(moon_zenith, Set(kDayCos + kEdgeMargin), _CMP_GT_OQ);
          const V down = _mm256_cmp_pd(moon_zenith, Set(-kEdgeMargin), _CMP_LT_OQ);
          m = Select(Set(0.0), Set(b.lit_fraction), up);
          const int rising = night & ~Bits(up) & ~Bits(down);
          if (rising) {
            alignas(32) double z[4], ml[4];
            _mm256_store_pd(z, moon_zenith);
            _mm256_store_pd(ml, m);
            for (int l = 0; l < 4; ++l)
              if (rising >> l & 1) ml[l] = RealMoonlightFactor(ElevationFromCosine(z[l]), b.lit_fraction);
            m = _mm256_load_pd(ml);
          }
        }
        const Colour moonlit = Sample(b.night, plan.night_shared ? day_taps : TapsFor(b.night, xf, yf));
        const Colour city = Sample(b.third, plan.third_shared ? day_taps : TapsFor(b.third, xf, yf));
        const V dark = Sub(one, m), dusk = Sub(one, d);
        // Cloud tint by moonlight, blue, green, red.
        const double tint[3] = {177, 119, 87};
        for (int k = 0; k < 3; ++k) {
          // L = N m + C (1 - m); G = D d + L (1 - d).
          const V light = TruncV(Add(Mul(moonlit.c[k], m), Mul(city.c[k], dark)));
          const V ground = TruncV(Add(Mul(day.c[k], d), Mul(light, dusk)));
          if constexpr (kClouds) {
            // T = t m + 17 (1 - m); Cc = T (1 - d) + 251 d; P = Cc a + G (1 - a).
            const V tinted = TruncV(Add(Mul(Set(tint[k]), m), Mul(Set(17.0), dark)));
            const V colour = TruncV(Add(Mul(tinted, dusk), Mul(white, d)));
            lit.c[k] = TruncV(Add(Mul(colour, a), Mul(ground, clear)));
          } else {
            lit.c[k] = ground;
          }
        }
      }
      const V night_lanes = LaneMask(night);
      for (int k = 0; k < 3; ++k) out.c[k] = Select(out.c[k], lit.c[k], night_lanes);
    }
  }

  if constexpr (kRim) {
    const V dx = Sub(_mm256_set_pd(column + 3, column + 2, column + 1, column), Set(b.center_x));
    const V dist = _mm256_sqrt_pd(Add(Mul(dx, dx), Set(plan.dy * plan.dy)));
    const V rim = _mm256_cmp_pd(dist, Set(b.radius - 3), _CMP_GT_OQ);
    if (Bits(rim) & marked) {
      // k = min(max(dist - R + 3, 0), 3) / 3; P (1 - k) + O k.
      const V over = Add(Sub(dist, Set(b.radius)), Set(3.0));
      const V k = _mm256_div_pd(_mm256_min_pd(_mm256_max_pd(over, Set(0.0)), Set(3.0)), Set(3.0));
      const V keep = Sub(one, k);
      const V o[3] = {Byte<0>(before), Byte<1>(before), Byte<2>(before)};
      for (int c = 0; c < 3; ++c) out.c[c] = Select(out.c[c], TruncV(Add(Mul(out.c[c], keep), Mul(o[c], k))), rim);
    }
  }

  const __m128i packed = _mm_or_si128(
      _mm_or_si128(_mm_slli_epi32(_mm256_cvttpd_epi32(out.c[2]), 16), _mm_slli_epi32(_mm256_cvttpd_epi32(out.c[1]), 8)),
      _mm256_cvttpd_epi32(out.c[0]));
  _mm_maskstore_epi32(reinterpret_cast<int*>(pixels), marked_lanes, packed);
}

template <Mode kMode, bool kClouds, bool kRim>
void ShadeRow(const BandLighting& b, int row, int width, const MapCoordinate* coordinates, std::uint32_t* pixels) {
  RowPlan plan{SameGeometry(b.night, b.day), SameGeometry(b.third, b.day), row - b.center_y};
  int c = 0;
  for (; c + 4 <= width; c += 4) ShadeFour<kMode, kClouds, kRim>(b, plan, c, coordinates + c, pixels + c);
  if (c < width) {
    // The last pixels of the row through a padded copy; unmarked padding is not written.
    alignas(16) MapCoordinate mc[4] = {0, 0, 0, 0};
    alignas(16) std::uint32_t px[4] = {0, 0, 0, 0};
    const int n = width - c;
    std::memcpy(mc, coordinates + c, sizeof(MapCoordinate) * n);
    std::memcpy(px, pixels + c, sizeof(std::uint32_t) * n);
    ShadeFour<kMode, kClouds, kRim>(b, plan, c, mc, px);
    for (int l = 0; l < n; ++l)
      if (pixels[c + l] >> 24) pixels[c + l] = px[l];
  }
}

template <Mode kMode>
ShadeRowFunction Pick(bool clouds, bool rim) {
  if (clouds) return rim ? &ShadeRow<kMode, true, true> : &ShadeRow<kMode, true, false>;
  return rim ? &ShadeRow<kMode, false, true> : &ShadeRow<kMode, false, false>;
}

}  // namespace

ShadeRowFunction SelectAvx2ShadeRow(Mode mode, const BandLighting& band) {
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

double Avx2CoordinateFraction(std::uint32_t steps) {
  alignas(32) double out[4];
  _mm256_store_pd(out, CoordinateFraction(_mm256_set1_pd(static_cast<double>(steps))));
  return out[0];
}

#pragma GCC pop_options

#else

bool Avx2Available() { return false; }
ShadeRowFunction SelectAvx2ShadeRow(Mode, const BandLighting&) { return nullptr; }
double Avx2CoordinateFraction(std::uint32_t steps) { return MapYFraction(steps); }

#endif

}  // namespace orbiscape::lighting_detail
