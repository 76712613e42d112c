#include "output/rendering_task.h"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../renderer/render_support.h"
#include "astronomy/map_center.h"
#include "maps/map_loader.h"
#include "output/image.h"
#include "output/picture_files.h"
#include "output_test_support.h"

namespace orbiscape {
namespace {

using namespace std::chrono_literals;
using testing_support::MemoryLoader;
using testing_support::TempFolder;
using testing_support::TestHost;

constexpr std::uint32_t kDay = 0xFF2020, kNight = 0x2020FF, kBackground = 0x00FF00;

// The seven kinds of the program, each a plain colour held in memory; counts its lookups.
class MemoryMapManager final : public ComObject<IMapManager> {
 public:
  MemoryMapManager() {
    for (std::uint32_t kind : {kMapKindSatellite, kMapKindSeasonal, kMapKindPolitical, kMapKindShadedRelief})
      loaders_[kind] = MemoryLoader::Plain(kind, {0xFF, 0x20, 0x20});
    for (std::uint32_t kind : {kMapKindLunar, kMapKindPoliticalNight})
      loaders_[kind] = MemoryLoader::Plain(kind, {0x20, 0x20, 0xFF});
    loaders_[kMapKindCityLights] = MemoryLoader::Plain(kMapKindCityLights, {0, 0, 0});
  }
  HRESULT AddMap(IOrbiscapeMap*, std::int32_t) override { return E_FAIL; }
  HRESULT GetLoader(std::int32_t code, IMapLoader** loader) override {
    ++lookups;
    policy = sched_getscheduler(0);  // of the monitor thread that draws
    auto it = loaders_.find(static_cast<std::uint32_t>(code));
    if (it == loaders_.end()) return kErrNothing;
    *loader = Ref<IMapLoader>(it->second).Detach();
    return S_OK;
  }
  HRESULT RemoveMap(std::int32_t) override { return S_OK; }
  HRESULT BuildAll(ICallback*) override { return S_OK; }
  std::atomic<int> lookups{0};
  std::atomic<int> policy{-1};

 private:
  std::map<std::uint32_t, Ref<IMapLoader>> loaders_;
};

struct Install {
  std::string path;
  std::int32_t placement;
  int lookups;  // map lookups made up to this install
  int width, height;
};

// The application around the task: settings by monitor number, a recording tray and a
// recording installer.
class FakeApplication final : public IRenderingTaskHost, public ITaskTray, public IWallpaperInstaller {
 public:
  explicit FakeApplication(std::vector<DisplayTarget> monitors) : monitors_(std::move(monitors)) {
    CreateMonitorNumberTable(numbers.Put(), [this](std::vector<DisplayTarget>* out) { return Displays(out); });
    maps = Ref<MemoryMapManager>::Adopt(new MemoryMapManager);
    render_host = Ref<TestHost>::Adopt(new TestHost);
    TimeFromDate({2026, 6, 21, 12, 0, 0, 0}, &render_host->now);
  }

  HRESULT Displays(std::vector<DisplayTarget>* out) {
    ++display_reads;
    std::lock_guard lock(mutex_);
    *out = monitors_;
    return S_OK;
  }
  DisplaySource Source() {
    return [this](std::vector<DisplayTarget>* out) { return Displays(out); };
  }

  // Settings of monitor `number`: the defaults with a background and no clouds.
  DisplaySettings& Settings(int number) {
    auto [it, added] = settings_.try_emplace(number, DefaultDisplaySettings(number));
    if (added) {
      it->second.MapOverlay = true;
      it->second.MapWinDesktopPicture = false;
      it->second.UpdateFrequency = 1;
    }
    return it->second;
  }

  // Waits until `count` pictures are installed; false after 60 s.
  bool WaitForInstalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return installed_cv_.wait_for(lock, 60s, [&] { return installs.size() >= count; });
  }
  std::vector<Install> Installs() {
    std::lock_guard lock(mutex_);
    return installs;
  }

  // IRenderingTaskHost
  bool IsMainLoopRunning() override { return main_loop_running; }
  bool IsPreferencesWindowOpen() override { return false; }
  TaskGeneralSettings GetGeneralSettings() override {
    std::lock_guard lock(mutex_);
    return general;
  }
  HRESULT ReadDisplaySettings(std::int32_t number, DisplaySettings* s) override {
    std::lock_guard lock(mutex_);
    settings_read.push_back(number);
    *s = Settings(number);
    return S_OK;
  }
  HRESULT GetMapManager(IMapManager** out) override {
    *out = Ref<IMapManager>(maps).Detach();
    return S_OK;
  }
  IFavoritesSource* GetFavorites() override { return nullptr; }
  ITaskTray* GetTray() override { return this; }
  IWallpaperInstaller* GetInstaller() override { return this; }
  IMonitorNumberTable* GetMonitorNumberTable() override { return numbers.get(); }
  UserWallpaper GetUserWallpaper() override { return {}; }
  std::uint32_t GetDesktopColor() override { return kBackground; }
  double NextRandom() override {
    std::lock_guard lock(mutex_);
    if (random.empty()) return (++draws % 1000) / 1000.0;
    const double u = random.front();
    random.pop_front();
    return u;
  }
  std::string GetDataFolder() override { return folder.path() + "/"; }
  log4cpp::Category* GetLog() override { return nullptr; }

  // ITaskTray
  std::int32_t GetIcon() override { return icon; }
  void SetIcon(std::int32_t i) override { icon = i; }
  void SetStatus(std::int32_t mode, std::int32_t) override {
    if (mode == 2) ++rendering_statuses;
  }
  void SetPictureInstalled(bool on) override { picture_installed = on; }

  // IWallpaperInstaller
  HRESULT InstallWallpaper(const std::string& path, std::int32_t placement, bool) override {
    Image image;
    const HRESULT loaded = LoadImage(path.c_str(), &image);
    std::lock_guard lock(mutex_);
    installs.push_back({path, placement, maps->lookups.load(), loaded == S_OK ? image.width : 0,
                        loaded == S_OK ? image.height : 0});
    if (loaded == S_OK) last_image = image;
    current_ = path;
    installed_cv_.notify_all();
    return S_OK;
  }
  HRESULT GetCurrentWallpaper(std::string* path, std::int32_t* placement, bool) override {
    std::lock_guard lock(mutex_);
    *path = current_;
    *placement = 0;
    return S_OK;
  }
  HRESULT SetWallpaperOrigin(std::int32_t, std::int32_t) override { return S_OK; }
  bool IsActiveDesktopEnabled() override { return true; }

  Ref<IOrbiscapeRenderingTask> MakeTask(std::uint32_t minute_ms = 100) {
    Ref<IOrbiscapeRenderingTask> task;
    EXPECT_EQ(CreateRenderingTask(this, render_host.get(), {Source(), minute_ms}, task.Put()), S_OK);
    return task;
  }

  TempFolder folder;
  Ref<IMonitorNumberTable> numbers;
  Ref<MemoryMapManager> maps;
  Ref<TestHost> render_host;
  std::atomic<bool> main_loop_running{true};
  std::atomic<std::int32_t> icon{kIconNormal};
  std::atomic<bool> picture_installed{false};
  std::atomic<int> rendering_statuses{0};
  std::atomic<int> display_reads{0};
  TaskGeneralSettings general;
  std::deque<double> random;
  std::vector<std::int32_t> settings_read;
  std::vector<Install> installs;
  Image last_image;

 private:
  std::mutex mutex_;
  std::condition_variable installed_cv_;
  std::vector<DisplayTarget> monitors_;
  std::map<int, DisplaySettings> settings_;
  std::string current_;
  int draws = 0;
};

std::vector<DisplayTarget> Layout(const char* text) {
  std::vector<DisplayTarget> t;
  EXPECT_EQ(ParseMonitorLayout(text, &t), S_OK);
  return t;
}

std::uint32_t At(const Image& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.stride + x * (image.bits_per_pixel / 8);
  return static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
}

// Whether two colours are within JPEG's error of each other.
bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 40) return false;
  return true;
}

std::set<std::string> Pictures(const std::string& folder) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(RenderingTask, ProgressIcons) {
  const struct {
    std::int32_t percent, current, icon;
  } cases[] = {{10, 143, 0},  {26, 143, 140}, {49, 140, 0},   {49, 142, 0},   {50, 143, 0},   {51, 140, 141},
               {74, 141, 0},  {75, 140, 0},   {76, 141, 142}, {97, 142, 0},   {98, 140, 0},   {99, 142, 143},
               {100, 143, 0}, {30, 141, 0},   {60, 142, 0}};
  for (auto c : cases) EXPECT_EQ(ProgressIcon(c.percent, c.current), c.icon) << c.percent << " " << c.current;
}

// Two monitors, the first showing only its background: the first picture holds both; then,
// since the first monitor reports done only once, a picture follows every second picture of
// the second monitor.
TEST(RenderingTask, TwoMonitorsFirstInactive) {
  FakeApplication app(Layout("64x32+0+0,48x32+64+0"));
  app.Settings(1).MapActive = false;
  app.Settings(2).MapProjection = kProjectionEquirectangular;
  auto task = app.MakeTask(300);
  EXPECT_EQ(task->GetWallpaperPath(), "");
  ASSERT_EQ(task->Start(), S_OK);
  ASSERT_TRUE(app.WaitForInstalls(3));
  task->Stop(true);

  const std::vector<Install> installs = app.Installs();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(installs[i].lookups, 3 * static_cast<int>(1 + 2 * i)) << "install " << i;  // three maps a picture
    EXPECT_EQ(installs[i].placement, kPlacementSpan);  // one picture over two monitors
    EXPECT_EQ(installs[i].width, 112);
    EXPECT_EQ(installs[i].height, 32);
  }
  // The first monitor's part is its background; the second's shows the sunlit map at noon.
  const Image& last = app.last_image;
  EXPECT_TRUE(Near(At(last, 10, 16), kBackground)) << std::hex << At(last, 10, 16);
  EXPECT_TRUE(Near(At(last, 64 + 24, 16), kDay)) << std::hex << At(last, 88, 16);
  EXPECT_TRUE(app.picture_installed);
  EXPECT_EQ(task->GetWallpaperPath(), installs.back().path);
  EXPECT_EQ(app.maps->policy, SCHED_OTHER);  // timed pictures at the normal priority
}

// Monitors of 1 and 15 minutes: pictures are installed whenever two done reports have come,
// nearly all from the 1-minute monitor.
TEST(RenderingTask, OneAndFifteenMinuteMonitors) {
  FakeApplication app(Layout("32x16+0+0,32x16+32+0"));
  app.Settings(1).UpdateFrequency = 1;
  app.Settings(2).UpdateFrequency = 15;
  auto task = app.MakeTask(200);
  ASSERT_EQ(task->Start(), S_OK);
  ASSERT_TRUE(app.WaitForInstalls(3));
  task->Stop(false);
  const std::vector<Install> installs = app.Installs();
  // Both monitors' first pictures, then two of the first monitor per install.
  EXPECT_EQ(installs[0].lookups, 6);
  EXPECT_EQ(installs[1].lookups, 12);
  EXPECT_EQ(installs[2].lookups, 18);
}

// One picture over three monitors: one thread, the virtual desktop's size, spanned, only the
// first monitor's settings.
TEST(RenderingTask, OnePictureOverAllMonitors) {
  FakeApplication app(Layout("32x16+0+0,16x16+32+0,16x24+48+0"));
  app.general.multimonitor = true;
  auto task = app.MakeTask();
  ASSERT_EQ(task->Start(), S_OK);
  ASSERT_TRUE(app.WaitForInstalls(1));
  task->Stop(false);
  const Install first = app.Installs()[0];
  EXPECT_EQ(first.width, 64);
  EXPECT_EQ(first.height, 24);
  EXPECT_EQ(first.placement, kPlacementSpan);
  EXPECT_EQ(first.lookups, 3);
  for (std::int32_t n : app.settings_read) EXPECT_EQ(n, 1);
}

// Each picture gets a new name, never the installed one; the picture on screen before it
// stays, older ones go, other files stay.
TEST(RenderingTask, NewNamesAndOlderPicturesDeleted) {
  FakeApplication app(Layout("32x16+0+0"));
  app.random = {0.5, 0.5, 0.25, 0.125, 0.0625};
  testing_support::WriteBytes(app.folder.File("holiday.jpg"), {1, 2, 3});
  auto task = app.MakeTask(50);
  ASSERT_EQ(task->Start(), S_OK);
  ASSERT_TRUE(app.WaitForInstalls(4));
  task->Stop(false);
  const std::vector<Install> installs = app.Installs();
  auto named = [&](std::uint32_t n) { return app.folder.File(PictureFileName(n)); };
  EXPECT_EQ(installs[0].path, named(0x40000000));
  EXPECT_EQ(installs[1].path, named(0x20000000));  // 0.5 again was the installed picture
  EXPECT_EQ(installs[2].path, named(0x10000000));
  EXPECT_EQ(installs[3].path, named(0x08000000));
  const std::set<std::string> last_two{"holiday.jpg", PictureFileName(0x10000000), PictureFileName(0x08000000)};
  EXPECT_EQ(Pictures(app.folder.path()), last_two);
  // Ending the task keeps them too: the desktop may still be reading the one before.
  task.Reset();
  EXPECT_EQ(Pictures(app.folder.path()), last_two);
}

TEST(RenderingTask, StartStopPauseRules) {
  FakeApplication app(Layout("32x16+0+0"));
  auto task = app.MakeTask(60000);
  // Before the main loop runs nothing starts.
  app.main_loop_running = false;
  EXPECT_EQ(task->Start(), S_OK);
  EXPECT_TRUE(app.settings_read.empty());
  app.main_loop_running = true;

  ASSERT_EQ(task->Start(), S_OK);
  ASSERT_TRUE(app.WaitForInstalls(1));
  // Paused twice and resumed twice on one thread: running again, each resume a new run.
  task->Pause();
  task->Pause();
  task->Resume();
  task->Resume();
  ASSERT_TRUE(app.WaitForInstalls(2));
  // The lock is free: another thread's Restart goes through and makes a run of its own.
  std::thread([&] { task->Restart(); }).join();
  ASSERT_TRUE(app.WaitForInstalls(3));
  // A Resume without a Pause changes nothing.
  task->Resume();

  task->Stop(true);
  const std::size_t reads = app.settings_read.size();
  EXPECT_EQ(task->Start(), S_OK);
  task->Restart();
  EXPECT_EQ(app.settings_read.size(), reads);  // finished: no run
  EXPECT_EQ(app.Installs().size(), 3u);
}

// A Pause on one thread holds off another thread's Restart until the Resume.
TEST(RenderingTask, PauseHoldsOffOtherThreads) {
  FakeApplication app(Layout("32x16+0+0,32x16+32+0"));
  auto task = app.MakeTask(60000);
  ASSERT_EQ(task->Start(), S_OK);
  ASSERT_TRUE(app.WaitForInstalls(1));
  task->Pause();
  std::atomic<bool> restarted{false};
  std::thread other([&] {
    task->Restart();
    restarted = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(restarted);
  EXPECT_EQ(app.Installs().size(), 1u);  // paused: no picture
  task->Resume();
  other.join();
  EXPECT_TRUE(restarted);
  ASSERT_TRUE(app.WaitForInstalls(2));  // the restart's run, if not the resume's too
  task->Stop(true);
}

// Stopping during a distributed picture (paced over a whole minute) ends it within a row.
TEST(RenderingTask, StopDuringDistributedRendering) {
  FakeApplication app(Layout("64x64+0+0"));
  app.general.distribute = true;
  app.render_host->distributed_setting = true;
  auto task = app.MakeTask();
  ASSERT_EQ(task->Start(), S_OK);
  ASSERT_TRUE(app.WaitForInstalls(1));  // the first picture is drawn at once
  std::this_thread::sleep_for(200ms);   // the second is paced over the interval
  // at idle priority, its progress in the tray's tooltip
  EXPECT_EQ(app.maps->policy, SCHED_IDLE);
  EXPECT_GT(app.rendering_statuses, 0);
  const auto before = std::chrono::steady_clock::now();
  task->Stop(false);
  // Without the cancel the stop would wait for the rest of the minute.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_EQ(app.Installs().size(), 1u);
}

// Monitors that cannot be drawn: none at all (the run waits for its stop), or one whose name
// gives no settings number (the run ends at once after rebuilding the number table).
TEST(RenderingTask, NoMonitorsOrNoNumber) {
  std::vector<DisplayTarget> nameless = Layout("32x16+0+0");
  nameless[0].device_name = "\\\\.\\DISPLAY";
  const struct {
    const char* what;
    std::vector<DisplayTarget> monitors;
    int reads;  // display reads of the run: its settings, its monitors, and the table's rebuilds
  } cases[] = {{"no monitor", {}, 2}, {"no number", nameless, 4}};
  for (const auto& c : cases) {
    FakeApplication app(c.monitors);
    auto task = app.MakeTask(50);
    const int before = app.display_reads;
    ASSERT_EQ(task->Start(), S_OK);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(app.display_reads - before, c.reads) << c.what;
    task->Stop(false);
    EXPECT_TRUE(app.Installs().empty()) << c.what;
  }
}

// A monitor left of the primary one: the picture spans the monitors' bounding box as it is
// (desktops lay it over that box), the left monitor's part on the left, every time.
TEST(RenderingTask, DesktopLeftOfThePrimaryMonitor) {
  FakeApplication app(Layout("32x16-32+0,32x16+0+0"));
  app.Settings(1).MapActive = false;
  auto task = app.MakeTask(50);
  ASSERT_EQ(task->Start(), S_OK);
  ASSERT_TRUE(app.WaitForInstalls(3));
  task->Stop(false);
  const Image& last = app.last_image;
  EXPECT_TRUE(Near(At(last, 16, 8), kBackground)) << std::hex << At(last, 16, 8);  // the one left of it
  EXPECT_TRUE(Near(At(last, 48, 8), kDay)) << std::hex << At(last, 48, 8);         // the primary monitor
}

// Restarts in a row, as the preferences window makes them, with two and three monitors.
TEST(RenderingTask, RestartInALoop) {
  for (const char* layout : {"32x16+0+0,32x16+32+0", "16x16+0+0,16x16+16+0,16x16+32+0"}) {
    FakeApplication app(Layout(layout));
    auto task = app.MakeTask(20);
    ASSERT_EQ(task->Start(), S_OK);
    for (int i = 0; i < 20; ++i) task->Restart();
    ASSERT_TRUE(app.WaitForInstalls(1));
    task->Stop(true);
  }
}

}  // namespace
}  // namespace orbiscape
