// The Miscellaneous page: the proxy server and its connection test, the desktop-interface
// box, the program's folders and the deletion of the temporary files.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace orbiscape {

class IMainPrefs;
class IPreferencesHost;
struct ConnectionTestResult;

// The files "Delete Temporary Files..." removes from the data folder.
inline constexpr char kCloudTempFileName[] = "Orbiscape Clouds (Temp).jpg";

// Deletes the temporary files from `data_folder` (ending with '/'): the local copy of the
// mirror document and the two cloud image files. A file that is not there counts as
// deleted; every file is tried. True when all are gone; false for an empty folder name.
bool DeleteTemporaryFiles(const std::string& data_folder);

class MiscPage final : public QWidget {
  Q_OBJECT

 public:
  MiscPage(IPreferencesHost* host, QWidget* parent = nullptr);
  ~MiscPage() override;

  // Stores the proxy settings.
  void Apply();

 private:
  struct Test;

  void UpdateProxyRules();
  void OnDesktopBoxClicked(bool checked);
  void StartConnectionTest();
  void OnTestDone(const QString& text);
  void OnDeleteTemporaryFiles();

  IPreferencesHost* const host_;
  IMainPrefs* const prefs_;
  QCheckBox* use_proxy_;
  QRadioButton* system_proxy_;
  QRadioButton* custom_proxy_;
  QLineEdit* address_;
  QLineEdit* port_;
  QCheckBox* requires_auth_;
  QLineEdit* user_;
  QLineEdit* password_;
  QCheckBox* remember_;
  QPushButton* test_;
  QLabel* result_;
  QCheckBox* desktop_box_;
  // The running connection test, shared with its thread.
  std::shared_ptr<Test> test_run_;
};

}  // namespace orbiscape
