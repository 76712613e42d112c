// The commands of orbiscape-render. Each takes its options from `args` (ending with
// args.Finish()), writes its result on stdout and answers the exit status; a bad command line
// is thrown as UsageError. main.cc lists them in its command table.
#pragma once

#include "cli/options.h"

namespace orbiscape::cli {

// --ephemeris [--time T]: one JSON object with the Sun, the Moon and their sub-points.
int RunEphemerisCommand(Arguments& args);

}  // namespace orbiscape::cli
