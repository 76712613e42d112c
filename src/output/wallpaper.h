// The desktop wallpaper: putting a picture on the desktop, reading back what is there, and
// recording and restoring the user's own wallpaper. One back end per desktop (GSettings,
// the X11 root pixmap, sway, xfconf...), chosen by the session; the desktop's own interface
// first and the X11 root pixmap as the fallback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "displays/display_config.h"
#include "toolbox/result.h"

namespace log4cpp {
class Category;
}

namespace orbiscape {

// Placement codes: 0 centre, 1 tile, 2 stretch as the system has always had them; 3 keeps the
// whole picture in view (scaled), 5 fills the monitor keeping the proportions (zoom, cropped),
// 6 spans one picture of the virtual desktop over all monitors.
inline constexpr std::int32_t kPlacementCentre = 0;
inline constexpr std::int32_t kPlacementTile = 1;
inline constexpr std::int32_t kPlacementStretch = 2;
inline constexpr std::int32_t kPlacementScaled = 3;
inline constexpr std::int32_t kPlacementZoom = 5;
inline constexpr std::int32_t kPlacementSpan = 6;

// The background placement nearest to a placement code, for drawing the user's picture
// behind a map: centred and scaled 0, tiled 1, stretched 2, zoomed and spanned 3.
std::int32_t BackgroundPlacementOf(std::int32_t placement);

// Putting a picture on the desktop and reading back what is there.
class IWallpaperInstaller {
 public:
  // Makes the file the wallpaper with the placement: the desktop's own interface first when
  // `use_desktop_interface`, the fallback otherwise or when that fails. What is installed is
  // read back; a difference is a failure. An empty path leaves the desktop without a picture.
  virtual HRESULT InstallWallpaper(const std::string& path, std::int32_t placement, bool use_desktop_interface) = 0;
  // The installed picture's path (empty when none) and placement.
  virtual HRESULT GetCurrentWallpaper(std::string* path, std::int32_t* placement, bool use_desktop_interface) = 0;
  // The origin a tiled picture starts from. Desktops place a spanning picture on the bounding
  // box of the monitors themselves, so there is nothing to write: always 0.
  virtual HRESULT SetWallpaperOrigin(std::int32_t x, std::int32_t y) = 0;
  // Whether the desktop has an interface of its own that serves the wallpaper.
  virtual bool IsActiveDesktopEnabled() = 0;

 protected:
  ~IWallpaperInstaller() = default;
};

// The desktops with a back end, by the names ORBISCAPE_DESKTOP takes.
enum class DesktopKind { kNone, kGnome, kCinnamon, kMate, kXfce, kKde, kLxqt, kSway, kX11 };

// "gnome", "cinnamon", ... "x11"; "none" for kNone.
const char* DesktopKindName(DesktopKind kind);

// The session's desktop: ORBISCAPE_DESKTOP when it names one, else XDG_CURRENT_DESKTOP (its
// first known entry), else DESKTOP_SESSION, else the names owned on the session bus; kX11
// when none of these is known and DISPLAY is set, else kNone.
DesktopKind DetectDesktop();

// The file in the data folder that holds the user's wallpaper as the desktop had it.
inline constexpr const char* kUserWallpaperFileName = "Orbiscape User Wallpaper.ini";
// The permanent copy of the last picture in the user's picture folder.
inline constexpr const char* kKeptPictureName = "Orbiscape Wallpaper.jpg";

// The installer of one session: the back end of `desktop` (none for kNone or kX11) with the
// X11 root pixmap as the fallback (when the session has an X display).
class WallpaperInstaller final : public IWallpaperInstaller {
 public:
  // `displays` gives the monitors for pictures cut per monitor; `log` may be null.
  WallpaperInstaller(DesktopKind desktop, log4cpp::Category* log, DisplaySource displays = ReadSessionDisplays);
  ~WallpaperInstaller();
  WallpaperInstaller(const WallpaperInstaller&) = delete;
  WallpaperInstaller& operator=(const WallpaperInstaller&) = delete;

  HRESULT InstallWallpaper(const std::string& path, std::int32_t placement, bool use_desktop_interface) override;
  HRESULT GetCurrentWallpaper(std::string* path, std::int32_t* placement, bool use_desktop_interface) override;
  HRESULT SetWallpaperOrigin(std::int32_t x, std::int32_t y) override;
  bool IsActiveDesktopEnabled() override;

  // The name of the back end that made the last successful install ("gnome", "x11"...);
  // empty before one.
  std::string LastBackend() const;

  // Records the user's wallpaper at start: every value the back ends need is read from the
  // desktop and written to kUserWallpaperFileName in `data_folder` (ending with '/'), unless
  // the desktop shows one of our pictures (a run that ended without restoring): then the
  // file's record is kept and used. The recorded path and placement are then answered by
  // GetUserWallpaper.
  HRESULT RecordUserWallpaper(const std::string& data_folder);
  // The user's picture path (empty when none) and its placement code, as recorded.
  void GetUserWallpaper(std::string* path, std::int32_t* placement) const;
  // Puts the recorded wallpaper back, exactly as it was (every value recorded), from the file
  // in `data_folder`. kErrNothing when nothing was recorded.
  HRESULT RestoreUserWallpaper(const std::string& data_folder);
  // Copies the installed picture (the whole desktop picture when monitors have parts of it) to
  // kKeptPictureName in the user's picture folder ($XDG_PICTURES_DIR, else ~/Pictures) and
  // installs that copy. S_FALSE when there is no picture folder or no picture installed.
  HRESULT KeepLastPicture(bool use_desktop_interface);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The installer for this session (DetectDesktop).
std::unique_ptr<WallpaperInstaller> CreateSessionInstaller(log4cpp::Category* log);

// The user's picture folder: $XDG_PICTURES_DIR (also as user-dirs.dirs gives it), else
// ~/Pictures; empty when there is no home.
std::string UserPicturesFolder();

// The name of monitor `number`'s part of the picture `path`: "-" and the number before the
// extension ("OrbiscapeWallpaper0000ABCD-2.JPG").
std::string MonitorPartPath(const std::string& path, std::uint32_t number);

}  // namespace orbiscape
