/*
 * Builds the General page as a column of check boxes that start from the stored preferences (the
 * autostart box from the system's entry for the program path) and writes them back on Apply. The
 * enlarge and cloud boxes are forwarded as signals so other pages can follow them while the window
 * is open. Apply stores the preference values inside one Lock/Unlock pair, then tells the host
 * whether cloud updates run.
 */
#include "ui/general_page.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "prefs/preferences.h"
#include "system/autostart.h"
#include "ui/preferences_window.h"

namespace orbiscape {
namespace {

// The layout hands the box to the page it belongs to, which then owns and deletes it.
QCheckBox* AddBox(QVBoxLayout* layout, const char* name, const char* text, bool checked) {
  auto* box = new QCheckBox(QString::fromUtf8(text));
  box->setObjectName(QString::fromUtf8(name));
  box->setChecked(checked);
  layout->addWidget(box);
  return box;
}

}  // namespace

GeneralPage::GeneralPage(IPreferencesHost* host, std::uint32_t monitor_count, QWidget* parent)
    : QWidget(parent), host_(host), prefs_(host->GetPreferences()) {
  auto* layout = new QVBoxLayout(this);
  autostart_ = AddBox(layout, "autostart", "Start Orbiscape with Windows", IsAutostartEnabled(host_->ProgramPath()));
  restore_ = AddBox(layout, "restore", "Restore original desktop picture when quitting", prefs_->GetMapRestore());
  tray_icon_ = AddBox(layout, "trayIcon", "Show system tray icon", prefs_->GetShowTrayIcon());
  distribute_ = AddBox(layout, "distribute", "Enable distributed rendering", prefs_->GetMapDistribute());
  clouds_ = AddBox(layout, "clouds", "Enable satellite cloud image", prefs_->GetEnableCloudImage());
  // With one monitor the box shows unchecked and disabled whatever is stored, so Apply then stores
  // false: monitor_count 1 gives several false, an unchecked box and
  // SetMultimonitorSupport(false).
  const bool several = monitor_count > 1;
  enlarge_ = AddBox(layout, "enlarge", "Enlarge image over all monitors", several && prefs_->GetMultimonitorSupport());
  enlarge_->setEnabled(several);
  layout->addStretch(1);

  // clicked fires only on user clicks; toggled fires on every change, including setChecked.
  connect(enlarge_, &QCheckBox::clicked, this, &GeneralPage::enlargeClicked);
  connect(clouds_, &QCheckBox::toggled, this, &GeneralPage::cloudsToggled);
}

bool GeneralPage::CloudsChecked() const { return clouds_->isChecked(); }
bool GeneralPage::EnlargeChecked() const { return enlarge_->isChecked(); }

void GeneralPage::Apply() {
  const bool clouds = clouds_->isChecked();
  // Compared before SetEnableCloudImage below; after it the stored value equals the box and this
  // would always be false.
  const bool switched_on = clouds && !prefs_->GetEnableCloudImage();
  SetAutostart(autostart_->isChecked());
  prefs_->Lock();
  prefs_->SetMapRestore(restore_->isChecked());
  prefs_->SetShowTrayIcon(tray_icon_->isChecked());
  prefs_->SetMapDistribute(distribute_->isChecked());
  prefs_->SetEnableCloudImage(clouds);
  prefs_->SetMultimonitorSupport(enlarge_->isChecked());
  prefs_->Unlock();
  host_->SetCloudUpdateEnabled(clouds);
  // After the setting is stored, so the download it starts finds the cloud image wanted.
  if (switched_on) host_->UpdateCloudsNow();
}

}  // namespace orbiscape
