// orbiscape-render --locate X,Y | - [VIEW]: the point of the Earth under a pixel.
#pragma once

#include "cli/options.h"

namespace orbiscape::cli {

// Prints "LAT LON" (degrees, decoded from the pixel's map coordinate) or "off-map" for the
// pixel X,Y, or for every "X Y" line of stdin when the value is "-". The view: --size WxH,
// --projection P, --center C, --zoom Z, --invert, --time T.
int RunLocateCommand(Arguments& args);

}  // namespace orbiscape::cli
