// The program's icons and pictures by number, read from the PNGs installed with its data
// (share/orbiscape/icons/, made at build time from the SVG sources in data/icons/).
#pragma once

#include <QIcon>
#include <QPixmap>

#include <string>

namespace orbiscape {

inline constexpr int kIconProgram = 116;
inline constexpr int kPictureBanner = 1169;
inline constexpr int kPictureEmblem = 30000;
inline constexpr int kPictureCannotLoad = 30011;

// The folder of the icon files, ending with '/': share/orbiscape/icons/ beside the program,
// icons/ in its own folder, or orbiscape/icons/ in a folder of $XDG_DATA_DIRS; "" when none
// holds them.
std::string IconFolder();

// Icon `id` at every size installed; a drawn stand-in when its files are missing, so the
// tray never shows an empty icon.
QIcon LoadIcon(int id);

// Picture `id` (the banner, the emblem) at its installed size; null when missing.
QPixmap LoadPicture(int id);

}  // namespace orbiscape
