// The application's user interface on Qt Widgets: alerts, the "Preparing Map Cache:" window,
// the event loop, the preferences window's place and the about box. Everything here runs on
// the Qt main thread; other threads reach it through Post and ExitLoop only.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app/application.h"

class QEventLoop;
class QWidget;

namespace orbiscape {

class CacheWindow;
class PreferencesHost;

class QtShell final : public QObject, public IAppShell {
 public:
  QtShell();
  ~QtShell() override;

  void ShowAlert(AlertKind kind, const std::string& cause, const std::string& explanation) override;
  HRESULT PrepareMapCaches(IMapManager* manager, const std::vector<Ref<IOrbiscapeMap>>& maps, bool silent) override;
  HRESULT RunLoop() override;
  void ExitLoop(HRESULT code) override;
  void Post(std::function<void()> work) override;
  void OpenPreferences() override;
  void ClosePreferences() override;
  bool IsPreferencesOpen() override;
  void RefreshPreferencesPreview() override;
  HRESULT OpenDocument(const std::string& path) override;
  void ShowAbout(std::function<void()> closed) override { ShowAboutOver(nullptr, std::move(closed)); }
  // The About box, owned by `owner` (null: a window of its own); `closed` is told when it
  // goes. Only one is open at a time: another call brings it forward.
  void ShowAboutOver(QWidget* owner, std::function<void()> closed);

  // The application object the preferences window works for, from its creation until just
  // before it goes (null: the window is closed without applying anything, and stays closed).
  void SetApplication(IOrbiscape* app);

  // From now on nothing posted runs and quit requests are dropped: the application object
  // is about to go.
  void StopAccepting() { accepting_ = false; }
  // Quits as the session's end asks: a cache window still open is cancelled. From the
  // main thread.
  void QuitRequested(IOrbiscape* app);

 private:
  std::mutex mutex_;  // the loop and the exit code
  QEventLoop* loop_ = nullptr;
  bool exit_pending_ = false;
  HRESULT exit_code_ = 0;
  std::atomic<bool> accepting_{true};
  IOrbiscape* app_ = nullptr;
  std::unique_ptr<PreferencesHost> preferences_host_;
  QPointer<QDialog> about_;
  CacheWindow* cache_window_ = nullptr;
};

}  // namespace orbiscape
