// The Display page: one monitor's settings, live. Nearly every change is saved at once and
// the rendering task restarted, so the desktop follows the page while the window is open.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace orbiscape {

class IMainPrefs;

// What a Display page needs from its window.
struct DisplayPageContext {
  IMainPrefs* prefs = nullptr;            // the favourites; outlives the page
  std::function<void()> restart;          // restarts the rendering task; never waits
  std::function<bool()> clouds_enabled;   // the General page's "Enable satellite cloud image" box
  std::function<bool()> enlarged;         // the General page's "Enlarge image over all monitors" box
  // Asks for the user's background picture: its full path, or empty when the user cancels.
  // Empty: the file dialog starting in the pictures folder.
  std::function<QString(QWidget* parent)> choose_picture;
};

class DisplayPage : public QWidget {
  Q_OBJECT

 public:
  // Edits the settings of monitor `settings_number` (from 1) for the whole life of the page.
  DisplayPage(DisplayPageContext context, int settings_number, QWidget* parent = nullptr);
  ~DisplayPage() override;

  int SettingsNumber() const;
  // Reads the stored settings again for the favourites of the centring list, the label of the
  // show box and the enabling rules; with `save`, then saves and restarts the rendering task.
  void Reload(bool save);
  // Applies the enabling rules again (the General page's boxes changed).
  void UpdateRules();
  // Saves the page (the window closes).
  void Apply();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace orbiscape
