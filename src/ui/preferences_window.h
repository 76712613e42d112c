// The preferences window, "Orbiscape Preferences": a tab per page (General, Locations, a
// Display page per monitor or one "Multimonitor Display", Miscellaneous) under a File and
// Help menu. At most one exists per process; it lives on the Qt main thread. Closing it with
// its close box or Escape applies every page and saves the general settings.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "atlas/atlas_data_provider.h"
#include "displays/monitor_enumerator.h"
#include "displays/monitor_number_table.h"
#include "toolbox/result.h"

class QTabWidget;

namespace orbiscape {

class IMainPrefs;
class DisplayPage;
class GeneralPage;
class MiscPage;

// What the window needs from the running program. Called on the window's thread only; the
// host outlives every window it opens.
class IPreferencesHost {
 public:
  // The preference store; outlives the window.
  virtual IMainPrefs* GetPreferences() = 0;
  // Restarts the rendering task, which reads every monitor's settings anew; never waits.
  virtual void RestartRendering() = 0;
  // The tray's "Preferences...", "Force Desktop Update" and quit commands.
  virtual void DisableCommands() = 0;
  virtual void EnableCommands() = 0;
  // The tray's "Force Cloud Update".
  virtual void SetCloudUpdateEnabled(bool on) = 0;
  virtual void ShowIcon(bool show) = 0;
  // Asks the cloud manager to download the cloud image now.
  virtual void UpdateCloudsNow() = 0;
  // The first run is over (the window has been closed normally once).
  virtual void ClearFirstRun() = 0;
  virtual void ShowHelp() = 0;
  // The About box, owned by `owner`.
  virtual void ShowAbout(QWidget* owner) = 0;
  // Quits the program (command 40004), after the window has gone.
  virtual void Quit() = 0;
  // The program file (autostart entry, "Orbiscape Application Folder...").
  virtual std::string ProgramPath() = 0;
  // Where the Locations page's atlas is; false when there is none to open (the page is then
  // empty).
  virtual bool GetAtlasLocation(AtlasLocation* where) = 0;
  // The mirror document's address, fetched by "Test Connection".
  virtual std::string MirrorDocumentUrl() = 0;
  // A fresh snapshot of the monitors.
  virtual HRESULT CreateMonitorEnumerator(IMonitorEnumerator** out) = 0;
  // The monitor number table, rebuilt at each open; null: settings numbers are read from the
  // device names alone.
  virtual IMonitorNumberTable* GetMonitorNumberTable() = 0;

 protected:
  ~IPreferencesHost() = default;
};

// The dialog's results.
inline constexpr int kPreferencesClosed = 1068;     // closed normally: everything applied
inline constexpr int kPreferencesCancelled = 2;     // ClosePreferencesWindow: nothing applied
inline constexpr int kPreferencesQuit = 40004;      // "Quit Orbiscape" in the window's menu

class PreferencesWindow final : public QDialog {
  Q_OBJECT

 public:
  // The open window, or null.
  static PreferencesWindow* Current();

  QTabWidget* Tabs() const { return tabs_; }
  GeneralPage* General() const { return general_; }
  MiscPage* Misc() const { return misc_; }

  // Applies every page in tab order, stores the selected tab, saves the general settings
  // and closes (result 1068).
  void reject() override;
  // Closes without applying anything (result 2).
  void Cancel();
  // Reloads the Display pages from the stored settings, without saving or restarting.
  void RefreshDisplayPages();

 private:
  friend HRESULT OpenPreferencesWindow(IPreferencesHost* host);
  explicit PreferencesWindow(IPreferencesHost* host);
  ~PreferencesWindow() override;

  void BuildMenu();
  void BuildTabs();
  void RestoreCurrentTab();
  DisplayPage* MakeDisplayPage(std::uint32_t settings_number);
  // The Display tabs for the enlarge box's new state (step "Enlarge image over all monitors").
  void RebuildDisplayTabs(bool enlarged);
  void OnEnlargeClicked(bool enlarged);
  void OnCloudsToggled();
  void QuitFromMenu();
  void OpenSupportPage();
  // Ends the dialog with `result`, after which the window deletes itself.
  void Finish(int result);

  IPreferencesHost* const host_;
  IMainPrefs* const prefs_;
  QTabWidget* tabs_ = nullptr;
  GeneralPage* general_ = nullptr;
  MiscPage* misc_ = nullptr;
  bool finished_ = false;
};

// Opens the window, or brings the open one forward: 0, or -108 when it cannot be made.
HRESULT OpenPreferencesWindow(IPreferencesHost* host);
// Whether a window exists; from any thread.
bool IsPreferencesWindowOpen();
// Closes the open window without applying anything.
void ClosePreferencesWindow();
// Reloads the open window's Display pages from the stored settings.
void RefreshDisplayPages();

// "Display " and the display number, or "Multimonitor Display".
QString DisplayTabLabel(bool enlarged, std::uint32_t display_number);

}  // namespace orbiscape
