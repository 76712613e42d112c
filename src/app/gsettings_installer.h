// The application's wallpaper installer until the desktop back ends take its place: GNOME's
// GSettings org.gnome.desktop.background (picture-uri, picture-uri-dark where the key exists,
// picture-options), with the user's own values recorded at start and put back at quit.
#pragma once

#include <memory>
#include <string>

#include "output/rendering_task.h"

namespace orbiscape {

class IDesktopWallpaper : public IWallpaperInstaller {
 public:
  virtual ~IDesktopWallpaper() = default;
  // Records the values installed now as the user's own.
  virtual HRESULT RecordUserWallpaper() = 0;
  // Puts the recorded values back; S_FALSE when nothing was recorded.
  virtual HRESULT RestoreUserWallpaper() = 0;
};

// Null when the schema is not installed.
std::unique_ptr<IDesktopWallpaper> CreateGSettingsWallpaper();

}  // namespace orbiscape
