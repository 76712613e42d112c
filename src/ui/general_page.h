// The General page: start at login, the desktop put back at quit, the tray icon, distributed
// rendering, the cloud image and the picture enlarged over all monitors.
#pragma once

#include <QWidget>

#include <cstdint>

class QCheckBox;

namespace orbiscape {

class IMainPrefs;
class IPreferencesHost;

class GeneralPage final : public QWidget {
  Q_OBJECT

 public:
  // Shows the stored settings; the enlarge box is usable (and checked) only with more than
  // one monitor.
  GeneralPage(IPreferencesHost* host, std::uint32_t monitor_count, QWidget* parent = nullptr);

  bool CloudsChecked() const;
  bool EnlargeChecked() const;
  // Stores the boxes (and the autostart entry); the cloud image switched on is downloaded now.
  void Apply();

 signals:
  // The user clicked "Enlarge image over all monitors".
  void enlargeClicked(bool checked);
  // "Enable satellite cloud image" changed.
  void cloudsToggled(bool checked);

 private:
  IPreferencesHost* const host_;
  IMainPrefs* const prefs_;
  QCheckBox* autostart_;
  QCheckBox* restore_;
  QCheckBox* tray_icon_;
  QCheckBox* distribute_;
  QCheckBox* clouds_;
  QCheckBox* enlarge_;
};

}  // namespace orbiscape
