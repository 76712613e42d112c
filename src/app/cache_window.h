// The "Preparing Map Cache:" window: registers the map kinds with the map manager, builds
// every cache on a worker thread and shows the map being built and its progress. Cancel
// (or closing the window) makes the build answer -128.
#pragma once

#include <QDialog>

#include <atomic>
#include <thread>
#include <vector>

#include "maps/map_manager.h"
#include "toolbox/callback.h"

class QLabel;
class QProgressBar;

namespace orbiscape {

class CacheWindow final : public QDialog {
 public:
  CacheWindow(IMapManager* manager, std::vector<Ref<IOrbiscapeMap>> maps);
  ~CacheWindow() override;

  // Shows the window (minimised and without the focus when `silent`), builds, and answers
  // the build's result once the window has closed.
  HRESULT Prepare(bool silent);
  void Cancel();

 protected:
  void reject() override;  // Escape and the window's close button cancel

 private:
  static std::int32_t OnProgress(ICallback*, void* context, std::intptr_t argument);
  void Finish(HRESULT result);

  IMapManager* const manager_;
  const std::vector<Ref<IOrbiscapeMap>> maps_;
  QLabel* map_name_;
  QProgressBar* progress_;
  std::atomic<bool> cancelled_{false};
  std::atomic<IOrbiscapeMap*> last_map_{nullptr};
  std::atomic<std::int32_t> last_progress_{-1};
  HRESULT result_ = S_OK;
  bool finished_ = false;
  std::thread worker_;
};

}  // namespace orbiscape
