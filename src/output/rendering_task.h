// The rendering task: the scheduler that draws every monitor's picture on the monitor's own
// interval, composes them into one picture of the virtual desktop and installs it as the
// wallpaper. It runs on threads of its own: one coordinating thread and one per monitor.
#pragma once

#include <cstdint>
#include <string>

#include "displays/display_config.h"
#include "displays/monitor_number_table.h"
#include "maps/map_manager.h"
#include "output/wallpaper.h"
#include "prefs/settings.h"
#include "renderer/render_host.h"
#include "toolbox/unknown.h"

namespace log4cpp {
class Category;
}

namespace orbiscape {

class IFavoritesSource;

// The tray icons that show a picture's progress; 143 is the normal icon.
inline constexpr std::int32_t kIconProgress1 = 140;
inline constexpr std::int32_t kIconProgress2 = 141;
inline constexpr std::int32_t kIconProgress3 = 142;
inline constexpr std::int32_t kIconNormal = 143;

// The tray, as far as the rendering task shows progress in it.
class ITaskTray {
 public:
  virtual std::int32_t GetIcon() = 0;
  virtual void SetIcon(std::int32_t icon) = 0;
  // Mode 2: the tooltip's "Rendering:" line with `percent`.
  virtual void SetStatus(std::int32_t mode, std::int32_t percent) = 0;
  virtual void SetPictureInstalled(bool installed) = 0;

 protected:
  ~ITaskTray() = default;
};

// The general settings the task reads anew for every run.
struct TaskGeneralSettings {
  bool multimonitor = false;       // MultimonitorSupport: one picture over all monitors
  bool distribute = false;         // MapDistribute
  bool not_active_desktop = true;  // NotActiveDesktop: the desktop's own interface first
  bool cloud_image = false;        // EnableCloudImage
};

// The user's own wallpaper, recorded at start, with its nearest background placement
// (0 centred, 1 tiled, 2 stretched, 3 zoomed).
struct UserWallpaper {
  std::string path;
  std::int32_t placement = 0;
};

// The application, as the rendering task sees it. Called from the task's threads.
class IRenderingTaskHost {
 public:
  virtual bool IsMainLoopRunning() = 0;
  virtual bool IsPreferencesWindowOpen() = 0;
  virtual TaskGeneralSettings GetGeneralSettings() = 0;
  // The settings of monitor `number` (the settings number, from 1).
  virtual HRESULT ReadDisplaySettings(std::int32_t number, DisplaySettings* settings) = 0;
  virtual HRESULT GetMapManager(IMapManager** manager) = 0;
  virtual IFavoritesSource* GetFavorites() = 0;
  virtual ITaskTray* GetTray() = 0;
  virtual IWallpaperInstaller* GetInstaller() = 0;
  virtual IMonitorNumberTable* GetMonitorNumberTable() = 0;
  virtual UserWallpaper GetUserWallpaper() = 0;
  // The desktop's plain colour, as a pixel 0x00RRGGBB.
  virtual std::uint32_t GetDesktopColor() = 0;
  // A uniform random number in [0, 1).
  virtual double NextRandom() = 0;
  // The data folder, ending with '/'.
  virtual std::string GetDataFolder() = 0;
  virtual log4cpp::Category* GetLog() = 0;

 protected:
  ~IRenderingTaskHost() = default;
};

struct RenderingTaskOptions {
  DisplaySource displays = ReadSessionDisplays;  // where the monitors come from
  std::uint32_t minute_ms = 60000;               // one minute of UpdateFrequency (tests shorten it)
};

class IOrbiscapeRenderingTask : public IUnknown {
 public:
  static constexpr GUID kIid{0x22087E41, 0x1E09, 0x4CD9, {0x9A, 0x33, 0x36, 0xFC, 0xB8, 0x60, 0x4B, 0xD1}};

  // Starts a run: every monitor's settings read anew, the first pictures drawn at once. 0
  // (also when nothing is started: the main loop not running yet, a run going on, the task
  // finished) or a system error.
  virtual HRESULT Start() = 0;
  // Stop(false) under the task's lock, held until the matching Resume on the same thread.
  virtual void Pause() = 0;
  // Start, then releases the lock taken by Pause.
  virtual void Resume() = 0;
  // Stop(false) and Start under the lock: every setting read anew.
  virtual void Restart() = 0;
  // Ends the run; with `finished` no later Start is honoured.
  virtual void Stop(bool finished) = 0;
  // The path of the last picture written; empty before the first.
  virtual std::string GetWallpaperPath() = 0;
};

// A task over `host` (which outlives it), its renderers reaching their surroundings through
// `render_host`. E_INVALIDARG for a null argument.
HRESULT CreateRenderingTask(IRenderingTaskHost* host, IRenderHost* render_host, const RenderingTaskOptions& options,
                            IOrbiscapeRenderingTask** out);

// The tray icon for a progress of `percent` when `current` is shown, or 0 for no change.
std::int32_t ProgressIcon(std::int32_t percent, std::int32_t current);

}  // namespace orbiscape
