#include "renderer/map_coordinate.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "renderer/processor.h"

namespace orbiscape {
namespace {

void PackScalar(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out) {
  for (int k = 0; k < n; ++k) out[k] = PackShiftedLongitude(latitudes[k], shifted_longitudes[k]);
}

void PackByEstimateScalar(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out,
                          std::uint8_t* settled) {
  for (int k = 0; k < n; ++k) settled[k] = PackByEstimate(latitudes[k], shifted_longitudes[k], out + k);
}

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2,fma")

// The estimates of ReduceModulo360 and QuantiseFraction on four lanes, with the same
// operations in the same order (this file is compiled with -ffp-contract=off); a lane whose
// estimate is not decisive goes through the scalar function, which divides where it must.

// Whether t - floor(t) keeps clear of the integers; floor(t) in *f.
inline __m256d Decisive(__m256d t, __m256d* f) {
  *f = _mm256_floor_pd(t);
  const __m256d frac = _mm256_sub_pd(t, *f);
  return _mm256_and_pd(_mm256_cmp_pd(frac, _mm256_set1_pd(kPackSafeDistance), _CMP_GT_OQ),
                       _mm256_cmp_pd(frac, _mm256_set1_pd(1.0 - kPackSafeDistance), _CMP_LT_OQ));
}

// 0 <= a <= high.
inline __m256d Within(__m256d a, double high) {
  return _mm256_and_pd(_mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_GE_OQ),
                       _mm256_cmp_pd(a, _mm256_set1_pd(high), _CMP_LE_OQ));
}

// PackByEstimate on four lanes; the lanes it settles as a bit mask.
inline int PackFour(const double* latitudes, const double* shifted_longitudes, MapCoordinate* out) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d x = _mm256_loadu_pd(shifted_longitudes);
  // ReduceModulo360.
  __m256d whole;
  __m256d ok = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(-1e6), _CMP_GT_OQ),
                             _mm256_cmp_pd(x, _mm256_set1_pd(1e6), _CMP_LT_OQ));
  ok = _mm256_and_pd(ok, Decisive(_mm256_mul_pd(x, _mm256_set1_pd(1.0 / 360.0)), &whole));
  const __m256d reduced = _mm256_sub_pd(x, _mm256_mul_pd(whole, _mm256_set1_pd(360.0)));
  // QuantiseFraction of the longitude and of the latitude.
  __m256d xs, ys;
  ok = _mm256_and_pd(ok, Within(reduced, 360.0));
  ok = _mm256_and_pd(
      ok, Decisive(_mm256_add_pd(_mm256_mul_pd(reduced, _mm256_set1_pd(kMapCoordinateSteps / 360.0)), half), &xs));
  const __m256d a = _mm256_sub_pd(_mm256_set1_pd(90.0), _mm256_loadu_pd(latitudes));
  ok = _mm256_and_pd(ok, Within(a, 180.0));
  ok = _mm256_and_pd(
      ok, Decisive(_mm256_add_pd(_mm256_mul_pd(a, _mm256_set1_pd(kMapCoordinateSteps / 180.0)), half), &ys));
  const __m128i packed =
      _mm_or_si128(_mm_slli_epi32(_mm256_cvttpd_epi32(xs), 16), _mm256_cvttpd_epi32(ys));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return _mm256_movemask_pd(ok);
}

void PackAvx2(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const int settled = PackFour(latitudes + k, shifted_longitudes + k, out + k);
    if (settled != 0xF)
      for (int l = 0; l < 4; ++l)
        if (!(settled >> l & 1)) out[k + l] = PackShiftedLongitude(latitudes[k + l], shifted_longitudes[k + l]);
  }
  PackScalar(latitudes + k, shifted_longitudes + k, n - k, out + k);
}

void PackByEstimateAvx2(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out,
                        std::uint8_t* settled) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const int bits = PackFour(latitudes + k, shifted_longitudes + k, out + k);
    for (int l = 0; l < 4; ++l) settled[k + l] = bits >> l & 1;
  }
  PackByEstimateScalar(latitudes + k, shifted_longitudes + k, n - k, out + k, settled + k);
}

#pragma GCC pop_options

// kLaneBytes[m]: byte l is bit l of m, for eight settled flags stored at once.
constexpr std::array<std::uint64_t, 256> kLaneBytes = [] {
  std::array<std::uint64_t, 256> t{};
  for (int m = 0; m < 256; ++m)
    for (int l = 0; l < 8; ++l)
      if (m >> l & 1) t[m] |= std::uint64_t{1} << (8 * l);
  return t;
}();

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

// Decisive and Within on eight lanes. (The zero-masked form of the rounding: with all lanes
// on it is the plain one, whose intrinsic starts from an undefined register.)
inline __mmask8 Decisive8(__m512d t, __m512d* f) {
  *f = _mm512_maskz_roundscale_pd(0xFF, t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512d frac = _mm512_sub_pd(t, *f);
  return _mm512_cmp_pd_mask(frac, _mm512_set1_pd(kPackSafeDistance), _CMP_GT_OQ) &
         _mm512_cmp_pd_mask(frac, _mm512_set1_pd(1.0 - kPackSafeDistance), _CMP_LT_OQ);
}

inline __mmask8 Within8(__m512d a, double high) {
  return _mm512_cmp_pd_mask(a, _mm512_setzero_pd(), _CMP_GE_OQ) &
         _mm512_cmp_pd_mask(a, _mm512_set1_pd(high), _CMP_LE_OQ);
}

// PackFour on the eight lanes selected by `lanes` (the others are not read): the lanes it
// settles, their packed coordinates in *packed. A group whose latitudes are all not numbers
// settles nothing and costs only that test. The tests are combined as a tree, not one after
// the other, to keep the chain of mask operations short.
inline __mmask8 PackEight(const double* latitudes, const double* shifted_longitudes, __mmask8 lanes,
                          __m256i* packed) {
  const __m512d latitude = _mm512_maskz_loadu_pd(lanes, latitudes);
  const __mmask8 numbers = _mm512_mask_cmp_pd_mask(lanes, latitude, latitude, _CMP_ORD_Q);
  if (!numbers) return 0;
  const __m512d x = _mm512_maskz_loadu_pd(lanes, shifted_longitudes);
  const __m512d half = _mm512_set1_pd(0.5);
  // ReduceModulo360.
  __m512d whole;
  const __mmask8 in_range =
      _mm512_cmp_pd_mask(x, _mm512_set1_pd(-1e6), _CMP_GT_OQ) & _mm512_cmp_pd_mask(x, _mm512_set1_pd(1e6), _CMP_LT_OQ);
  const __mmask8 whole_ok = Decisive8(_mm512_mul_pd(x, _mm512_set1_pd(1.0 / 360.0)), &whole);
  const __m512d reduced = _mm512_sub_pd(x, _mm512_mul_pd(whole, _mm512_set1_pd(360.0)));
  // QuantiseFraction of the longitude and of the latitude.
  __m512d xs, ys;
  const __mmask8 x_ok =
      Within8(reduced, 360.0) &
      Decisive8(_mm512_add_pd(_mm512_mul_pd(reduced, _mm512_set1_pd(kMapCoordinateSteps / 360.0)), half), &xs);
  const __m512d a = _mm512_sub_pd(_mm512_set1_pd(90.0), latitude);
  const __mmask8 y_ok =
      Within8(a, 180.0) &
      Decisive8(_mm512_add_pd(_mm512_mul_pd(a, _mm512_set1_pd(kMapCoordinateSteps / 180.0)), half), &ys);
  // Every lane converted (the unsettled ones to anything), so that the conversions need not
  // wait for the tests.
  *packed = _mm256_or_si256(_mm256_slli_epi32(_mm512_maskz_cvttpd_epi32(0xFF, xs), 16),
                            _mm512_maskz_cvttpd_epi32(0xFF, ys));
  return (numbers & in_range) & (whole_ok & x_ok) & y_ok;
}

// The lanes of the group at k: all eight, or those up to n.
inline __mmask8 GroupLanes(int k, int n) { return n - k >= 8 ? 0xFF : static_cast<__mmask8>((1u << (n - k)) - 1); }

void PackAvx512(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out) {
  for (int k = 0; k < n; k += 8) {
    const __mmask8 lanes = GroupLanes(k, n);
    __m256i packed = _mm256_setzero_si256();
    const unsigned settled = PackEight(latitudes + k, shifted_longitudes + k, lanes, &packed);
    if (lanes == 0xFF) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), packed);
    } else {
      alignas(32) MapCoordinate group[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(group), packed);
      for (int l = 0; k + l < n; ++l) out[k + l] = group[l];
    }
    if (settled != lanes)
      for (int l = 0; l < 8 && k + l < n; ++l)
        if (!(settled >> l & 1)) out[k + l] = PackShiftedLongitude(latitudes[k + l], shifted_longitudes[k + l]);
  }
}

void PackByEstimateAvx512(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out,
                          std::uint8_t* settled) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256i packed;
    const __mmask8 bits = PackEight(latitudes + k, shifted_longitudes + k, 0xFF, &packed);
    if (bits) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), packed);
    std::memcpy(settled + k, &kLaneBytes[bits], 8);
  }
  if (k < n) {
    __m256i packed = _mm256_setzero_si256();
    const __mmask8 bits = PackEight(latitudes + k, shifted_longitudes + k, GroupLanes(k, n), &packed);
    alignas(32) MapCoordinate group[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(group), packed);
    for (int l = 0; k + l < n; ++l) {
      settled[k + l] = bits >> l & 1;
      if (bits >> l & 1) out[k + l] = group[l];
    }
  }
}

#pragma GCC pop_options

#endif

}  // namespace

void PackMapCoordinates(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out) {
#if defined(__x86_64__)
  static const auto pack = HasAvx512F() ? &PackAvx512 : HasAvx2Fma() ? &PackAvx2 : &PackScalar;
  pack(latitudes, shifted_longitudes, n, out);
#else
  PackScalar(latitudes, shifted_longitudes, n, out);
#endif
}

void PackMapCoordinatesByEstimate(const double* latitudes, const double* shifted_longitudes, int n,
                                  MapCoordinate* out, std::uint8_t* settled) {
#if defined(__x86_64__)
  static const auto pack = HasAvx512F()  ? &PackByEstimateAvx512
                           : HasAvx2Fma() ? &PackByEstimateAvx2
                                       : &PackByEstimateScalar;
  pack(latitudes, shifted_longitudes, n, out, settled);
#else
  PackByEstimateScalar(latitudes, shifted_longitudes, n, out, settled);
#endif
}

}  // namespace orbiscape
