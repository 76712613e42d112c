// orbiscape-render --desktop: one pass of the rendering task as the program makes it, for
// every monitor of the session (or of a layout given by hand), written to a file.
#pragma once

#include "cli/options.h"

namespace orbiscape::cli {

// Enumerates the monitors (or takes --monitors WxH+X+Y[,...]), reads each monitor's settings
// from the preference file (--prefs FILE, else the user's, else the defaults), builds the map
// caches they need, lets the rendering task draw every monitor and compose the desktop
// picture, writes it to --output FILE and prints "number device-name WxH+X+Y" per monitor.
// With --install instead of --output the picture goes on the desktop (the user's wallpaper
// recorded first) and "installed PATH with BACKEND" follows the monitors.
int RunDesktopCommand(Arguments& args);

// --restore: puts the wallpaper recorded by --install (or by the program) back.
int RunRestoreCommand(Arguments& args);

}  // namespace orbiscape::cli
