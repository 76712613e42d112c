#include "app/qt_shell.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

#include "app/about_box.h"
#include "app/cache_window.h"
#include "system/texts.h"
#include "prefs/folders.h"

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

// The preferences window's place until the window itself exists: a small window that says
// where the settings are kept.
void QtShell::OpenPreferences() {
  if (preferences_) {
    preferences_->show();
    preferences_->raise();
    preferences_->activateWindow();
    return;
  }
  auto* dialog = new QDialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Orbiscape Preferences"));
  auto* layout = new QVBoxLayout(dialog);
  auto* text = new QLabel(QStringLiteral("Orbiscape keeps its settings in %1.\n"
                                         "They take effect at the next \"Force Desktop Update\".")
                              .arg(QString::fromStdString(PreferencesFolder())),
                          dialog);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);
  QObject::connect(dialog, &QObject::destroyed, this, [this] { preferences_open_ = false; });
  preferences_ = dialog;
  preferences_open_ = true;
  dialog->show();
}

void QtShell::ClosePreferences() {
  if (preferences_) preferences_->close();
}

HRESULT QtShell::OpenDocument(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))) ? S_OK : E_FAIL;
}

void QtShell::ShowAbout(std::function<void()> closed) {
  if (about_) {
    about_->raise();
    about_->activateWindow();
    return;
  }
  auto* box = new AboutBox;
  QObject::connect(box, &QObject::destroyed, this, [closed = std::move(closed)] {
    if (closed) closed();
  });
  about_ = box;
  box->show();
}

}  // namespace orbiscape
