// The lighting of lighting.cc on several pixels at once: four per vector with AVX2, eight
// with AVX-512. Every double operation of the scalar formulas is done on every lane, one
// pixel each, in the same order and without contraction into fused multiply-adds (this
// file is compiled with -ffp-contract=off; the only fused operations are the two written out
// in CoordinateFraction and those of the arc cosine's estimate), so each lane gives the
// scalar result bit for bit: IEEE addition, multiplication, division and square root are
// correctly rounded on every lane, and truncation toward zero is exact. The arc cosines,
// needed only for pixels within the lighting edges, are estimated with a short series and
// kept only where no rounding that follows can turn on the difference; elsewhere they are
// taken lane by lane with the scalar path's function (see lighting_lanes.inc).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/lighting_vector.h"
#include "renderer/processor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orbiscape::lighting_detail {

#if defined(__x86_64__)

bool Avx2Available() { return HasAvx2Fma(); }

bool Avx512Available() {
  // The byte permutations need VBMI (and with it BW and VL), the conversions to int64 DQ.
  static const bool available = HasAvx512F() && __builtin_cpu_supports("avx512dq") &&
                                __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("avx512vbmi");
  return available;
}

// Everything in the two namespaces below runs only where its instruction set is available.
#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace avx2 {
namespace {

constexpr int kLanes = 4;
using V = __m256d;
using M = __m256d;  // all-ones lanes
using I = __m128i;
using Q = __m256i;

inline V Set(double x) { return _mm256_set1_pd(x); }
inline V Add(V a, V b) { return _mm256_add_pd(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
inline V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
inline V Div(V a, V b) { return _mm256_div_pd(a, b); }
inline V Sqrt(V a) { return _mm256_sqrt_pd(a); }
inline V Min(V a, V b) { return _mm256_min_pd(a, b); }
inline V Max(V a, V b) { return _mm256_max_pd(a, b); }
inline V TruncV(V x) { return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
inline M Gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline M Ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
inline M Lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
inline int Bits(M m) { return _mm256_movemask_pd(m); }
inline M FromBits(int bits) {
  const __m256i lane_bits = _mm256_set_epi64x(8, 4, 2, 1);
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(bits), lane_bits), lane_bits));
}
// m ? b : a, lane by lane.
inline V Select(V a, V b, M m) { return _mm256_blendv_pd(a, b, m); }
inline V LoadV(const double* p) { return _mm256_load_pd(p); }
inline V LoadU(const double* p) { return _mm256_loadu_pd(p); }
inline void StoreV(double* p, V v) { _mm256_store_pd(p, v); }
inline V Columns(int column) { return _mm256_add_pd(Set(column), _mm256_set_pd(3, 2, 1, 0)); }

// steps / 65535 rounded as the division rounds it: the product with the rounded reciprocal
// corrected once by its exact residual (steps - q * 65535, exact in a fused multiply-add).
// The tests check all 65536 steps against the division.
inline V CoordinateFraction(V steps) {
  const V reciprocal = Set(1.0 / kMapCoordinateSteps);
  const V q = Mul(steps, reciprocal);
  return _mm256_fmadd_pd(_mm256_fnmadd_pd(q, Set(kMapCoordinateSteps), steps), reciprocal, q);
}

// a b + c, rounded once (only for estimates).
inline V Fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }

// Byte kByte of every 64-bit lane as a double: placed under the exponent of 2^52, from
// which 2^52 is subtracted exactly.
template <int kByte>
inline V ByteAsDouble(Q g) {
  constexpr char z = -128;
  const __m256i pick = _mm256_setr_epi8(kByte, z, z, z, z, z, z, z, 8 + kByte, z, z, z, z, z, z, z,  //
                                        kByte, z, z, z, z, z, z, z, 8 + kByte, z, z, z, z, z, z, z);
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_shuffle_epi8(g, pick), magic)),
                       _mm256_castsi256_pd(magic));
}

// Byte kByte of every 32-bit lane as a double.
template <int kByte>
inline V ByteOfIntAsDouble(I g) {
  return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(g, 8 * kByte), _mm_set1_epi32(0xFF)));
}

// A non-negative integral double below 2^52 as an int64: its bits plus those of 2^52 are
// the bits of 2^52 + v.
inline Q ToOffset(V v) {
  const V magic = Set(4503599627370496.0);
  return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(v, magic)), _mm256_castpd_si256(magic));
}

inline V ToDouble(I i) { return _mm256_cvtepi32_pd(i); }
inline I ToInt(V v) { return _mm256_cvttpd_epi32(v); }
inline I ISet(int x) { return _mm_set1_epi32(x); }
inline I IAnd(I a, I b) { return _mm_and_si128(a, b); }
template <int kBits>
inline I ShiftRight(I a) {
  return _mm_srli_epi32(a, kBits);
}
inline I LoadI(const std::uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreI(std::uint32_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline int EqualBits(I a, I b) { return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))); }
inline I MarkedLanes(I before) {
  return _mm_xor_si128(_mm_cmpeq_epi32(_mm_srli_epi32(before, 24), _mm_setzero_si128()), _mm_set1_epi32(-1));
}
inline int MarkedBits(I before) { return _mm_movemask_ps(_mm_castsi128_ps(MarkedLanes(before))); }
// Blue, green and red channels (integral, 0-255) as 0x00RRGGBB.
inline I PackChannels(V blue, V green, V red) {
  const auto i = [](V v) { return _mm256_cvttpd_epi32(v); };
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(i(red), 16), _mm_slli_epi32(i(green), 8)), i(blue));
}
inline void StoreMarked(std::uint32_t* p, I before, I packed) {
  _mm_maskstore_epi32(reinterpret_cast<int*>(p), MarkedLanes(before), packed);
}

// Four bytes at base + offset, per lane. (Masked gathers from zero: the plain intrinsics
// start from an undefined register.)
inline I Gather32(const std::uint8_t* base, Q offset) {
  return _mm256_mask_i64gather_epi32(_mm_setzero_si128(), reinterpret_cast<const int*>(base), offset,
                                     _mm_set1_epi32(-1), 1);
}
// The first lane's offset.
inline std::ptrdiff_t FirstOffset(Q offset) { return offset[0]; }
// Offsets from p[0 .. 4) plus `add`.
inline Q LoadOffsets(const std::int64_t* p, std::int64_t add) {
  return _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi64x(add));
}
// Eight bytes at base + offset, per lane.
inline Q Gather64(const std::uint8_t* base, Q offset) {
  return _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), reinterpret_cast<const long long*>(base), offset,
                                     _mm256_set1_epi64x(-1), 1);
}
// table[index], per lane.
inline V Lookup(const double* table, I index) {
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

}  // namespace

namespace {
#include "renderer/lighting_lanes.inc"
}  // namespace

ShadeRowFunction Select(Mode mode, const BandLighting& band) { return SelectShadeRow(mode, band); }
double Fraction(std::uint32_t steps) { return FractionOf(steps); }
double ArcCosine(double x) { return _mm256_cvtsd_f64(EdgeArcCos(Set(x))); }

}  // namespace avx2

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi,avx2,fma")

namespace avx512 {
namespace {

// The zero-masked forms throughout: with all lanes on they are the plain operations, and
// the plain intrinsics start from an undefined register.
constexpr int kLanes = 8;
using V = __m512d;
using M = __mmask8;
using I = __m256i;
using Q = __m512i;

inline V Set(double x) { return _mm512_set1_pd(x); }
inline V Add(V a, V b) { return _mm512_add_pd(a, b); }
inline V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
inline V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
inline V Div(V a, V b) { return _mm512_div_pd(a, b); }
inline V Sqrt(V a) { return _mm512_maskz_sqrt_pd(0xFF, a); }
inline V Min(V a, V b) { return _mm512_maskz_min_pd(0xFF, a, b); }
inline V Max(V a, V b) { return _mm512_maskz_max_pd(0xFF, a, b); }
inline V TruncV(V x) { return _mm512_maskz_roundscale_pd(0xFF, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
inline M Gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
inline M Ge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
inline M Lt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
inline int Bits(M m) { return m; }
inline M FromBits(int bits) { return static_cast<M>(bits); }
// m ? b : a, lane by lane.
inline V Select(V a, V b, M m) { return _mm512_mask_blend_pd(m, a, b); }
inline V LoadV(const double* p) { return _mm512_load_pd(p); }
inline V LoadU(const double* p) { return _mm512_loadu_pd(p); }
inline void StoreV(double* p, V v) { _mm512_store_pd(p, v); }
inline V Columns(int column) { return _mm512_add_pd(Set(column), _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0)); }

// As in the AVX2 namespace.
inline V CoordinateFraction(V steps) {
  const V reciprocal = Set(1.0 / kMapCoordinateSteps);
  const V q = Mul(steps, reciprocal);
  return _mm512_fmadd_pd(_mm512_fnmadd_pd(q, Set(kMapCoordinateSteps), steps), reciprocal, q);
}

// a b + c, rounded once (only for estimates).
inline V Fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }

// Byte kByte of each of the first eight kUnit-byte units of g as a double: one permutation
// places it under the exponent bytes of 2^52 (taken from a second register), from which 2^52
// is subtracted exactly.
template <int kByte, int kUnit>
inline V UnitByteAsDouble(__m512i g) {
  // Per lane: byte kByte of the unit, five zero bytes and 0x30, 0x43 (bytes 64-66 of the
  // second register: 0x00, 0x30, 0x43).
  constexpr long long kPattern = 0x4241404040404000LL + kByte;
  const __m512i pick = _mm512_add_epi64(
      _mm512_set1_epi64(kPattern), _mm512_setr_epi64(0, kUnit, 2 * kUnit, 3 * kUnit, 4 * kUnit, 5 * kUnit, 6 * kUnit, 7 * kUnit));
  const __m512i magic = _mm512_set1_epi64(0x4330000000000000);
  const __m512i exponent = _mm512_set1_epi64(0x0000000000433000);
  return _mm512_sub_pd(_mm512_castsi512_pd(_mm512_permutex2var_epi8(g, pick, exponent)), _mm512_castsi512_pd(magic));
}

// Byte kByte of every 64-bit lane as a double.
template <int kByte>
inline V ByteAsDouble(Q g) {
  return UnitByteAsDouble<kByte, 8>(g);
}

// Byte kByte of every 32-bit lane as a double.
template <int kByte>
inline V ByteOfIntAsDouble(I g) {
  return UnitByteAsDouble<kByte, 4>(_mm512_castsi256_si512(g));
}

// A non-negative integral double as an int64 (exact).
inline Q ToOffset(V v) { return _mm512_maskz_cvttpd_epi64(0xFF, v); }

inline V ToDouble(I i) { return _mm512_maskz_cvtepi32_pd(0xFF, i); }
inline I ToInt(V v) { return _mm512_maskz_cvttpd_epi32(0xFF, v); }
inline I ISet(int x) { return _mm256_set1_epi32(x); }
inline I IAnd(I a, I b) { return _mm256_and_si256(a, b); }
template <int kBits>
inline I ShiftRight(I a) {
  return _mm256_srli_epi32(a, kBits);
}
inline I LoadI(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void StoreI(std::uint32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline int EqualBits(I a, I b) { return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b))); }
inline I MarkedLanes(I before) {
  return _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_srli_epi32(before, 24), _mm256_setzero_si256()),
                          _mm256_set1_epi32(-1));
}
inline int MarkedBits(I before) { return _mm256_movemask_ps(_mm256_castsi256_ps(MarkedLanes(before))); }
// Blue, green and red channels (integral, 0-255) as 0x00RRGGBB: each under the exponent of
// 2^52 (its low byte then holds the value), the three low bytes permuted together.
inline I PackChannels(V blue, V green, V red) {
  const V magic = Set(4503599627370496.0);
  const __m512i b = _mm512_castpd_si512(_mm512_add_pd(blue, magic));
  const __m512i g = _mm512_castpd_si512(_mm512_add_pd(green, magic));
  const __m512i r = _mm512_castpd_si512(_mm512_add_pd(red, magic));
  // Lane l: bytes 4l, 4l + 1 = blue and green of lane l; then red and a zero byte (byte 1
  // of red's lane).
  const __m512i blue_green = _mm512_permutex2var_epi8(
      b, _mm512_add_epi32(_mm512_set1_epi32(0x00004000), _mm512_setr_epi32(0, 0x808, 0x1010, 0x1818, 0x2020, 0x2828, 0x3030, 0x3838, 0, 0, 0, 0, 0, 0, 0, 0)), g);
  const __m512i all = _mm512_permutex2var_epi8(
      blue_green, _mm512_add_epi32(_mm512_set1_epi32(0x41400100), _mm512_setr_epi32(0, 0x08080404, 0x10100808, 0x18180c0c, 0x20201010, 0x28281414, 0x30301818, 0x38381c1c, 0, 0, 0, 0, 0, 0, 0, 0)), r);
  return _mm512_maskz_extracti64x4_epi64(0xFF, all, 0);
}
inline void StoreMarked(std::uint32_t* p, I before, I packed) {
  _mm256_maskstore_epi32(reinterpret_cast<int*>(p), MarkedLanes(before), packed);
}

inline I Gather32(const std::uint8_t* base, Q offset) {
  return _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), 0xFF, offset, base, 1);
}
inline std::ptrdiff_t FirstOffset(Q offset) { return offset[0]; }
inline Q LoadOffsets(const std::int64_t* p, std::int64_t add) {
  return _mm512_add_epi64(_mm512_loadu_si512(p), _mm512_set1_epi64(add));
}
inline Q Gather64(const std::uint8_t* base, Q offset) {
  return _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xFF, offset, base, 1);
}
inline V Lookup(const double* table, I index) {
  return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, index, table, 8);
}

}  // namespace

namespace {
#include "renderer/lighting_lanes.inc"
}  // namespace

ShadeRowFunction Select(Mode mode, const BandLighting& band) { return SelectShadeRow(mode, band); }
double Fraction(std::uint32_t steps) { return FractionOf(steps); }
double ArcCosine(double x) { return _mm512_cvtsd_f64(EdgeArcCos(Set(x))); }

}  // namespace avx512

#pragma GCC pop_options

ShadeRowFunction SelectAvx2ShadeRow(Mode mode, const BandLighting& band) { return avx2::Select(mode, band); }
ShadeRowFunction SelectAvx512ShadeRow(Mode mode, const BandLighting& band) { return avx512::Select(mode, band); }
double Avx2CoordinateFraction(std::uint32_t steps) { return avx2::Fraction(steps); }
double Avx512CoordinateFraction(std::uint32_t steps) { return avx512::Fraction(steps); }
double Avx2ArcCosine(double x) { return avx2::ArcCosine(x); }
double Avx512ArcCosine(double x) { return avx512::ArcCosine(x); }

#else

bool Avx2Available() { return false; }
bool Avx512Available() { return false; }
ShadeRowFunction SelectAvx2ShadeRow(Mode, const BandLighting&) { return nullptr; }
ShadeRowFunction SelectAvx512ShadeRow(Mode, const BandLighting&) { return nullptr; }
double Avx2CoordinateFraction(std::uint32_t steps) { return MapYFraction(steps); }
double Avx512CoordinateFraction(std::uint32_t steps) { return MapYFraction(steps); }
double Avx2ArcCosine(double x) { return std::acos(x); }
double Avx512ArcCosine(double x) { return std::acos(x); }

#endif

}  // namespace orbiscape::lighting_detail
