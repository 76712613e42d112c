// orbiscape-render --update-clouds: one download attempt of the cloud image.
#pragma once

#include "cli/options.h"

namespace orbiscape::cli {

// Downloads the cloud image once from a random mirror of the mirror document (the data
// folder's copy, else --mirrors FILE, else the copy installed with the program), through the
// stored proxy settings, into "Orbiscape Clouds.jpg" in the data folder. Prints the image's
// path and exits 0 on success; 1 when the attempt failed (the reason is in the log).
int RunUpdateCloudsCommand(Arguments& args);

}  // namespace orbiscape::cli
