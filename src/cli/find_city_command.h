// orbiscape-render --find-city PREFIX [--atlas FILE]: the atlas rows a name begins.
#pragma once

#include "cli/options.h"

namespace orbiscape::cli {

// Prints "N locations" and then one "city|country|lat|lon" line per atlas row whose city or
// country begins with PREFIX (latitude and longitude in degrees, north and east positive), in
// city order. The atlas is FILE, else the program's own (beside the program, then in
// ../share/orbiscape); a missing or unreadable atlas is one line on stderr and exit status 1.
int RunFindCityCommand(Arguments& args);

}  // namespace orbiscape::cli
