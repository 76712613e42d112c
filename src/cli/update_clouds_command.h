// orbiscape-render --update-clouds: one download attempt of the cloud image.
#pragma once

#include "cli/options.h"

namespace orbiscape::cli {

// Downloads the cloud image once from a random mirror of the mirror document (--mirrors FILE
// when given, else the data folder's copy, else the copy installed with the program), through
// the stored proxy settings, into "Orbiscape Clouds.jpg" in the data folder. Prints the
// image's path and exits 0 on success; 1 with one line on stderr when the attempt failed,
// whatever step failed (the details are in the log); 2 when FILE is no mirror document.
int RunUpdateCloudsCommand(Arguments& args);

}  // namespace orbiscape::cli
