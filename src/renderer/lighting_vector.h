// The vector row functions behind SelectShadeRow; internal to the renderer.
#pragma once

#include "renderer/lighting.h"

namespace orbiscape::lighting_detail {

// How the pixels of a band are lit; fixed per band.
enum class Mode {
  kDaylight,    // shading 7: every pixel is in full day
  kRealMoon,    // night light, moonlight from the Moon's height at the pixel
  kNightLight,  // night light, moonlight m0 everywhere
  kDimmed,      // neither night image nor city lights: the day map dimmed
};

// Whether the processor runs the AVX2 + FMA, and the AVX-512 row functions (false where
// they are not built).
bool Avx2Available();
bool Avx512Available();

// The row function for the band, or null where it is not built.
ShadeRowFunction SelectAvx2ShadeRow(Mode mode, const BandLighting& band);
ShadeRowFunction SelectAvx512ShadeRow(Mode mode, const BandLighting& band);

// xs / 65535 as the vector paths compute it, for checking against the division.
double Avx2CoordinateFraction(std::uint32_t steps);
double Avx512CoordinateFraction(std::uint32_t steps);

// The vector arc cosine that the paths estimate elevations with, for checking against
// std::acos.
double Avx2ArcCosine(double x);
double Avx512ArcCosine(double x);

}  // namespace orbiscape::lighting_detail
