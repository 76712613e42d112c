/*
 * Builds every map's cache on a worker thread while a dialog shows the map being built and its
 * percentage. Prepare registers each map with the manager on the calling thread, starts the
 * worker, and waits in exec. The worker registers OnProgress as the build's callback and runs
 * BuildAll. Its result comes back through a queued call to Finish, which stores it and closes the
 * dialog. The worker and the user interface's thread both touch cancelled_, last_map_ and
 * last_progress_, which is why these are atomics; widgets are changed only through queued calls.
 */
#include "app/cache_window.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "system/texts.h"

namespace orbiscape {

CacheWindow::CacheWindow(IMapManager* manager, std::vector<Ref<IOrbiscapeMap>> maps)
    : manager_(manager), maps_(std::move(maps)) {
  setWindowTitle(QString::fromUtf8(Text(112)));
  auto* layout = new QVBoxLayout(this);
  auto* line = new QHBoxLayout;
  line->addWidget(new QLabel(QString::fromUtf8(Text(112)), this));
  map_name_ = new QLabel(this);
  map_name_->setMinimumWidth(260);
  line->addWidget(map_name_, 1);
  layout->addLayout(line);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  layout->addWidget(progress_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { Cancel(); });
  layout->addWidget(buttons);
}

// A build still running sees cancelled_ at its next progress report and answers kErrCancelled, so
// the worker can end before the join and before the members it uses are destroyed.
CacheWindow::~CacheWindow() {
  cancelled_ = true;
  if (worker_.joinable()) worker_.join();
}

void CacheWindow::Cancel() { cancelled_ = true; }

// Escape and the close button only set the flag and leave the dialog open; it closes when the
// build answers and Finish runs.
void CacheWindow::reject() { Cancel(); }

// Runs on the worker. `context` is the window and `argument` the reporting loader. exchange hands
// back the previous value, so an update is posted only on a change: reports of 10, 10 and 11 post
// two bar updates.
std::int32_t CacheWindow::OnProgress(ICallback*, void* context, std::intptr_t argument) {
  auto* self = static_cast<CacheWindow*>(context);
  auto* loader = reinterpret_cast<IMapLoader*>(argument);
  IOrbiscapeMap* map = loader->GetMap();
  if (map != nullptr && self->last_map_.exchange(map) != map) {
    const QString name = QString::fromUtf8(map->GetDisplayName());
    QMetaObject::invokeMethod(self, [self, name] { self->map_name_->setText(name); }, Qt::QueuedConnection);
  }
  const std::int32_t percent = loader->GetProgress();
  if (self->last_progress_.exchange(percent) != percent)
    QMetaObject::invokeMethod(self, [self, percent] { self->progress_->setValue(percent); }, Qt::QueuedConnection);
  // A nonzero answer asks the build to stop.
  return self->cancelled_ ? kErrCancelled : 0;
}

void CacheWindow::Finish(HRESULT result) {
  result_ = result;
  finished_ = true;
  done(0);
}

HRESULT CacheWindow::Prepare(bool silent) {
  // With no maps, nothing is shown and no worker starts.
  if (maps_.empty()) return kErrParam;
  if (silent) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    showMinimized();
  } else {
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    show();
  }
  for (const Ref<IOrbiscapeMap>& map : maps_) {
    // A failing AddMap returns before the worker exists, so the join below is never reached
    // without a thread.
    if (HRESULT hr = manager_->AddMap(map.get(), static_cast<std::int32_t>(map->GetKind())); hr != S_OK) {
      hide();
      return hr;
    }
  }
  worker_ = std::thread([this] {
    Ref<ICallback> callback;
    HRESULT hr = CreateCallback(callback.Put());
    CallbackRegistration registration = 0;
    if (hr == S_OK) hr = callback->Register(&CacheWindow::OnProgress, this, &registration);
    if (hr == S_OK) hr = manager_->BuildAll(callback.get());
    // Queued, so Finish and done run on the dialog's thread, not on the worker.
    QMetaObject::invokeMethod(this, [this, hr] { Finish(hr); }, Qt::QueuedConnection);
  });
  // Finish is queued, so it normally arrives inside exec, and done(0) ends exec there.
  if (!finished_) exec();
  // Waits for the worker's own exit, which follows its queued call to Finish.
  worker_.join();
  hide();
  return result_;
}

}  // namespace orbiscape
