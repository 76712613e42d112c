// The commands of orbiscape-render. main.cc picks the command whose option is on the line (see
// its command table); the command then takes its own option and the others it knows from
// `args`, calls args.Finish() before doing any work, writes its result on stdout and answers
// the exit status. A bad command line is thrown as UsageError (exit status 2).
#pragma once

#include "cli/options.h"

namespace orbiscape::cli {

// --ephemeris [--time T]: one JSON object with the Sun, the Moon and their sub-points.
int RunEphemerisCommand(Arguments& args);

}  // namespace orbiscape::cli
