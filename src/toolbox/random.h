// The shared random number generator: Wichmann and Hill's combined generator (1982), uniform
// numbers in [0, 1), safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "toolbox/unknown.h"

namespace orbiscape {

class IRandomNumberGenerator : public IUnknown {
 public:
  static constexpr GUID kIid{0xC82352B6, 0x3792, 0x4F7E, {0x80, 0x64, 0x98, 0x20, 0xC4, 0x0B, 0x54, 0x93}};

  // Puts back a state (s1, s2, s3); E_INVALIDARG unless exactly three values are given.
  virtual HRESULT SetState(std::span<const std::int32_t> state) = 0;
  // Reads out the state (s1, s2, s3).
  virtual HRESULT GetState(std::array<std::int32_t, 3>* state) = 0;
  // The next number in [0, 1).
  virtual HRESULT Next(double* out) = 0;
};

// Seeds from the high-resolution counter (s1, s2: its high and low halves) and the system
// time in 100-ns units (s3: its halves combined by exclusive or).
HRESULT CreateRandomNumberGenerator(IRandomNumberGenerator** out);

}  // namespace orbiscape
