// What the tray shows, kept without a tray: the icon id, the tooltip text with its rendering
// and cloud lines, the picture-installed flag and the enabled commands. The program runs as
// with the tray icon hidden; every change is told to a listener (the local server publishes
// them as the properties Status and Icon).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "output/rendering_task.h"

namespace orbiscape {

class TrayState final : public ITaskTray {
 public:
  struct Listener {
    std::function<void(const std::string& status)> status;
    std::function<void(std::int32_t icon)> icon;
  };
  void SetListener(Listener listener);

  // ITaskTray
  std::int32_t GetIcon() override;
  void SetIcon(std::int32_t icon) override;
  // Mode 0: the program's name alone; 1: the "Downloading clouds:" line with `percent`;
  // 2: the "Rendering:" line with `percent`, after the name and before the cloud line.
  void SetStatus(std::int32_t mode, std::int32_t percent) override;
  void SetPictureInstalled(bool installed) override;

  bool GetPictureInstalled() const { return picture_installed_; }
  std::string GetTooltip();
  // Shows `icon`'s picture without changing the id GetIcon reports.
  void ShowIconImage(std::int32_t icon);

  // "Preferences...", "Force Desktop Update" and the quit command.
  void EnableCommands() { commands_enabled_ = true; }
  void DisableCommands() { commands_enabled_ = false; }
  bool CommandsEnabled() const { return commands_enabled_; }
  // The icon in the panel (the tray shows it; kept here until then).
  void ShowIcon(bool show) { icon_shown_ = show; }
  bool IsIconShown() const { return icon_shown_; }
  // "Force Cloud Update".
  void SetCloudUpdateEnabled(bool on) { cloud_enabled_ = on; }
  bool CloudUpdateEnabled() const { return cloud_enabled_; }

 private:
  void Publish(const std::string& tooltip);

  std::mutex mutex_;  // the tooltip, the icon and the listener
  std::string tooltip_;
  std::int32_t icon_ = -1;
  Listener listener_;
  std::atomic<bool> picture_installed_{false};
  std::atomic<bool> commands_enabled_{false};
  std::atomic<bool> cloud_enabled_{false};
  std::atomic<bool> icon_shown_{false};
};

}  // namespace orbiscape
