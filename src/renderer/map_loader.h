// The map interfaces live with the map loader in maps/; the renderer reads the rasters
// through them.
#pragma once

#include "maps/map_loader.h"
