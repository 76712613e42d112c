/*
 * The generator keeps three int32_t states, each stepped under a mutex by its own multiplier and
 * modulus. A step is computed from the state's remainder and quotient by the split constant, which
 * keeps every product far inside 32 bits. Each draw adds the three states as fractions of their
 * moduli and keeps only the fractional part. The factory seeds the three states from the monotonic
 * and real-time clocks.
 */
#include "toolbox/random.h"

#include <time.h>

#include <cmath>

#include <mutex>
#include <new>

namespace orbiscape {
namespace {

class CRandomNumberGenerator final : public ComObject<IRandomNumberGenerator> {
 public:
  CRandomNumberGenerator(std::int32_t s1, std::int32_t s2, std::int32_t s3) : s1_(s1), s2_(s2), s3_(s3) {}

  HRESULT SetState(std::span<const std::int32_t> state) override {
    if (state.size() != 3) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    s1_ = state[0];
    s2_ = state[1];
    s3_ = state[2];
    return S_OK;
  }

  HRESULT GetState(std::array<std::int32_t, 3>* state) override {
    if (state == nullptr) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *state = {s1_, s2_, s3_};
    return S_OK;
  }

  HRESULT Next(double* out) override {
    if (out == nullptr) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // C++ integer division truncates toward zero, as the generator's definition asks.
    s1_ = 171 * (s1_ % 177) - 2 * (s1_ / 177);
    // The subtraction can go negative; adding the modulus once brings the state back into range.
    if (s1_ < 0) s1_ += 30269;
    s2_ = 172 * (s2_ % 176) - 35 * (s2_ / 176);
    if (s2_ < 0) s2_ += 30307;
    s3_ = 170 * (s3_ % 178) - 63 * (s3_ / 178);
    if (s3_ < 0) s3_ += 30323;
    // Each term lies in [0, 1), so x lies in [0, 3); for example, x = 1.25 yields 0.25 after the
    // floor is taken off.
    double x = s1_ / 30269.0 + s2_ / 30307.0 + s3_ / 30323.0;
    *out = x - std::floor(x);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::int32_t s1_, s2_, s3_;
};

}  // namespace

HRESULT CreateRandomNumberGenerator(IRandomNumberGenerator** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  timespec counter{}, now{};
  if (clock_gettime(CLOCK_MONOTONIC, &counter) != 0) return E_FAIL;
  clock_gettime(CLOCK_REALTIME, &now);
  // Converting to int32_t keeps only the low 32 bits, which makes s2 the low half of this count
  // and s1 its high half.
  std::uint64_t ticks = static_cast<std::uint64_t>(counter.tv_sec) * 1000000000u + static_cast<std::uint64_t>(counter.tv_nsec);
  // System time as 100-ns units since 1601-01-01, as the seed was defined.
  std::uint64_t file_time = (static_cast<std::uint64_t>(now.tv_sec) + 11644473600u) * 10000000u +
                            static_cast<std::uint64_t>(now.tv_nsec) / 100u;
  auto* rng = new (std::nothrow) CRandomNumberGenerator(
      static_cast<std::int32_t>(ticks >> 32), static_cast<std::int32_t>(ticks),
      static_cast<std::int32_t>((file_time >> 32) ^ (file_time & 0xFFFFFFFFu)));
  if (rng == nullptr) return E_OUTOFMEMORY;
  *out = rng;
  return S_OK;
}

}  // namespace orbiscape
