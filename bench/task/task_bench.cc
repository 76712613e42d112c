// The rendering task with synthetic 5400 x 2700 maps and a cloud image, Real Moonlight with
// clouds, on one 1920 x 1080 monitor and on three (3840 x 2160 and two 1920 x 1080):
//   task_bench                      from Restart to the installed picture, and its parts: the
//                                   monitors' renderings and the desktop picture's JPEG
//   task_bench --idle MINUTES       the process's processor time over MINUTES at a 1-minute
//                                   interval, against the pictures' own
//   task_bench --restarts N         private memory after 10 and after N restarts, idle and
//                                   during a picture
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "maps/map_kinds.h"
#include "output/device_renderer.h"
#include "output/picture_files.h"
#include "output/rendering_task.h"
#include "renderer/map_renderer.h"
#include "support/bench_maps.h"

namespace orbiscape {
namespace {

using Clock = std::chrono::steady_clock;

// Serves three in-memory loaders keyed by kind. Maps cannot be added, and building or removing
// does nothing.
class BenchMaps final : public ComObject<IMapManager> {
 public:
  BenchMaps() {
    loaders_[kMapKindSatellite] = Ref<IMapLoader>::Adopt(new BenchLoader(kMapKindSatellite, 1));
    loaders_[kMapKindLunar] = Ref<IMapLoader>::Adopt(new BenchLoader(kMapKindLunar, 2));
    loaders_[kMapKindCityLights] = Ref<IMapLoader>::Adopt(new BenchLoader(kMapKindCityLights, 3));
  }
  HRESULT AddMap(IOrbiscapeMap*, std::int32_t) override { return E_FAIL; }
  // An unknown code returns kErrNothing and leaves out untouched. Otherwise the Ref copy adds a
  // reference and Detach hands it over, so the caller owns one reference.
  HRESULT GetLoader(std::int32_t code, IMapLoader** out) override {
    auto it = loaders_.find(static_cast<std::uint32_t>(code));
    if (it == loaders_.end()) return kErrNothing;
    *out = Ref<IMapLoader>(it->second).Detach();
    return S_OK;
  }
  HRESULT RemoveMap(std::int32_t) override { return S_OK; }
  HRESULT BuildAll(ICallback*) override { return S_OK; }
  // No reference is added here. An unknown kind inserts an empty entry and returns null.
  IMapLoader* Loader(std::uint32_t kind) { return loaders_[kind].get(); }

 private:
  std::map<std::uint32_t, Ref<IMapLoader>> loaders_;
};

// The application around the task, with an installer that only counts.
class BenchApplication final : public IRenderingTaskHost, public IWallpaperInstaller {
 public:
  explicit BenchApplication(const char* layout) {
    // The layout string is parsed into monitor rectangles, and those same monitors feed the
    // monitor number table.
    ParseMonitorLayout(layout, &monitors_);
    CreateMonitorNumberTable(numbers_.Put(), FixedDisplays(monitors_));
    char folder[] = "/var/tmp/orb-task-bench-XXXXXX";  // on disk, as the data folder is
    folder_ = std::string(::mkdtemp(folder)) + "/";
  }
  ~BenchApplication() {
    // The picture files are deleted first, because rmdir only removes an empty folder.
    DeletePictureFiles(folder_, {});
    ::rmdir(folder_.c_str());
  }
  DisplaySource Displays() const { return FixedDisplays(monitors_); }
  const std::vector<DisplayTarget>& Monitors() const { return monitors_; }

  // Waits for the install after `count`; the time it came.
  Clock::time_point WaitForInstall(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The wait ends on any install beyond count, so with count 0 it returns after the first. If
    // several installs arrived meanwhile, the returned time is the latest one's.
    cv_.wait(lock, [&] { return installs_ > count; });
    return last_install_;
  }
  std::size_t Installs() {
    std::lock_guard lock(mutex_);
    return installs_;
  }

  bool IsMainLoopRunning() override { return true; }
  bool IsPreferencesWindowOpen() override { return false; }
  TaskGeneralSettings GetGeneralSettings() override { return {false, false, true, true}; }
  // Every monitor gets the program's defaults, changed to Real Moonlight with clouds and update
  // frequency 1.
  HRESULT ReadDisplaySettings(std::int32_t number, DisplaySettings* s) override {
    *s = DefaultDisplaySettings(number);
    s->MapShading = kShadingRealMoonlight;
    s->MapShowClouds = true;
    s->UpdateFrequency = 1;
    return S_OK;
  }
  HRESULT GetMapManager(IMapManager** out) override {
    *out = Ref<IMapManager>(maps).Detach();
    return S_OK;
  }
  IFavoritesSource* GetFavorites() override { return nullptr; }
  ITaskTray* GetTray() override { return nullptr; }
  IWallpaperInstaller* GetInstaller() override { return this; }
  IMonitorNumberTable* GetMonitorNumberTable() override { return numbers_.get(); }
  UserWallpaper GetUserWallpaper() override { return {}; }
  std::uint32_t GetDesktopColor() override { return 0; }
  // The draws are deterministic: 0.00001, 0.00002, and so on, back to 0 at every 100,000th draw.
  double NextRandom() override { return (++draws_ % 100000) / 100000.0; }
  std::string GetDataFolder() override { return folder_; }
  log4cpp::Category* GetLog() override { return nullptr; }

  // Nothing is installed. The path is recorded, counted and timestamped under the mutex, and
  // waiters in WaitForInstall are woken.
  HRESULT InstallWallpaper(const std::string& path, std::int32_t, bool) override {
    std::lock_guard lock(mutex_);
    current_ = path;
    ++installs_;
    last_install_ = Clock::now();
    cv_.notify_all();
    return S_OK;
  }
  HRESULT GetCurrentWallpaper(std::string* path, std::int32_t* placement, bool) override {
    // Returns the last path passed to InstallWallpaper, with placement 0.
    std::lock_guard lock(mutex_);
    *path = current_;
    *placement = 0;
    return S_OK;
  }
  HRESULT SetWallpaperOrigin(std::int32_t, std::int32_t) override { return S_OK; }
  bool IsActiveDesktopEnabled() override { return true; }

  // Public so the benchmark functions can reach the loaders and the fixed-clock host directly.
  Ref<BenchMaps> maps = Ref<BenchMaps>::Adopt(new BenchMaps);
  Ref<BenchHost> host = Ref<BenchHost>::Adopt(new BenchHost);

 private:
  std::vector<DisplayTarget> monitors_;
  Ref<IMonitorNumberTable> numbers_;
  std::string folder_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t installs_ = 0;
  Clock::time_point last_install_;
  std::string current_;
  int draws_ = 0;
};

// Layout 0 is one 1920x1080 monitor. Layout 1 is a 3840x2160 monitor at the origin with two
// 1920x1080 monitors to its right, at x 3840 and 5760.
const char* const kLayouts[] = {"1920x1080+0+0", "3840x2160+0+0,1920x1080+3840+0,1920x1080+5760+0"};

// From Restart to the installed picture.
void BM_RestartToInstall(benchmark::State& state) {
  BenchApplication app(kLayouts[state.range(0)]);
  Ref<IOrbiscapeRenderingTask> task;
  CreateRenderingTask(&app, app.host.get(), {app.Displays(), 60000}, task.Put());
  // The first picture after Start is awaited before timing, so it does not overlap the first timed
  // restart.
  task->Start();
  app.WaitForInstall(0);
  for (auto _ : state) {
    // The count is taken before Restart, so the wait below ends only on an install that came after
    // it.
    const std::size_t before = app.Installs();
    const Clock::time_point start = Clock::now();
    task->Restart();
    const Clock::time_point done = app.WaitForInstall(before);
    // Manual time records the span from Restart to the install's own timestamp, not the loop's
    // wall time.
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
  }
  task->Stop(true);
}
BENCHMARK(BM_RestartToInstall)->ArgName("layout")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The monitors' renderings one after the other, each on all processors, as the task has them.
void BM_RenderMonitors(benchmark::State& state) {
  BenchApplication app(kLayouts[state.range(0)]);
  std::vector<Ref<IDeviceRenderer>> devices;
  Ref<IMapRenderer> renderer;
  CreateMapRenderer(app.host.get(), renderer.Put());
  renderer->SetShading(kShadingRealMoonlight);
  renderer->SetShowClouds(1);
  // One 32-bit buffer is sized to each monitor's rectangle.
  for (const DisplayTarget& m : app.Monitors()) {
    devices.emplace_back();
    CreateDeviceRenderer(devices.back().Put());
    devices.back()->CreateBuffer(m.rect.width, m.rect.height, 32);
  }
  for (auto _ : state) {
    // Monitors are rendered in turn, each call with the threads flag set to 1.
    for (auto& d : devices)
      renderer->Render(app.maps->Loader(kMapKindSatellite), app.maps->Loader(kMapKindLunar),
                       app.maps->Loader(kMapKindCityLights), d.get(), nullptr, 1);
  }
}
BENCHMARK(BM_RenderMonitors)->ArgName("layout")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The desktop picture saved as the task saves it.
void BM_SaveDesktopPicture(benchmark::State& state) {
  BenchApplication app(kLayouts[state.range(0)]);
  const DisplayRect desktop = VirtualDesktopRect(app.Monitors());
  Ref<IDeviceRenderer> device;
  CreateDeviceRenderer(device.Put());
  device->CreateBuffer(desktop.width, desktop.height, 32);
  Ref<IMapRenderer> renderer;
  CreateMapRenderer(app.host.get(), renderer.Put());
  renderer->SetShading(kShadingRealMoonlight);
  renderer->SetShowClouds(1);
  // The picture is rendered once, outside the loop. Each iteration times only the save, which
  // overwrites the same file.
  renderer->Render(app.maps->Loader(kMapKindSatellite), app.maps->Loader(kMapKindLunar),
                   app.maps->Loader(kMapKindCityLights), device.get(), nullptr, 1);
  const std::string path = app.GetDataFolder() + PictureFileName(1);
  for (auto _ : state) device->SaveImageFile(path.c_str(), PictureMimeType());
}
BENCHMARK(BM_SaveDesktopPicture)->ArgName("layout")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Seconds and microseconds are summed separately. For example, 1 s 600000 us user plus 0 s
  // 500000 us system gives 1 + 1.1 = 2.1.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Private memory of the process in KiB.
long PrivateKib() {
  // The Private_Clean and Private_Dirty lines are summed. If the file cannot be opened, the loop
  // reads nothing and the total is 0.
  std::ifstream in("/proc/self/smaps_rollup");
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    long kib = 0;
    // sscanf matches the literal prefix, so every other line converts nothing and is skipped.
    if (std::sscanf(line.c_str(), "Private_Clean: %ld", &kib) == 1 || std::sscanf(line.c_str(), "Private_Dirty: %ld", &kib) == 1)
      total += kib;
  }
  return total;
}

// Context switches of every thread of the process so far: each wake-up of a sleeping thread
// is one.
long ContextSwitches() {
  long total = 0;
  // Each thread has its own status file, so both switch counts are added for every thread alive
  // now.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      long n = 0;
      if (std::sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &n) == 1 ||
          std::sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %ld", &n) == 1)
        total += n;
    }
  }
  return total;
}

int RunIdle(int minutes) {
  BenchApplication app(kLayouts[0]);
  Ref<IOrbiscapeRenderingTask> task;
  CreateRenderingTask(&app, app.host.get(), {app.Displays(), 60000}, task.Put());
  const double cpu0 = CpuSeconds();
  task->Start();
  app.WaitForInstall(0);
  // The processor time of Start plus the first picture is taken as the cost of one picture.
  const double first_picture = CpuSeconds() - cpu0;
  // The wake-ups of half a minute between two pictures: the timer's, nothing else.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long switches_before = ContextSwitches();
  std::this_thread::sleep_for(std::chrono::seconds(30));
  const long idle_switches = ContextSwitches() - switches_before;
  std::this_thread::sleep_for(std::chrono::minutes(minutes) - std::chrono::seconds(35));
  const std::size_t pictures = app.Installs();
  task->Stop(true);
  const double total = CpuSeconds() - cpu0;
  // For example, a 2 s first picture, 10 pictures and 21 s in total give 20 s own and 5% beyond.
  const double own = first_picture * static_cast<double>(pictures);
  std::printf("pictures=%zu cpu_total_s=%.3f cpu_first_picture_s=%.3f pictures_own_s=%.3f beyond_pictures=%.2f%% "
              "context_switches_in_30s_between_pictures=%ld\n",
              pictures, total, first_picture, own, 100.0 * (total - own) / own, idle_switches);
  return 0;
}

int RunRestarts(int restarts) {
  BenchApplication app(kLayouts[0]);
  Ref<IOrbiscapeRenderingTask> task;
  CreateRenderingTask(&app, app.host.get(), {app.Displays(), 60000}, task.Put());
  std::atomic<long> peak{0};
  std::atomic<bool> sampling{true};
  long after_tenth = 0;
  task->Start();
  // Polls every 2 ms until sampling is cleared. Only this thread writes peak, so the separate load
  // and store cannot lose a larger value.
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), PrivateKib());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < restarts; ++i) {
    const std::size_t before = app.Installs();
    // Iteration 0 waits for the picture Start already triggered, and each later iteration restarts
    // the task.
    if (i > 0) task->Restart();
    app.WaitForInstall(before);
    // Taken after the tenth picture and a 100 ms pause. With fewer than 10 restarts, after_tenth
    // stays 0.
    if (i == 9) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      after_tenth = PrivateKib();
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long after_last = PrivateKib();  // timed mode, waiting for the next picture
  sampling = false;
  sampler.join();
  task->Stop(true);
  // The reference figure counts three rasters of 3 bytes per pixel: 3 x 3 x 5401 x 2701 / 1024 =
  // 128215 KiB.
  std::printf("restarts=%d private_kib_after_10=%ld private_kib_after_last=%ld growth_kib=%ld "
              "idle_private_kib=%ld peak_during_pictures_kib=%ld (synthetic rasters held in memory: %ld KiB)\n",
              restarts, after_tenth, after_last, after_last - after_tenth, after_last, peak.load(),
              3L * 3 * (kMapWidth + 1) * (kMapHeight + 1) / 1024);
  return 0;
}

}  // namespace
}  // namespace orbiscape

int main(int argc, char** argv) {
  // Only the exact two-argument forms bypass the benchmark library, and atoi turns a non-numeric
  // count into 0.
  if (argc == 3 && std::strcmp(argv[1], "--idle") == 0) return orbiscape::RunIdle(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "--restarts") == 0) return orbiscape::RunRestarts(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  // Arguments the library does not recognise end the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
