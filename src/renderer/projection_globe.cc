// Globe: the orthographic view of the hemisphere around the centre point. The point on the
// unit sphere under (x, y) is rotated by the centre latitude and longitude into the Earth's
// frame; its longitude is absolute, so no centre offset is added afterwards.
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "renderer/projection_frame.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

struct GlobeRotation {
  double sin_phi0, cos_phi0, sin_lambda0, cos_lambda0;
};

#if defined(__x86_64__)

bool HasAvx2() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

#pragma GCC push_options
#pragma GCC target("avx2,fma")

}  // namespace
}  // namespace orbiscape::projection

// From libsleef (sleef.h declares them only to files built for AVX as a whole).
extern "C" __m256d Sleef_asind4_u10avx2(__m256d);
extern "C" __m256d Sleef_atan2d4_u10avx2(__m256d, __m256d);

namespace orbiscape::projection {
namespace {

// Globe::Inverse on four pixels at a time, for the first multiple of four of the row; the
// count done. Every step is the scalar one (this file is compiled with -ffp-contract=off, so
// `found` is exactly the scalar answer) except the arc sine and the arc tangent, which come
// from SLEEF within 1 ulp: the angles differ from the library's by at most about 1e-13
// degrees.
int InverseFour(const GlobeRotation& g, double y, const double* x, int n, double* latitude, double* longitude,
                std::uint8_t* found) {
  const __m256d yy = _mm256_set1_pd(y), one = _mm256_set1_pd(1.0), degrees = _mm256_set1_pd(kDegreesPerRadian);
  const __m256d sin_phi0 = _mm256_set1_pd(g.sin_phi0), cos_phi0 = _mm256_set1_pd(g.cos_phi0);
  const __m256d sin_lambda0 = _mm256_set1_pd(g.sin_lambda0), cos_lambda0 = _mm256_set1_pd(g.cos_lambda0);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d xx = _mm256_loadu_pd(x + k);
    const __m256d rho2 = _mm256_add_pd(_mm256_mul_pd(xx, xx), _mm256_mul_pd(yy, yy));
    const int on = _mm256_movemask_pd(_mm256_cmp_pd(rho2, one, _CMP_LE_OQ));
    for (int l = 0; l < 4; ++l) found[k + l] = on >> l & 1;
    if (!on) continue;
    const __m256d z = _mm256_sqrt_pd(_mm256_sub_pd(one, rho2));
    const __m256d sin_phi = _mm256_add_pd(_mm256_mul_pd(yy, cos_phi0), _mm256_mul_pd(z, sin_phi0));
    const __m256d j = _mm256_sub_pd(_mm256_mul_pd(z, cos_phi0), _mm256_mul_pd(yy, sin_phi0));
    const __m256d kk = _mm256_sub_pd(_mm256_mul_pd(j, cos_lambda0), _mm256_mul_pd(xx, sin_lambda0));
    const __m256d nn = _mm256_add_pd(_mm256_mul_pd(xx, cos_lambda0), _mm256_mul_pd(j, sin_lambda0));
    const __m256d clamped = _mm256_max_pd(_mm256_min_pd(sin_phi, one), _mm256_set1_pd(-1.0));
    _mm256_storeu_pd(latitude + k, _mm256_mul_pd(Sleef_asind4_u10avx2(clamped), degrees));
    _mm256_storeu_pd(longitude + k, _mm256_mul_pd(Sleef_atan2d4_u10avx2(nn, kk), degrees));
  }
  return k;
}

#pragma GCC pop_options

bool HasAvx512() {
  static const bool available = HasAvx2() && __builtin_cpu_supports("avx512f");
  return available;
}

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

}  // namespace
}  // namespace orbiscape::projection

extern "C" __m512d Sleef_asind8_u10avx512f(__m512d);
extern "C" __m512d Sleef_atan2d8_u10avx512f(__m512d, __m512d);

namespace orbiscape::projection {
namespace {

// InverseFour on eight pixels at a time. (The zero-masked forms of the operations: with all
// lanes on they are the plain ones, whose intrinsics start from an undefined register.)
int InverseEight(const GlobeRotation& g, double y, const double* x, int n, double* latitude, double* longitude,
                 std::uint8_t* found) {
  constexpr __mmask8 kAll = 0xFF;
  const __m512d yy = _mm512_set1_pd(y), one = _mm512_set1_pd(1.0), degrees = _mm512_set1_pd(kDegreesPerRadian);
  const __m512d sin_phi0 = _mm512_set1_pd(g.sin_phi0), cos_phi0 = _mm512_set1_pd(g.cos_phi0);
  const __m512d sin_lambda0 = _mm512_set1_pd(g.sin_lambda0), cos_lambda0 = _mm512_set1_pd(g.cos_lambda0);
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512d xx = _mm512_loadu_pd(x + k);
    const __m512d rho2 = _mm512_add_pd(_mm512_mul_pd(xx, xx), _mm512_mul_pd(yy, yy));
    const int on = _mm512_cmp_pd_mask(rho2, one, _CMP_LE_OQ);
    for (int l = 0; l < 8; ++l) found[k + l] = on >> l & 1;
    if (!on) continue;
    const __m512d z = _mm512_maskz_sqrt_pd(kAll, _mm512_sub_pd(one, rho2));
    const __m512d sin_phi = _mm512_add_pd(_mm512_mul_pd(yy, cos_phi0), _mm512_mul_pd(z, sin_phi0));
    const __m512d j = _mm512_sub_pd(_mm512_mul_pd(z, cos_phi0), _mm512_mul_pd(yy, sin_phi0));
    const __m512d kk = _mm512_sub_pd(_mm512_mul_pd(j, cos_lambda0), _mm512_mul_pd(xx, sin_lambda0));
    const __m512d nn = _mm512_add_pd(_mm512_mul_pd(xx, cos_lambda0), _mm512_mul_pd(j, sin_lambda0));
    const __m512d clamped =
        _mm512_maskz_max_pd(kAll, _mm512_maskz_min_pd(kAll, sin_phi, one), _mm512_set1_pd(-1.0));
    _mm512_storeu_pd(latitude + k, _mm512_mul_pd(Sleef_asind8_u10avx512f(clamped), degrees));
    _mm512_storeu_pd(longitude + k, _mm512_mul_pd(Sleef_atan2d8_u10avx512f(nn, kk), degrees));
  }
  return k;
}

#pragma GCC pop_options

#endif

class Globe {
 public:
  explicit Globe(const ProjectionView& v) : frame_{WindowScale(v, 1.0), 0.0, 180.0} {
    const double phi0 = v.center_latitude * kRadiansPerDegree;
    const double lambda0 = v.center_longitude * kRadiansPerDegree;
    sin_phi0_ = std::sin(phi0);
    cos_phi0_ = std::cos(phi0);
    sin_lambda0_ = std::sin(lambda0);
    cos_lambda0_ = std::cos(lambda0);
  }

  ProjectionFrame frame() const { return frame_; }

  bool BeginRow(double b) {
    y_ = b;
    return std::fabs(b) <= 1.0;
  }

  // Inverse for a row, the arc sine and arc tangent estimated where the processor allows.
  void InverseRowEstimate(const double* x, int n, double* latitude, double* longitude, std::uint8_t* found) const {
    int k = 0;
#if defined(__x86_64__)
    const GlobeRotation g{sin_phi0_, cos_phi0_, sin_lambda0_, cos_lambda0_};
    if (HasAvx512()) k = InverseEight(g, y_, x, n, latitude, longitude, found);
    if (HasAvx2()) k += InverseFour(g, y_, x + k, n - k, latitude + k, longitude + k, found + k);
#endif
    for (; k < n; ++k) found[k] = Inverse(x[k], latitude + k, longitude + k);
  }

  bool Inverse(double x, double* latitude, double* longitude) const {
    const double rho2 = x * x + y_ * y_;
    if (!(rho2 <= 1.0)) return false;
    const double z = std::sqrt(1 - rho2);
    const double sin_phi = y_ * cos_phi0_ + z * sin_phi0_;
    const double j = z * cos_phi0_ - y_ * sin_phi0_;
    const double k = j * cos_lambda0_ - x * sin_lambda0_;
    const double n = x * cos_lambda0_ + j * sin_lambda0_;
    *latitude = std::asin(std::fmax(-1.0, std::fmin(1.0, sin_phi))) * kDegreesPerRadian;
    *longitude = std::atan2(n, k) * kDegreesPerRadian;
    return true;
  }

 private:
  ProjectionFrame frame_;
  double sin_phi0_ = 0, cos_phi0_ = 1, sin_lambda0_ = 0, cos_lambda0_ = 1;
  double y_ = 0;
};

}  // namespace

const ProjectionEntry kGlobeEntry{13, "globe", "Globe", &Project<Globe>};

}  // namespace orbiscape::projection
