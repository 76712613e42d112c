// What the preferences window gets from the running program: the application object's
// components, the tray's commands and the session's monitors.
#pragma once

#include "app/application.h"
#include "ui/preferences_window.h"

namespace orbiscape {

class QtShell;

class PreferencesHost final : public IPreferencesHost {
 public:
  // `app` and `shell` outlive the host.
  PreferencesHost(IOrbiscape* app, QtShell* shell);

  IMainPrefs* GetPreferences() override { return prefs_.get(); }
  void RestartRendering() override;
  void DisableCommands() override;
  void EnableCommands() override;
  void SetCloudUpdateEnabled(bool on) override;
  void ShowIcon(bool show) override;
  void UpdateCloudsNow() override;
  void ClearFirstRun() override;
  void ShowHelp() override;
  void ShowAbout(QWidget* owner) override;
  void Quit() override;
  std::string ProgramPath() override;
  bool GetAtlasLocation(AtlasLocation* where) override;
  std::string MirrorDocumentUrl() override;
  HRESULT CreateMonitorEnumerator(IMonitorEnumerator** out) override;
  IMonitorNumberTable* GetMonitorNumberTable() override { return numbers_.get(); }

 private:
  IOrbiscape* const app_;
  QtShell* const shell_;
  Ref<IMainPrefs> prefs_;
  Ref<IMonitorNumberTable> numbers_;
};

}  // namespace orbiscape
