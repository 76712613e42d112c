#include "app/qt_shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QMessageBox>
#include <QUrl>

#include "app/about_box.h"
#include "app/cache_window.h"
#include "app/preferences_host.h"
#include "system/texts.h"
#include "ui/preferences_window.h"

namespace orbiscape {

QtShell::QtShell() = default;
QtShell::~QtShell() {
  accepting_ = false;
  delete about_.data();
}

void QtShell::ShowAlert(AlertKind kind, const std::string& cause, const std::string& explanation) {
  QMessageBox box;
  box.setWindowTitle(QString::fromUtf8(Text(4999)));
  switch (kind) {
    case AlertKind::kStop: box.setIcon(QMessageBox::Critical); break;
    case AlertKind::kWarning: box.setIcon(QMessageBox::Warning); break;
    case AlertKind::kQuestion: box.setIcon(QMessageBox::Question); break;
    default: box.setIcon(QMessageBox::Information); break;
  }
  box.setText(QString::fromUtf8(cause.c_str()));
  box.setInformativeText(QString::fromUtf8(explanation.c_str()));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

HRESULT QtShell::PrepareMapCaches(IMapManager* manager, const std::vector<Ref<IOrbiscapeMap>>& maps, bool silent) {
  if (manager == nullptr || maps.empty()) return kErrParam;
  CacheWindow window(manager, maps);
  cache_window_ = &window;
  {
    std::lock_guard lock(mutex_);
    if (exit_pending_) window.Cancel();
  }
  const HRESULT hr = window.Prepare(silent);
  cache_window_ = nullptr;
  return hr;
}

HRESULT QtShell::RunLoop() {
  QEventLoop loop;
  {
    std::lock_guard lock(mutex_);
    if (exit_pending_) return exit_code_;
    loop_ = &loop;
  }
  loop.exec();
  std::lock_guard lock(mutex_);
  loop_ = nullptr;
  accepting_ = false;  // nothing posted from now on runs: the application object is going
  return exit_code_;
}

void QtShell::ExitLoop(HRESULT code) {
  std::lock_guard lock(mutex_);
  if (exit_pending_) return;
  exit_pending_ = true;
  exit_code_ = code;
  if (loop_ != nullptr) QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
}

void QtShell::Post(std::function<void()> work) {
  if (!accepting_) return;
  QMetaObject::invokeMethod(
      this,
      [this, work = std::move(work)] {
        if (accepting_) work();
      },
      Qt::QueuedConnection);
}

void QtShell::QuitRequested(IOrbiscape* app) {
  if (!accepting_) return;
  if (cache_window_ != nullptr) cache_window_->Cancel();
  if (app != nullptr)
    app->Quit(0);
  else
    ExitLoop(0);
}

void QtShell::SetApplication(IOrbiscape* app) {
  if (app == nullptr) {
    // The window goes before the host it works for.
    ClosePreferencesWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    preferences_host_.reset();
  }
  app_ = app;
}

// The window is made from the event loop, so that nothing it shows on its way (an alert about
// the atlas) holds up the caller: the application object opens it on its way to starting
// the rendering task. The host is made at the first open, when the application object has
// its components.
void QtShell::OpenPreferences() {
  Post([this] {
    if (app_ == nullptr) return;
    if (!preferences_host_) preferences_host_ = std::make_unique<PreferencesHost>(app_, this);
    OpenPreferencesWindow(preferences_host_.get());
  });
}

void QtShell::ClosePreferences() { ClosePreferencesWindow(); }

bool QtShell::IsPreferencesOpen() { return IsPreferencesWindowOpen(); }

void QtShell::RefreshPreferencesPreview() { RefreshDisplayPages(); }

HRESULT QtShell::OpenDocument(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))) ? S_OK : E_FAIL;
}

void QtShell::ShowAboutOver(QWidget* owner, std::function<void()> closed) {
  if (about_) {
    about_->raise();
    about_->activateWindow();
    return;
  }
  auto* box = new AboutBox(owner);
  QObject::connect(box, &QObject::destroyed, this, [closed = std::move(closed)] {
    if (closed) closed();
  });
  about_ = box;
  box->show();
}

}  // namespace orbiscape
