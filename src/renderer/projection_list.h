// The entries that the projection files define; projection.cc gathers them in one table.
#pragma once

#include "renderer/projection.h"

namespace orbiscape::projection {

extern const ProjectionEntry kEquirectangularEntry;
extern const ProjectionEntry kVanDerGrintenEntry;
extern const ProjectionEntry kMillerEntry;
extern const ProjectionEntry kMercatorEntry;
extern const ProjectionEntry kTransverseMercatorEntry;
extern const ProjectionEntry kRobinsonEntry;
extern const ProjectionEntry kMollweideEntry;
extern const ProjectionEntry kHammerEntry;
extern const ProjectionEntry kSinusoidalEntry;
extern const ProjectionEntry kAzimuthalEntry;
extern const ProjectionEntry kGlobeEntry;

}  // namespace orbiscape::projection
