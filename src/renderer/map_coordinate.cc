#include "renderer/map_coordinate.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

bool HasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

#endif

}  // namespace

void PackMapCoordinates(const double* latitudes, const double* shifted_longitudes, int n, MapCoordinate* out) {
#if defined(__x86_64__)
  static const auto pack = HasAvx2() ? &PackAvx2 : &PackScalar;
  pack(latitudes, shifted_longitudes, n, out);
#else
  PackScalar(latitudes, shifted_longitudes, n, out);
#endif
}

void PackMapCoordinatesByEstimate(const double* latitudes, const double* shifted_longitudes, int n,
                                  MapCoordinate* out, std::uint8_t* settled) {
#if defined(__x86_64__)
  static const auto pack = HasAvx2() ? &PackByEstimateAvx2 : &PackByEstimateScalar;
  pack(latitudes, shifted_longitudes, n, out, settled);
#else
  PackByEstimateScalar(latitudes, shifted_longitudes, n, out, settled);
#endif
}

}  // namespace orbiscape
