#include "app/preferences_host.h"

#include "app/qt_shell.h"
#include "app/tray_dispatcher.h"
#include "atlas/atlas_lookup.h"
#include "clouds/xml_preferences.h"
#include "prefs/folders.h"
#include "toolbox/files.h"

namespace orbiscape {

PreferencesHost::PreferencesHost(IOrbiscape* app, QtShell* shell) : app_(app), shell_(shell) {
  app_->GetPreferences(prefs_.Put());
  app_->GetMonitorNumberTable(numbers_.Put());
}

void PreferencesHost::RestartRendering() { app_->Command(kCommandDesktopUpdate); }

void PreferencesHost::DisableCommands() {
  if (auto* tray = app_->GetTrayDispatcher()) tray->DisableCommands();
}

void PreferencesHost::EnableCommands() {
  if (auto* tray = app_->GetTrayDispatcher()) tray->EnableCommands();
}

void PreferencesHost::SetCloudUpdateEnabled(bool on) {
  if (auto* tray = app_->GetTrayDispatcher()) tray->SetCloudUpdateEnabled(on);
}

void PreferencesHost::ShowIcon(bool show) {
  if (auto* tray = app_->GetTrayDispatcher()) tray->ShowIcon(show);
}

void PreferencesHost::UpdateCloudsNow() {
  Ref<ICloudManager> clouds;
  app_->GetCloudManager(clouds.Put());
  if (clouds) clouds->UpdateNow();
}

// The application object writes its flag into the store when it ends; the store's copy goes
// too, so that the general settings the window saves do not bring the first run back.
void PreferencesHost::ClearFirstRun() {
  app_->SetFirstRun(false);
  if (prefs_) {
    prefs_->Lock();
    prefs_->SetFirstRun(false);
    prefs_->Unlock();
  }
}

void PreferencesHost::ShowHelp() { app_->ShowHelp(); }

// The tray's About command is greyed while the box is open, whoever opened it.
void PreferencesHost::ShowAbout(QWidget* owner) {
  Ref<ISysTrayDispatcher> tray = Ref<ISysTrayDispatcher>::Share(app_->GetTrayDispatcher());
  if (tray) tray->SetAboutBoxOpen(true);
  shell_->ShowAboutOver(owner, [tray] {
    if (tray) tray->SetAboutBoxOpen(false);
  });
}

// Carried out once the window's own handling has returned, as the tray's quit command.
void PreferencesHost::Quit() {
  IOrbiscape* app = app_;
  shell_->Post([app] { app->Command(kCommandQuit); });
}

std::string PreferencesHost::ProgramPath() { return app_->GetInstance(); }

// The atlas in the data folder, copied there from the program's at the first open; none
// when neither folder has one.
bool PreferencesHost::GetAtlasLocation(AtlasLocation* where) {
  where->data_folder = GetDataFolder();
  where->program_folder = FindProgramAtlasFolder();
  if (where->program_folder.empty() &&
      !IsFile(where->data_folder + kAtlasFolderName + "/" + kAtlasDatabaseFileName))
    return false;
  QtShell* shell = shell_;
  where->alert = [shell](const AtlasAlert& alert) {
    shell->ShowAlert(AlertKind::kWarning, alert.cause, alert.explanation);
  };
  return true;
}

std::string PreferencesHost::MirrorDocumentUrl() { return orbiscape::MirrorDocumentUrl(); }

HRESULT PreferencesHost::CreateMonitorEnumerator(IMonitorEnumerator** out) {
  return orbiscape::CreateMonitorEnumerator(out);
}

}  // namespace orbiscape
