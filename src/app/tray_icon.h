// The tray dispatcher's view on Qt: a QSystemTrayIcon (a StatusNotifierItem where the session
// has a watcher with a host, an XEmbed icon otherwise) with the context menu, and the
// desktop's notices that the dispatcher passes on: the menu's commands, a double click (the
// activation of a StatusNotifierItem, whose hosts know no double click), the displays
// changing, the month timer and a tray coming or going. Lives on the Qt main thread; other
// threads reach it through Show only.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>

#include "app/tray_dispatcher.h"

class QAction;
class QMenu;
class QScreen;
class QSystemTrayIcon;

namespace orbiscape {

class TrayIcon final : public QObject, public ISysTrayView {
 public:
  TrayIcon();
  ~TrayIcon() override;

  HRESULT Start(ISysTrayDispatcher* dispatcher) override;
  void Stop() override;
  bool IsTrayAvailable() override { return available_; }
  void Show(const TrayViewState& state) override;

  // The context menu (for screenshots and tests); null before Start.
  QMenu* Menu() const { return menu_.get(); }

 private:
  void Apply(const TrayViewState& state);
  void WatchScreen(QScreen* screen);
  void CheckTray();

  ISysTrayDispatcher* dispatcher_ = nullptr;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::map<std::uint32_t, QAction*> actions_;
  std::int32_t image_ = -1;
  bool status_notifier_ = false;  // the icon is a StatusNotifierItem
  std::atomic<bool> available_{false};
  QTimer month_timer_;    // the seasonal check, once a minute
  QTimer tray_timer_;     // a tray coming or going, every 10 s
  QTimer display_timer_;  // a burst of display changes, told once after it settles
};

}  // namespace orbiscape
