// orbiscape-render [VIEW] --output FILE: one picture of the Earth, drawn as the background
// program draws a monitor's picture (background, centre, map caches, renderer), saved as PNG,
// JPEG or BMP by the file's extension.
#pragma once

#include "cli/options.h"

namespace orbiscape::cli {

// Builds the map caches the view needs (progress on stderr), renders and writes the file
// (whole or not at all). With --repeat N the rendering runs N times and
// "render_ms median=… min=… max=…" goes to stderr.
int RunRenderCommand(Arguments& args);

}  // namespace orbiscape::cli
