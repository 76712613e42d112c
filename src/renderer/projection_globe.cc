// Globe: the row estimate's vector lanes and the parts of the class that use them.
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "renderer/processor.h"
#include "renderer/projection_globe.h"
#include "renderer/projection_list.h"

namespace orbiscape::projection {
namespace {

struct GlobeRotation {
  double sin_phi0, cos_phi0, sin_lambda0, cos_lambda0;
};

// The arc sines of the estimates, and the arc tangents of the AVX2 ones, come from SLEEF's
// functions within 3.5 ulp. The library's (glibc's asin and atan2) are within 1 ulp and see
// the same argument, so the two angles differ by at most 4.5 ulp of the result: the arc
// sine's lies within pi/2 < 2, where an ulp is at most 2^-52, the arc tangent's within pi < 4,
// at most 2^-51, so both differ by less than 4.5 * 2^-51 = 2.0e-15 radians, 1.2e-13 degrees.
// (The AVX-512 arc tangent, Atan2Eight, is within 7.2e-16 radians; see there.) The two
// products with kDegreesPerRadian round by half an ulp of at most 180 (2^-45 = 2.8e-14) each:
// the estimate lies within 1.5e-13 degrees of the inverse, well inside the 1e-12 its packing
// allows.
#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2,fma")

}  // namespace
}  // namespace orbiscape::projection

// From libsleef (sleef.h declares them only to files built for AVX as a whole).
extern "C" __m256d Sleef_asind4_u35avx2(__m256d);
extern "C" __m256d Sleef_atan2d4_u35avx2(__m256d, __m256d);

namespace orbiscape::projection {
namespace {

// InverseFour: Globe::Inverse on four pixels at a time, all of them on the disc, the last
// group partial.
// Every step is the scalar one (this file is compiled with -ffp-contract=off) except the arc
// sine and the arc tangent. Mirror groups, paired from both ends of the run inwards, share
// the square root and the arc sine (see InverseEight).
class FourLanes {
 public:
  FourLanes(const GlobeRotation& g, double y)
      : yy_(_mm256_set1_pd(y)),
        one_(_mm256_set1_pd(1.0)),
        degrees_(_mm256_set1_pd(kDegreesPerRadian)),
        sin_phi0_(_mm256_set1_pd(g.sin_phi0)),
        cos_phi0_(_mm256_set1_pd(g.cos_phi0)),
        sin_lambda0_(_mm256_set1_pd(g.sin_lambda0)),
        cos_lambda0_(_mm256_set1_pd(g.cos_lambda0)) {}

  void Run(const double* x, int n, double* latitude, double* longitude) const {
    int paired = 0;
    for (; 2 * paired + 8 <= n; paired += 4) {
      const int a = paired, b = n - 4 - a;
      const __m256d left = _mm256_loadu_pd(x + a), right = Reverse(_mm256_loadu_pd(x + b));
      const __m256d same = _mm256_cmp_pd(_mm256_mul_pd(left, left), _mm256_mul_pd(right, right), _CMP_EQ_OQ);
      if (_mm256_movemask_pd(same) != 0xF) {
        Group(left, latitude + a, longitude + a);
        Group(_mm256_loadu_pd(x + b), latitude + b, longitude + b);
        continue;
      }
      __m256d clamped, j;
      Lift(left, &clamped, &j);
      const __m256d phi = _mm256_mul_pd(Sleef_asind4_u35avx2(clamped), degrees_);
      _mm256_storeu_pd(latitude + a, phi);
      _mm256_storeu_pd(latitude + b, Reverse(phi));
      _mm256_storeu_pd(longitude + a, Longitude(left, j));
      _mm256_storeu_pd(longitude + b, Reverse(Longitude(right, j)));
    }
    int k = paired;
    for (; k + 4 <= n - paired; k += 4) Group(_mm256_loadu_pd(x + k), latitude + k, longitude + k);
    if (k < n - paired) {
      // The last few, lanes past them reading x = 0 (on the disc of every row that has one).
      const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - paired - k), _mm256_set_epi64x(3, 2, 1, 0));
      alignas(32) double phi[4], lambda[4];
      Group(_mm256_maskload_pd(x + k, lanes), phi, lambda);
      _mm256_maskstore_pd(latitude + k, lanes, _mm256_load_pd(phi));
      _mm256_maskstore_pd(longitude + k, lanes, _mm256_load_pd(lambda));
    }
  }

 private:
  static __m256d Reverse(__m256d v) { return _mm256_permute4x64_pd(v, 0x1B); }

  // The steps that depend on x only through x * x: the clamped sine of the latitude and j.
  void Lift(__m256d xx, __m256d* clamped, __m256d* j) const {
    const __m256d rho2 = _mm256_add_pd(_mm256_mul_pd(xx, xx), _mm256_mul_pd(yy_, yy_));
    const __m256d z = _mm256_sqrt_pd(_mm256_sub_pd(one_, rho2));
    const __m256d sin_phi = _mm256_add_pd(_mm256_mul_pd(yy_, cos_phi0_), _mm256_mul_pd(z, sin_phi0_));
    *j = _mm256_sub_pd(_mm256_mul_pd(z, cos_phi0_), _mm256_mul_pd(yy_, sin_phi0_));
    *clamped = _mm256_max_pd(_mm256_min_pd(sin_phi, one_), _mm256_set1_pd(-1.0));
  }

  __m256d Longitude(__m256d xx, __m256d j) const {
    const __m256d kk = _mm256_sub_pd(_mm256_mul_pd(j, cos_lambda0_), _mm256_mul_pd(xx, sin_lambda0_));
    const __m256d nn = _mm256_add_pd(_mm256_mul_pd(xx, cos_lambda0_), _mm256_mul_pd(j, sin_lambda0_));
    return _mm256_mul_pd(Sleef_atan2d4_u35avx2(nn, kk), degrees_);
  }

  void Group(__m256d xx, double* latitude, double* longitude) const {
    __m256d clamped, j;
    Lift(xx, &clamped, &j);
    _mm256_storeu_pd(latitude, _mm256_mul_pd(Sleef_asind4_u35avx2(clamped), degrees_));
    _mm256_storeu_pd(longitude, Longitude(xx, j));
  }

  __m256d yy_, one_, degrees_, sin_phi0_, cos_phi0_, sin_lambda0_, cos_lambda0_;
};

void InverseFour(const GlobeRotation& g, double y, const double* x, int n, double* latitude, double* longitude) {
  FourLanes(g, y).Run(x, n, latitude, longitude);
}

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

}  // namespace
}  // namespace orbiscape::projection

extern "C" __m512d Sleef_asind8_u35avx512f(__m512d);

namespace orbiscape::projection {
namespace {

// atan((2i + 1) / 32) for i = 0 .. 15, the centres of sixteen equal parts of [0, 1], as two
// registers of eight for a 16-entry look-up.
struct ArcTangentTable {
  alignas(64) double low[8], high[8];
};

const ArcTangentTable& TheArcTangentTable() {
  static const ArcTangentTable table = [] {
    ArcTangentTable t;
    for (int i = 0; i < 16; ++i) (i < 8 ? t.low[i] : t.high[i - 8]) = std::atan((2 * i + 1) / 32.0);
    return t;
  }();
  return table;
}

// atan2(y, x) on eight lanes of finite values, signed zeros as the library treats them.
// With a = min(|x|, |y|) and b = max(|x|, |y|), t = a / b lies in [0, 1]; the part i of
// [0, 1] holding t (picked with an approximate reciprocal: 16 t is known within 2^-10, so
// the part is the right one or its neighbour) has the centre c = (2i + 1) / 32, and
//   atan(t) = atan(c) + atan(r),  r = (a - c b) / (b + c a),  |r| <= |t - c| < 0.0314,
// with atan(r) = r - r^3/3 + r^5/5 - r^7/7 + r^9/9 cut off below |r|^11 / 11 < 3e-18. The
// error: the fused numerator and denominator and the quotient put r within 3 * 2^-53 of its
// size, 1e-17, the series' own rounding is of the size of an ulp of r, 1e-17, the table
// (the library's atan) 1 ulp of at most pi/4, 1.1e-16, the sum half an ulp, 5.6e-17; so
// atan(t) is within 2e-16. Then pi/2 - atan(t) where |y| > |x| (pi/2 as a double is 6.1e-17
// off, the difference rounds by at most 1.1e-16) and pi minus that where x is negative (pi is
// 1.2e-16 off, the difference rounds by at most 2.2e-16), the sign of y last: the result is
// within 7.2e-16 radians of atan2(y, x).
inline __m512d Atan2Eight(__m512d y, __m512d x, __m512d table_low, __m512d table_high) {
  constexpr __mmask8 kAll = 0xFF;
  const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
  const __m512d ax = _mm512_castsi512_pd(_mm512_maskz_andnot_epi64(kAll, sign, _mm512_castpd_si512(x)));
  const __m512d ay = _mm512_castsi512_pd(_mm512_maskz_andnot_epi64(kAll, sign, _mm512_castpd_si512(y)));
  const __mmask8 swap = _mm512_cmp_pd_mask(ay, ax, _CMP_GT_OQ);
  __m512d a = _mm512_mask_blend_pd(swap, ay, ax);
  __m512d b = _mm512_mask_blend_pd(swap, ax, ay);
  // Pairs below 2^-900 scaled by 2^900, exactly, which changes neither t nor r: the
  // reciprocal of a number too small for it would not be finite.
  const __mmask8 tiny = _mm512_cmp_pd_mask(b, _mm512_set1_pd(0x1p-900), _CMP_LT_OQ);
  a = _mm512_mask_mul_pd(a, tiny, a, _mm512_set1_pd(0x1p+900));
  b = _mm512_mask_mul_pd(b, tiny, b, _mm512_set1_pd(0x1p+900));
  // The part: floor(16 t), at most 15 (and 15 where b = 0, whose lanes are replaced below).
  const __m512d t16 = _mm512_mul_pd(_mm512_mul_pd(a, _mm512_maskz_rcp14_pd(kAll, b)), _mm512_set1_pd(16.0));
  const __m512d part = _mm512_maskz_roundscale_pd(kAll, _mm512_maskz_min_pd(kAll, t16, _mm512_set1_pd(15.0)),
                                                  _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  // The part's number in the low bits of 2^52 + part.
  const __m512i index = _mm512_castpd_si512(_mm512_add_pd(part, _mm512_set1_pd(4503599627370496.0)));
  const __m512d atan_c = _mm512_permutex2var_pd(table_low, index, table_high);
  const __m512d c = _mm512_fmadd_pd(part, _mm512_set1_pd(1.0 / 16), _mm512_set1_pd(1.0 / 32));
  const __m512d r = _mm512_div_pd(_mm512_fnmadd_pd(c, b, a), _mm512_fmadd_pd(c, a, b));
  const __m512d r2 = _mm512_mul_pd(r, r);
  __m512d p = _mm512_fmadd_pd(r2, _mm512_set1_pd(1.0 / 9), _mm512_set1_pd(-1.0 / 7));
  p = _mm512_fmadd_pd(p, r2, _mm512_set1_pd(1.0 / 5));
  p = _mm512_fmadd_pd(p, r2, _mm512_set1_pd(-1.0 / 3));
  __m512d theta = _mm512_add_pd(atan_c, _mm512_fmadd_pd(_mm512_mul_pd(p, r2), r, r));
  // atan2(+-0, +-0) is +-0 or +-pi.
  theta = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(b, _mm512_setzero_pd(), _CMP_NEQ_OQ), theta);
  theta = _mm512_mask_sub_pd(theta, swap, _mm512_set1_pd(kHalfPi), theta);
  const __mmask8 x_negative = _mm512_cmplt_epi64_mask(_mm512_castpd_si512(x), _mm512_setzero_si512());
  theta = _mm512_mask_sub_pd(theta, x_negative, _mm512_set1_pd(kPi), theta);
  return _mm512_castsi512_pd(
      _mm512_maskz_or_epi64(kAll, _mm512_castpd_si512(theta), _mm512_maskz_and_epi64(kAll, sign, _mm512_castpd_si512(y))));
}

// The per-row constants of InverseEight, in registers.
struct GlobeLanes {
  __m512d yy, one, degrees, sin_phi0, cos_phi0, sin_lambda0, cos_lambda0, table_low, table_high;
};

// The steps of Globe::Inverse that depend on x only through x * x: the sine of the latitude
// (clamped) and j.
inline void LiftEight(const GlobeLanes& g, __m512d xx, __m512d* clamped, __m512d* j) {
  constexpr __mmask8 kAll = 0xFF;
  const __m512d rho2 = _mm512_add_pd(_mm512_mul_pd(xx, xx), _mm512_mul_pd(g.yy, g.yy));
  const __m512d z = _mm512_maskz_sqrt_pd(kAll, _mm512_sub_pd(g.one, rho2));
  const __m512d sin_phi = _mm512_add_pd(_mm512_mul_pd(g.yy, g.cos_phi0), _mm512_mul_pd(z, g.sin_phi0));
  *j = _mm512_sub_pd(_mm512_mul_pd(z, g.cos_phi0), _mm512_mul_pd(g.yy, g.sin_phi0));
  *clamped = _mm512_maskz_max_pd(kAll, _mm512_maskz_min_pd(kAll, sin_phi, g.one), _mm512_set1_pd(-1.0));
}

// The longitude in degrees from x and j.
inline __m512d LongitudeEight(const GlobeLanes& g, __m512d xx, __m512d j) {
  const __m512d kk = _mm512_sub_pd(_mm512_mul_pd(j, g.cos_lambda0), _mm512_mul_pd(xx, g.sin_lambda0));
  const __m512d nn = _mm512_add_pd(_mm512_mul_pd(xx, g.cos_lambda0), _mm512_mul_pd(j, g.sin_lambda0));
  return _mm512_mul_pd(Atan2Eight(nn, kk, g.table_low, g.table_high), g.degrees);
}

inline __m512d ReverseEight(__m512d v) {
  return _mm512_maskz_permutexvar_pd(0xFF, _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7), v);
}

// The lanes of the group at k: all eight, or those up to n.
inline __mmask8 GroupLanes(int k, int n) { return n - k >= 8 ? 0xFF : static_cast<__mmask8>((1u << (n - k)) - 1); }

// Whether the group at a and the one at n - 8 - a, lanes reversed, are mirror images: x * x
// the same in every lane, and so the latitude and j (a row's x values are symmetric about
// the centre column, which is the usual case).
inline bool MirroredEight(const double* x, int n, int a) {
  const __m512d left = _mm512_loadu_pd(x + a), right = ReverseEight(_mm512_loadu_pd(x + n - 8 - a));
  return _mm512_cmp_pd_mask(_mm512_mul_pd(left, left), _mm512_mul_pd(right, right), _CMP_EQ_OQ) == 0xFF;
}

// The pixels of the group at k under `lanes`; the latitude as its clamped sine.
inline void InverseGroup(const GlobeLanes& g, const double* x, int k, __mmask8 lanes, double* latitude,
                         double* longitude) {
  // Lanes past the end read x = 0, which is on the disc of every row that has one.
  const __m512d xx = _mm512_maskz_loadu_pd(lanes, x + k);
  __m512d clamped, j;
  LiftEight(g, xx, &clamped, &j);
  _mm512_mask_storeu_pd(latitude + k, lanes, clamped);
  _mm512_mask_storeu_pd(longitude + k, lanes, LongitudeEight(g, xx, j));
}

// InverseFour on eight pixels at a time, the last group partial. Mirror groups, paired from
// both ends of the run inwards, share the square root and the arc sine. (The zero-masked
// forms of the operations: with all lanes on they are the plain ones, whose intrinsics start
// from an undefined register.)
void InverseEight(const GlobeRotation& rotation, double y, const double* x, int n, double* latitude,
                  double* longitude) {
  const ArcTangentTable& table = TheArcTangentTable();
  const GlobeLanes g{_mm512_set1_pd(y),
                     _mm512_set1_pd(1.0),
                     _mm512_set1_pd(kDegreesPerRadian),
                     _mm512_set1_pd(rotation.sin_phi0),
                     _mm512_set1_pd(rotation.cos_phi0),
                     _mm512_set1_pd(rotation.sin_lambda0),
                     _mm512_set1_pd(rotation.cos_lambda0),
                     _mm512_load_pd(table.low),
                     _mm512_load_pd(table.high)};
  // The pairs of groups (a, n - 8 - a), a = 0, 8, ... below `paired`; the middle in groups.
  int paired = 0;
  for (; 2 * paired + 16 <= n; paired += 8) {
    const int a = paired, b = n - 8 - a;
    if (!MirroredEight(x, n, a)) {
      InverseGroup(g, x, a, 0xFF, latitude, longitude);
      InverseGroup(g, x, b, 0xFF, latitude, longitude);
      continue;
    }
    const __m512d left = _mm512_loadu_pd(x + a), right = ReverseEight(_mm512_loadu_pd(x + b));
    __m512d clamped, j;
    LiftEight(g, left, &clamped, &j);
    _mm512_storeu_pd(latitude + a, clamped);
    _mm512_storeu_pd(longitude + a, LongitudeEight(g, left, j));
    _mm512_storeu_pd(longitude + b, ReverseEight(LongitudeEight(g, right, j)));
  }
  for (int k = paired; k < n - paired; k += 8) InverseGroup(g, x, k, GroupLanes(k, n - paired), latitude, longitude);
  // The arc sines in a pass of their own: without the library calls in between, the
  // processor overlaps the long dependency chains of neighbouring groups above.
  for (int a = 0; a < paired; a += 8) {
    const int b = n - 8 - a;
    const __m512d left = _mm512_mul_pd(Sleef_asind8_u35avx512f(_mm512_loadu_pd(latitude + a)), g.degrees);
    _mm512_storeu_pd(latitude + a, left);
    if (MirroredEight(x, n, a))
      _mm512_storeu_pd(latitude + b, ReverseEight(left));
    else
      _mm512_storeu_pd(latitude + b, _mm512_mul_pd(Sleef_asind8_u35avx512f(_mm512_loadu_pd(latitude + b)), g.degrees));
  }
  for (int k = paired; k < n - paired; k += 8) {
    const __mmask8 lanes = GroupLanes(k, n - paired);
    const __m512d sin_phi = _mm512_maskz_loadu_pd(lanes, latitude + k);
    _mm512_mask_storeu_pd(latitude + k, lanes, _mm512_mul_pd(Sleef_asind8_u35avx512f(sin_phi), g.degrees));
  }
}

#pragma GCC pop_options

#endif

}  // namespace

void Globe::InverseRowEstimateBy(int path, const double* x, int n, double* latitude, double* longitude,
                                 std::uint8_t* found) const {
  if (n <= 0) return;
  const auto [begin, end] = DiscColumns(x, n);
  std::memset(found, 0, begin);
  std::memset(found + begin, 1, end - begin);
  std::memset(found + end, 0, n - end);
  int k = begin;
#if defined(__x86_64__)
  const GlobeRotation g{sin_phi0_, cos_phi0_, sin_lambda0_, cos_lambda0_};
  if (path >= kAvx512GlobePath && HasAvx512F()) {
    InverseEight(g, y_, x + k, end - k, latitude + k, longitude + k);
    k = end;
  } else if (path >= kAvx2GlobePath && HasAvx2Fma()) {
    InverseFour(g, y_, x + k, end - k, latitude + k, longitude + k);
    k = end;
  }
#endif
  for (; k < end; ++k) Inverse(x[k], latitude + k, longitude + k);
}

Globe::Columns Globe::DiscColumns(const double* x, int n) const {
  const bool ascending = !(x[n - 1] < x[0]);
  // The first column on the far side of x = 0 (or n); the least |x| is there or just before.
  int lo = 0, hi = n;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (ascending ? x[mid] >= 0.0 : x[mid] <= 0.0)
      hi = mid;
    else
      lo = mid + 1;
  }
  int centre;
  if (lo < n && OnDisc(x[lo]))
    centre = lo;
  else if (lo > 0 && OnDisc(x[lo - 1]))
    centre = lo - 1;
  else
    return {0, 0};
  // The first column on the disc in [0, centre], and the first off it after centre.
  int begin_lo = 0, begin_hi = centre;
  while (begin_lo < begin_hi) {
    const int mid = begin_lo + (begin_hi - begin_lo) / 2;
    if (OnDisc(x[mid]))
      begin_hi = mid;
    else
      begin_lo = mid + 1;
  }
  int end_lo = centre + 1, end_hi = n;
  while (end_lo < end_hi) {
    const int mid = end_lo + (end_hi - end_lo) / 2;
    if (OnDisc(x[mid]))
      end_lo = mid + 1;
    else
      end_hi = mid;
  }
  return {begin_lo, end_lo};
}

const ProjectionEntry kGlobeEntry{13, "globe", "Globe", &Project<Globe>};

}  // namespace orbiscape::projection
