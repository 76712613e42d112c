#include "output/rendering_task.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "astronomy/map_center.h"
#include "displays/monitor_enumerator.h"
#include "output/device_renderer.h"
#include "output/image.h"
#include "output/picture_files.h"
#include "renderer/map_renderer.h"
#include "toolbox/callback.h"
#include "toolbox/log.h"
#include "toolbox/messages.h"
#include "toolbox/sync.h"

namespace orbiscape {

std::int32_t ProgressIcon(std::int32_t percent, std::int32_t current) {
  if (percent >= 26 && percent <= 49)
    return current == kIconProgress1 || current == kIconProgress2 || current == kIconProgress3 ? 0 : kIconProgress1;
  if (percent >= 51 && percent <= 74) return current == kIconProgress2 || current == kIconProgress3 ? 0 : kIconProgress2;
  if (percent >= 76 && percent <= 97) return current == kIconProgress3 ? 0 : kIconProgress3;
  if (percent >= 99) return current == kIconNormal ? 0 : kIconNormal;
  return 0;
}

namespace {

// The task's thread messages.
constexpr std::uint32_t kTaskStop = WM_USER;             // wparam: the exit code
constexpr std::uint32_t kTaskRenderNow = WM_USER + 1;    // the next picture now
constexpr std::uint32_t kTaskDisplayDone = WM_USER + 2;  // wparam: the sender's thread id
constexpr std::uint32_t kTaskProgress = WM_USER + 3;     // wparam: distributed, lparam: percent
constexpr std::uint32_t kTaskLast = WM_USER + 4;

constexpr const char* kSource = "COrbiscapeRenderingTask";
constexpr std::size_t kSlots = 32;
// How often a stopping thread cancels a renderer again, for a rendering that began after the
// first cancel.
constexpr std::uint32_t kCancelRepeatMs = 50;

struct DisplaySlot {
  DisplaySettings settings;
  Ref<IMapRenderer> renderer;
};

// Moves a thread of this process to the normal scheduling class, so that a stop reaches a
// thread that runs at idle priority on a busy processor.
void RaiseThread(std::thread& thread) {
  if (!thread.joinable()) return;
  sched_param param{};
  pthread_setschedparam(thread.native_handle(), SCHED_OTHER, &param);
}

// One monitor thread of a run.
struct MonitorBlock {
  std::size_t index = 0;  // its position in the run, the slot cancelled at a stop
  std::string device_name;
  IDeviceRenderer* desktop = nullptr;
  DisplayRect desktop_rect;
  Event ready{true, false};
  Event ended{true, false};
  std::atomic<ThreadId> thread_id{0};
  std::thread thread;
  HRESULT exit_code = 0;
};

class CRenderingTask final : public ComObject<IOrbiscapeRenderingTask> {
 public:
  CRenderingTask(IRenderingTaskHost* host, IRenderHost* render_host, RenderingTaskOptions options)
      : host_(host), render_host_(Ref<IRenderHost>::Share(render_host)), options_(std::move(options)) {}

  HRESULT Init() {
    if (HRESULT hr = CreateCallback(progress_.Put()); hr != S_OK) return hr;
    CallbackRegistration registration = 0;
    if (HRESULT hr = progress_->Register(&CRenderingTask::OnProgress, this, &registration); hr != S_OK) return hr;
    for (DisplaySlot& slot : slots_) {
      if (HRESULT hr = CreateMapRenderer(render_host_.get(), slot.renderer.Put()); hr != S_OK) return hr;
    }
    return S_OK;
  }

  ~CRenderingTask() override {
    {
      std::lock_guard lock(mutex_);
      Stop(false);
    }
    // The picture on screen before the last one stays as well: the desktop may still be
    // reading it.
    DeleteOldPictures({previous_picture_});
  }

  HRESULT Start() override {
    std::lock_guard lock(mutex_);
    if (!host_->IsMainLoopRunning() || running_ || finished_) return S_OK;
    ApplySettings();
    start_event_.Reset();
    try {
      coordinator_ = std::thread([this] { RenderingThread(); });
    } catch (const std::system_error& e) {
      return SystemError(e.code().value());
    }
    start_event_.Wait();
    running_ = true;
    return S_OK;
  }

  void Pause() override {
    mutex_.lock();
    ++pauses_;
    Stop(false);
  }

  void Resume() override {
    // Only the thread that paused holds the lock; on any other the try fails.
    if (!mutex_.try_lock()) return;
    if (pauses_ == 0) {
      mutex_.unlock();
      return;
    }
    --pauses_;
    Start();
    mutex_.unlock();  // this call's
    mutex_.unlock();  // the Pause's
  }

  void Restart() override {
    std::lock_guard lock(mutex_);
    Stop(false);
    Start();
  }

  void Stop(bool finished) override {
    std::lock_guard lock(mutex_);
    if (finished) finished_ = true;
    if (!running_) return;
    RaiseThread(coordinator_);
    PostThreadMessage(coordinator_id_.load(), kTaskStop, static_cast<std::uintptr_t>(kErrCancelled), 0);
    slots_[0].renderer->Cancel();
    coordinator_.join();
    running_ = false;
  }

  std::string GetWallpaperPath() override {
    std::lock_guard lock(path_mutex_);
    return wallpaper_path_;
  }

 private:
  static std::int32_t OnProgress(ICallback*, void* context, std::intptr_t argument) {
    auto* task = static_cast<CRenderingTask*>(context);
    auto* renderer = reinterpret_cast<IMapRenderer*>(argument);
    PostThreadMessage(task->coordinator_id_.load(), kTaskProgress, static_cast<std::uintptr_t>(renderer->GetDistributed()),
                      renderer->GetProgress());
    return 0;
  }

  log4cpp::Category* Log() { return host_->GetLog(); }

  // The number of monitors of a run: one picture over all of them, or one each.
  static std::size_t RunMonitors(const TaskGeneralSettings& general, std::uint32_t count) {
    return general.multimonitor ? 1 : count;
  }

  void ApplySettings() {
    const TaskGeneralSettings general = host_->GetGeneralSettings();
    Ref<IMonitorEnumerator> monitors;
    std::uint32_t count = 0;
    if (CreateMonitorEnumerator(options_.displays, monitors.Put()) == S_OK) monitors->GetCount(&count);
    count = std::min<std::uint32_t>(count, kSlots);
    const std::size_t n = RunMonitors(general, count);
    IMonitorNumberTable* numbers = host_->GetMonitorNumberTable();
    for (std::size_t i = 0; i < n; ++i) {
      char name[256] = "";
      if (monitors) monitors->GetMonitor(static_cast<std::uint32_t>(i + 1), nullptr, name, sizeof name);
      const std::uint32_t number = numbers ? numbers->GetDisplayNumber(name) : SettingsNumberOf(name);
      DisplaySlot& slot = slots_[i];
      host_->ReadDisplaySettings(number >= 1 ? static_cast<std::int32_t>(number) : static_cast<std::int32_t>(i + 1),
                                 &slot.settings);
      const DisplaySettings& s = slot.settings;
      IMapRenderer* r = slot.renderer.get();
      r->SetCloudIntensity(s.MapCloudIntensity);
      r->SetUpdateInterval(s.UpdateFrequency);
      r->SetInvert(s.MapInvert);
      r->SetProjection(s.MapProjection);
      r->SetShading(s.MapShading);
      r->SetShowClouds(s.MapShowClouds && general.cloud_image);
      r->SetZoom(s.MapZoom);
      r->SetContrast(s.Contrast);
    }
  }

  // The coordinating thread: starts one thread per monitor, installs the desktop picture
  // whenever each has drawn its part, and stops them at the end of the run.
  void RenderingThread() {
    EnsureMessageQueue();
    coordinator_id_ = GetCurrentThreadId();
    start_event_.Set();
    RunCoordinator();
  }

  HRESULT RunCoordinator() {
    const TaskGeneralSettings general = host_->GetGeneralSettings();
    std::vector<DisplayTarget> targets;
    if (options_.displays) options_.displays(&targets);
    Ref<IMonitorEnumerator> monitors;
    std::uint32_t count = 0;
    if (CreateMonitorEnumerator(targets, monitors.Put()) == S_OK) monitors->GetCount(&count);
    count = std::min<std::uint32_t>(count, kSlots);
    const std::size_t n = RunMonitors(general, count);
    run_monitors_ = n;
    if (count == 0 && Log()) ORB_LOG_ERROR(*Log(), kSource, "No monitor to draw on.\n");

    HRESULT result = S_OK;
    std::vector<std::unique_ptr<MonitorBlock>> blocks;
    const DisplayRect desktop_rect = VirtualDesktopRect(targets);
    if (HRESULT hr = PrepareDesktop(targets, desktop_rect); hr != S_OK) result = hr;
    if (!desktop_) return result;
    IDeviceRenderer* const desktop = desktop_.get();

    IMonitorNumberTable* numbers = host_->GetMonitorNumberTable();
    bool loop = true;
    for (std::size_t h = 0; h < n; ++h) {
      char name[256] = "";
      if (monitors) monitors->GetMonitor(static_cast<std::uint32_t>(h + 1), nullptr, name, sizeof name);
      const std::uint32_t number = numbers ? numbers->GetDisplayNumber(name) : SettingsNumberOf(name);
      if (number == 0) {
        if (numbers) numbers->Rebuild();
        loop = false;
        break;
      }
      DisplaySettings settings;
      host_->ReadDisplaySettings(static_cast<std::int32_t>(number), &settings);
      auto block = std::make_unique<MonitorBlock>();
      block->index = h;
      block->device_name = settings.DisplayDeviceName.substr(0, 31);
      block->desktop = desktop;
      block->desktop_rect = desktop_rect;
      MonitorBlock* b = block.get();
      try {
        b->thread = std::thread([this, b, idle = general.distribute] { MonitorThread(b, idle); });
      } catch (const std::system_error& e) {
        result = SystemError(e.code().value());
        loop = false;
        break;
      }
      blocks.push_back(std::move(block));
      b->ready.Wait();
    }

    if (loop) {
      std::size_t done = 0;
      Message m;
      while (GetMessage(&m, kTaskStop, kTaskLast)) {
        if (m.message == kTaskStop) break;
        if (m.message == kTaskProgress) {
          ShowProgress(m.wparam != 0, static_cast<std::int32_t>(m.lparam));
        } else if (m.message == kTaskDisplayDone && ++done == blocks.size()) {
          // The desktop picture keeps every monitor's part for the next picture: a monitor
          // that shows only its background draws it once per run. Desktops lay a spanning
          // picture over the monitors' bounding box as it is, wherever the primary one is.
          InstallPicture(desktop, general, n);
          done = 0;
        }
      }
      if (ITaskTray* tray = host_->GetTray(); tray != nullptr && tray->GetIcon() != kIconNormal) tray->SetIcon(kIconNormal);
    }

    // Stop the monitor threads, cancelling their renderings until each has ended.
    for (auto& b : blocks) {
      RaiseThread(b->thread);
      PostThreadMessage(b->thread_id.load(), kTaskStop, static_cast<std::uintptr_t>(kErrCancelled), 0);
      slots_[b->index].renderer->Cancel();
    }
    for (auto& b : blocks) {
      while (!b->ended.Wait(kCancelRepeatMs)) slots_[b->index].renderer->Cancel();
      b->thread.join();
      if (b->exit_code != 0 && (result == S_OK || result == kErrCancelled)) result = b->exit_code;
    }
    blocks.clear();
    if (numbers) numbers->Rebuild();
    return result;
  }

  // The desktop picture of a run. The one of the run before is kept when the desktop has kept
  // its size: as it is when the monitors have not moved (each draws its own part again, and
  // what lies between them stays black), else cleared. A new desktop gets a new picture.
  HRESULT PrepareDesktop(const std::vector<DisplayTarget>& targets, const DisplayRect& rect) {
    std::vector<DisplayRect> layout;
    for (const DisplayTarget& t : targets)
      if (t.available && t.active) layout.push_back(t.rect);
    if (desktop_ && desktop_->GetWidth() == rect.width && desktop_->GetHeight() == rect.height &&
        desktop_->GetBits() != nullptr) {
      if (layout != desktop_layout_) desktop_->Fill(0);
      desktop_layout_ = std::move(layout);
      return S_OK;
    }
    desktop_.Reset();
    desktop_layout_.clear();
    Ref<IDeviceRenderer> desktop;
    if (HRESULT hr = CreateDeviceRenderer(desktop.Put()); hr != S_OK) return hr;
    desktop_ = desktop;
    // A failing buffer is the run's result; the run goes on without pictures.
    if (HRESULT hr = desktop_->CreateBuffer(rect.width, rect.height, 32); hr != S_OK) return hr;
    desktop_layout_ = std::move(layout);
    return S_OK;
  }

  void ShowProgress(bool distributed, std::int32_t percent) {
    ITaskTray* tray = host_->GetTray();
    if (tray == nullptr) return;
    if (distributed) {
      tray->SetStatus(2, percent);
    } else if (const std::int32_t icon = ProgressIcon(percent, tray->GetIcon()); icon != 0) {
      tray->SetIcon(icon);
    }
  }

  // Takes a stop from the thread's queue if one is there; other task messages are used up.
  static bool StopPending(HRESULT* exit_code) {
    Message m;
    while (PeekMessage(&m, kTaskStop, kTaskLast, PeekMode::kRemove)) {
      if (m.message == kTaskStop) {
        *exit_code = static_cast<HRESULT>(static_cast<std::intptr_t>(m.wparam));
        return true;
      }
    }
    return false;
  }

  DisplayRect MonitorRect(const MonitorBlock& b) {
    if (run_monitors_ == 1) return b.desktop_rect;
    std::vector<DisplayTarget> targets;
    DisplayRect rect;
    if (!options_.displays || options_.displays(&targets) != S_OK || DisplayRectOf(targets, b.device_name, &rect) != S_OK)
      return {};
    return rect;
  }

  // A monitor's thread: draws its picture into the desktop picture on its interval.
  void MonitorThread(MonitorBlock* b, bool idle) {
    EnsureMessageQueue();
    b->thread_id = GetCurrentThreadId();
    // The renderer's workers are made by this thread and take its priority.
    if (idle) SetCurrentThreadPriority(ThreadPriority::kIdle);
    b->ready.Set();
    b->exit_code = MonitorLoop(b);
    b->ended.Set();
  }

  HRESULT MonitorLoop(MonitorBlock* b) {
    bool first = true;
    Ref<IDeviceRenderer> device;
    HRESULT exit_code = kErrCancelled;
    while (true) {
      if (StopPending(&exit_code)) return exit_code;
      std::size_t slot = 0;
      while (slot < run_monitors_ && slots_[slot].settings.DisplayDeviceName != b->device_name) ++slot;
      if (slot == run_monitors_) {
        // No slot has this monitor's settings (its device name changed since the settings
        // were read): it is skipped until the run ends.
        return WaitForStop();
      }
      const DisplaySettings& s = slots_[slot].settings;
      const std::int32_t minutes = std::clamp<std::int32_t>(s.UpdateFrequency, 1, 15);
      const bool active = s.MapActive;

      if (DrawMonitor(b, slot, first, &device, &exit_code)) return exit_code;
      if (!active) return WaitForStop();

      const TaskGeneralSettings general = host_->GetGeneralSettings();
      if (StopPending(&exit_code)) return exit_code;
      if (general.distribute && !host_->IsPreferencesWindowOpen()) {
        first = false;
        continue;
      }
      device.Reset();  // no monitor-sized picture held while waiting
      const std::uintptr_t timer = SetTimer(0, static_cast<std::uint32_t>(minutes) * options_.minute_ms);
      Message m;
      while (GetMessage(&m, 0, 0)) {
        if (m.message == WM_TIMER || m.message == kTaskRenderNow) break;
        if (m.message == kTaskStop) {
          KillTimer(timer);
          return static_cast<HRESULT>(static_cast<std::intptr_t>(m.wparam));
        }
      }
      KillTimer(timer);
      first = false;
    }
  }

  // Draws one picture of the monitor into `device` (made when there is none) and into the
  // desktop picture, and reports it done; a failure is logged and waits for the next
  // interval. True when a stop was taken on the way, with its exit code in `stop_code`.
  bool DrawMonitor(MonitorBlock* b, std::size_t slot, bool first, Ref<IDeviceRenderer>* device, HRESULT* stop_code) {
    log4cpp::Category* log = Log();
    // A run of one monitor draws a picture at full speed straight into the desktop picture:
    // nothing else touches it until this picture is reported done, and the next one waits for
    // the interval. A paced picture has a device of its own, since the desktop picture may be
    // being saved while it is drawn.
    const bool paced = !first && host_->GetGeneralSettings().distribute && !host_->IsPreferencesWindowOpen();
    const bool direct = !paced && run_monitors_ == 1 && b->desktop->GetBits() != nullptr &&
                        b->desktop->GetWidth() == b->desktop_rect.width &&
                        b->desktop->GetHeight() == b->desktop_rect.height;
    if (direct) {
      device->Reset();
    } else if (!*device) {
      const DisplayRect rect = MonitorRect(*b);
      if (HRESULT hr = CreateDeviceRenderer(device->Put()); hr != S_OK) {
        if (log) ORB_LOG_ERROR(*log, kSource, "Failed with error %d to create a renderer.\n", hr);
        return false;
      }
      if (StopPending(stop_code)) return true;
      if (HRESULT hr = (*device)->CreateBuffer(rect.width, rect.height, 32); hr != S_OK) {
        if (log)
          ORB_LOG_ERROR(*log, kSource, "Failed with error %d to create image buffer of w=%d, h=%d.\n", hr, rect.width,
                        rect.height);
        device->Reset();
        return false;
      }
      if (StopPending(stop_code)) return true;
    }
    const HRESULT hr = RenderDisplay(direct ? b->desktop : device->get(), slot, first);
    if (hr != S_OK) {
      // A cancelled rendering is how a stop shows itself: never logged.
      if (hr != kErrCancelled && log) ORB_LOG_ERROR(*log, kSource, "Failed with error %d creating a map image.\n", hr);
      return false;
    }
    if (StopPending(stop_code)) return true;
    if (!direct) {
      // The monitor's picture is read in place: only this thread draws into its device.
      const DisplayRect rect = MonitorRect(*b);
      IDeviceRenderer* own = device->get();
      ImageView view;
      view.width = own->GetWidth();
      view.height = own->GetHeight();
      view.bits_per_pixel = own->GetBitsPerPixel();
      view.stride = own->GetStride();
      view.pixels = own->LockBits();
      b->desktop->DrawImage(&view, kSourceView, rect.x - b->desktop_rect.x, rect.y - b->desktop_rect.y, rect.width,
                            rect.height, nullptr);
      own->UnlockBits();
      if (StopPending(stop_code)) return true;
    }
    PostThreadMessage(coordinator_id_.load(), kTaskDisplayDone, b->thread_id.load(), 0);
    return false;
  }

  static HRESULT WaitForStop() {
    Message m;
    while (GetMessage(&m, kTaskStop, kTaskLast))
      if (m.message == kTaskStop) return static_cast<HRESULT>(static_cast<std::intptr_t>(m.wparam));
    return kErrCancelled;
  }

  // One monitor's picture: its background, then the map lit for the moment.
  HRESULT RenderDisplay(IDeviceRenderer* device, std::size_t slot_index, bool first) {
    const bool window_open = host_->IsPreferencesWindowOpen();
    const bool distributed = host_->GetGeneralSettings().distribute && !window_open;
    const DisplaySettings& s = slots_[slot_index].settings;
    IMapRenderer* r = slots_[slot_index].renderer.get();

    if (s.MapOverlay) {
      device->Fill(host_->GetDesktopColor() & 0xFFFFFF);
      if (s.MapWinDesktopPicture) {
        const UserWallpaper user = host_->GetUserWallpaper();
        std::int32_t placement = user.placement;
        if (s.MapBackgroundStyle != 1 && s.MapActive) placement = s.MapBackgroundStyle - 3;
        if (!user.path.empty()) PlaceBackgroundPicture(user.path.c_str(), device, nullptr, placement);
      } else if (!s.MapUserBackground.empty()) {
        PlaceBackgroundPicture(s.MapUserBackground.c_str(), device, nullptr, s.MapBackgroundStyle - 3);
      }
    } else {
      device->Fill(0);
    }
    if (!s.MapActive) return S_OK;

    double latitude = 0, longitude = 0;
    ComputeMapCenterAt(render_host_ ? render_host_->GetCurrentTime() : CurrentTime(), DrawCenterRandom, s.MapCenter,
                       s.CenterLocation, distributed, static_cast<std::uint32_t>(std::max<std::int16_t>(s.UpdateFrequency, 1)),
                       host_->GetFavorites(), &latitude, &longitude);
    r->SetCenter(latitude, longitude);

    Ref<IMapManager> manager;
    if (HRESULT hr = host_->GetMapManager(manager.Put()); hr != S_OK) return hr;
    if (!manager) return kErrNothing;
    MapSources sources;
    if (HRESULT hr = GetMapSources(manager.get(), s.MapGraphic, &sources); hr != S_OK) return hr;
    const bool paced = !window_open && !first && distributed;
    r->SetDistributed(paced ? 1 : 0);
    // Pictures drawn at full speed take every processor: one monitor after the other, rather
    // than all of them at once on the same processors. Paced ones share them.
    std::unique_lock<std::mutex> full_speed(full_speed_mutex_, std::defer_lock);
    if (!paced) full_speed.lock();
    return r->Render(sources.day.get(), sources.night.get(), sources.city_lights.get(), device, progress_.get(), 1);
  }

  // Saves the desktop picture under a new name in the data folder and installs it.
  HRESULT InstallPicture(IDeviceRenderer* desktop, const TaskGeneralSettings& general, std::size_t monitors) {
    if (desktop == nullptr) return kErrParam;
    IWallpaperInstaller* installer = host_->GetInstaller();
    std::string installed;
    std::int32_t placement = 0;
    if (installer) installer->GetCurrentWallpaper(&installed, &placement, installer->IsActiveDesktopEnabled());
    const std::string folder = host_->GetDataFolder();
    if (folder.empty()) return kErrNothing;  // no folder of the user's to write to
    std::string path;
    do {
      const double u = host_->NextRandom();
      const auto number = static_cast<std::uint32_t>(static_cast<std::int64_t>(u * 2147483648.0));
      path = folder + PictureFileName(number);
    } while (path == installed);
    {
      std::lock_guard lock(path_mutex_);
      wallpaper_path_ = path.substr(0, 1023);
    }
    if (HRESULT hr = desktop->SaveImageFile(path.c_str(), PictureMimeType()); hr != S_OK) return hr;
    if (ITaskTray* tray = host_->GetTray()) tray->SetPictureInstalled(true);
    HRESULT hr = S_OK;
    if (installer) {
      installer->SetWallpaperOrigin(0, 0);
      const bool tile = monitors > 1 || general.multimonitor;
      hr = installer->InstallWallpaper(path, tile ? kPlacementSpan : kPlacementCentre, general.not_active_desktop);
    }
    // The picture that was on screen until now stays too: a desktop may still be reading it.
    DeleteOldPictures({path, installed});
    {
      std::lock_guard lock(path_mutex_);
      previous_picture_ = installed;
    }
    return hr;
  }

  void DeleteOldPictures(std::vector<std::string> keep) {
    if (IWallpaperInstaller* installer = host_->GetInstaller()) {
      std::string current;
      std::int32_t placement = 0;
      if (installer->GetCurrentWallpaper(&current, &placement, installer->IsActiveDesktopEnabled()) == S_OK)
        keep.push_back(current);
    }
    DeletePictureFiles(host_->GetDataFolder(), keep);
  }

  IRenderingTaskHost* const host_;
  const Ref<IRenderHost> render_host_;
  const RenderingTaskOptions options_;
  std::array<DisplaySlot, kSlots> slots_;
  Ref<ICallback> progress_;

  std::recursive_mutex mutex_;  // serialises Start, Stop, Pause, Resume, Restart
  int pauses_ = 0;
  bool running_ = false;
  bool finished_ = false;
  std::thread coordinator_;
  std::atomic<ThreadId> coordinator_id_{0};
  Event start_event_{true, false};
  std::size_t run_monitors_ = 0;  // written before a run's monitor threads start
  // The desktop picture and the monitors' rectangles it was composed for; only the
  // coordinating thread of a run uses them, and runs do not overlap.
  Ref<IDeviceRenderer> desktop_;
  std::vector<DisplayRect> desktop_layout_;
  std::mutex full_speed_mutex_;  // one full-speed rendering at a time

  std::mutex path_mutex_;
  std::string wallpaper_path_;
  std::string previous_picture_;  // on screen before the last picture
};

}  // namespace

HRESULT CreateRenderingTask(IRenderingTaskHost* host, IRenderHost* render_host, const RenderingTaskOptions& options,
                            IOrbiscapeRenderingTask** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (host == nullptr) return E_INVALIDARG;
  auto task = Ref<CRenderingTask>::Adopt(new CRenderingTask(host, render_host, options));
  if (HRESULT hr = task->Init(); hr != S_OK) return hr;
  *out = task.Detach();
  return S_OK;
}

}  // namespace orbiscape
