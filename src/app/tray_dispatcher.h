// The tray dispatcher: the program's face while it runs in the background. It keeps what the
// notification icon shows -- the icon's picture, the tooltip with its rendering and cloud
// lines, the menu's enabled commands -- under one mutex, so the rendering threads, the cloud
// manager, the preferences window and the main thread may all change it, and hands every
// change to a view (the Qt tray icon) that shows it on its own thread. The view reports back
// what the user and the desktop did (a menu command, a double click, a display change, the
// month timer, a tray coming or going), and the dispatcher passes it on to its host, the
// application object. Without a view the program runs on with no icon.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "output/rendering_task.h"
#include "toolbox/unknown.h"

namespace orbiscape {

// The menu commands.
inline constexpr std::uint32_t kCommandHelp = 9;
inline constexpr std::uint32_t kCommandCloudUpdate = 40001;
inline constexpr std::uint32_t kCommandDesktopUpdate = 40002;
inline constexpr std::uint32_t kCommandAbout = 40003;
inline constexpr std::uint32_t kCommandQuit = 40004;
inline constexpr std::uint32_t kCommandPreferences = 40005;

// The cloud download icons, 144 (just begun) to 150.
inline constexpr std::int32_t kIconCloudFirst = 144;
inline constexpr std::int32_t kIconCloudLast = 150;

// The tooltip's longest text, in characters.
inline constexpr std::size_t kTooltipMaxChars = 255;

// One entry of the context menu: a command with its text, or a separator (command 0).
struct TrayMenuItem {
  std::uint32_t command;
  std::string text;
  bool is_default;  // drawn bold, the double click's command
};

// The context menu in its order, with "About Orbiscape 5.1" carrying the program's major and
// minor version.
std::vector<TrayMenuItem> TrayMenuItems();

// What the view shows; handed whole after each change.
struct TrayViewState {
  bool shown = false;                // the icon is in the tray
  std::int32_t image = kIconNormal;  // the icon's picture (an icon id)
  std::string tooltip;
  std::vector<std::uint32_t> enabled;  // the menu's enabled commands

  bool IsEnabled(std::uint32_t command) const;
};

class ISysTrayDispatcher;

// The tray on the screen. Start and Stop are called on the view's own thread; Show and
// IsTrayAvailable from any thread, so Show only queues the state for that thread and never
// calls back into the dispatcher.
class ISysTrayView {
 public:
  // Makes the icon, its menu and the timers, reporting to `dispatcher` from now on. S_OK, or
  // the failure when they cannot be made (not when there is no tray).
  virtual HRESULT Start(ISysTrayDispatcher* dispatcher) = 0;
  // Removes the icon and stops reporting; the dispatcher is not used after it returns.
  virtual void Stop() = 0;
  // Whether a system tray can show the icon now.
  virtual bool IsTrayAvailable() = 0;
  virtual void Show(const TrayViewState& state) = 0;

 protected:
  ~ISysTrayView() = default;
};

// What the dispatcher asks of the application object; called on the view's thread.
class ISysTrayHost {
 public:
  // Carries out a menu command that is enabled.
  virtual void TrayCommand(std::uint32_t command) = 0;
  virtual bool IsPreferencesOpen() = 0;
  // The displays changed: every monitor is enumerated and drawn again.
  virtual void DisplaysChanged() = 0;
  // The once-a-minute check of the seasonal map's month.
  virtual void CheckSeasonalMonth() = 0;

 protected:
  ~ISysTrayHost() = default;
};

class ISysTrayDispatcher : public IUnknown, public ITaskTray {
 public:
  static constexpr GUID kIid{0x86D5F312, 0x291C, 0x4662, {0xAE, 0xD5, 0x10, 0x3A, 0xF4, 0xD7, 0xF7, 0x42}};

  // Greys every command, then starts the view (when there is one). 0 or the view's failure.
  virtual HRESULT Start() = 0;
  // Stops the view; nothing is shown or reported afterwards. Does nothing when not started.
  virtual void Stop() = 0;

  // ITaskTray: SetPictureInstalled, GetIcon, SetIcon(id) (the id and the picture), and
  // SetStatus(mode, percent): 0 the program's name alone, 1 the "Downloading clouds:" line,
  // 2 the "Rendering:" line, which keeps the cloud line after it; other modes change nothing.
  virtual bool GetPictureInstalled() = 0;

  // Enables "Preferences...", "Quit Orbiscape" and "Force Desktop Update", and "Force Cloud
  // Update" as the cloud flag says.
  virtual void EnableCommands() = 0;
  // Greys those four.
  virtual void DisableCommands() = 0;
  // The cloud flag: enables or greys "Force Cloud Update".
  virtual void SetCloudUpdateEnabled(bool enabled) = 0;
  virtual bool GetCloudUpdateEnabled() = 0;
  // Whether `command` is enabled now (Help is always; About unless its box is open).
  virtual bool IsCommandEnabled(std::uint32_t command) = 0;
  // The About box opened or closed: its command is greyed while it is open.
  virtual void SetAboutBoxOpen(bool open) = 0;

  // The tooltip, cut to 255 characters; changes nothing while the icon is hidden.
  virtual void SetTooltip(const std::string& text) = 0;
  // Copies the tooltip into `buffer` of `size` bytes, cut at a character and terminated;
  // does nothing for a null buffer or a size below 2.
  virtual void GetTooltip(char* buffer, std::size_t size) = 0;
  virtual std::string GetTooltip() = 0;
  // Shows icon `id`'s picture without changing the id GetIcon answers.
  virtual void ShowIconImage(std::int32_t id) = 0;

  // Adds the icon (the tooltip back to the program's name) or removes it. The icon shows
  // only where a tray is available; a tray that comes later shows it then.
  virtual void ShowIcon(bool show) = 0;
  virtual bool IsIconShown() = 0;

  // From the view, on its thread.
  virtual void OnCommand(std::uint32_t command) = 0;  // carried out when enabled
  virtual void OnActivated() = 0;  // a double click: opens the preferences unless open or greyed
  virtual void OnDisplayChanged() = 0;
  virtual void OnMonthTimer() = 0;
  virtual void OnTrayAvailable(bool available) = 0;
};

struct SysTrayOptions {
  ISysTrayView* view = nullptr;  // null: no tray
  ISysTrayHost* host = nullptr;  // outlives the dispatcher's Stop
  // Told each tooltip text shown and each icon picture, outside the dispatcher's mutex.
  std::function<void(const std::string& tooltip)> on_tooltip;
  std::function<void(std::int32_t image)> on_image;
};

// E_INVALIDARG for a null `out`.
HRESULT CreateSysTrayDispatcher(const SysTrayOptions& options, ISysTrayDispatcher** out);

}  // namespace orbiscape
