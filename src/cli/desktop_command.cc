/*
 * Runs one pass of the rendering task from the command line and either writes its picture to a
 * file or puts it on the desktop. It also puts a recorded wallpaper back for --restore.
 * DesktopPass stands in for the program around the task: it serves settings from a preference
 * file, the prepared maps and random numbers. It is also the installer the task hands its picture
 * to. WaitForPicture blocks until the first picture or the first error the task logs, and
 * RunDesktopCommand then stops the task. Settings are read, maps prepared and the installer and
 * folder set before the task is created.
 */
#include "cli/desktop_command.h"

#include <log4cpp/Category.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "astronomy/map_center.h"
#include "cli/render_setup.h"
#include "cli/view_options.h"
#include "displays/monitor_enumerator.h"
#include "displays/monitor_number_table.h"
#include "output/image.h"
#include "output/picture_files.h"
#include "output/rendering_task.h"
#include "output/wallpaper.h"
#include "prefs/folders.h"
#include "prefs/preferences.h"
#include "toolbox/log.h"
#include "toolbox/files.h"

namespace orbiscape::cli {
namespace {

// The first failure the task logs, so that the pass ends with it instead of waiting for the
// monitor's next interval.
class FailureWatch final : public log4cpp::LayoutAppender {
 public:
  explicit FailureWatch(std::function<void(const std::string&)> on_failure)
      : log4cpp::LayoutAppender("orbiscape-render desktop pass"), on_failure_(std::move(on_failure)) {}
  void close() override {}

 protected:
  void _append(const log4cpp::LoggingEvent& event) override {
    // log4cpp priorities grow as severity falls, so this passes ERROR and everything graver and
    // ignores warnings and below.
    if (event.priority <= log4cpp::Priority::ERROR) on_failure_(event.message);
  }

 private:
  std::function<void(const std::string&)> on_failure_;
};

class Favorites final : public IFavoritesSource {
 public:
  explicit Favorites(std::vector<CityRecord> list) : list_(std::move(list)) {}
  // Returns a copy, so the task never holds on to the pass's list.
  std::vector<CityRecord> CopyFavorites() override { return list_; }

 private:
  std::vector<CityRecord> list_;
};

// The program's surroundings for one pass: settings from a preference file, the maps built
// beforehand, a private folder for the picture, and an installer that only takes note.
class DesktopPass final : public IRenderingTaskHost, public IWallpaperInstaller {
 public:
  DesktopPass(std::vector<DisplayTarget> monitors, std::string prefs, GeneralSettings general)
      : monitors_(std::move(monitors)), prefs_(std::move(prefs)), general_(std::move(general)),
        favorites_(general_.FavoritesList) {
    // The number table is built from the same fixed monitor list the pass serves through Displays.
    CreateMonitorNumberTable(numbers_.Put(), FixedDisplays(monitors_));
    // getInstance gives one shared category per name, so earlier appenders may still be attached;
    // removing them and turning additivity off sends this category's messages to the watch alone.
    category_ = &log4cpp::Category::getInstance("orbiscape-render.desktop");
    category_->setAdditivity(false);
    // Messages below ERROR are dropped before they reach the watch.
    category_->setPriority(log4cpp::Priority::ERROR);
    category_->removeAllAppenders();
    // The callback holds this, which is why the destructor removes the appenders before the pass
    // goes away.
    auto* watch = new FailureWatch([this](const std::string& line) { Fail(line); });
    watch->setLayout(new log4cpp::PatternLayout());
    category_->addAppender(watch);  // owned by the category
  }
  ~DesktopPass() { category_->removeAllAppenders(); }

  DisplaySource Displays() const { return FixedDisplays(monitors_); }
  void SetMaps(Ref<IMapManager> maps) { maps_ = std::move(maps); }
  void SetFolder(std::string folder) { folder_ = std::move(folder); }
  // Pictures go on the desktop through `installer` (null: they are only taken note of).
  void SetInstaller(IWallpaperInstaller* installer) { installer_ = installer; }
  // Set only by the first InstallWallpaper; S_OK until then.
  HRESULT InstallResult() {
    std::lock_guard lock(mutex_);
    return install_result_;
  }

  // Waits for the first picture; its path, or a std::runtime_error with the failure.
  std::string WaitForPicture() {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on every wake, so a spurious wake does not end the wait; when a
    // picture and a failure are both there, the picture wins.
    cv_.wait(lock, [&] { return !picture_.empty() || !failure_.empty(); });
    if (picture_.empty()) throw std::runtime_error("the desktop picture failed: " + failure_);
    return picture_;
  }

  // IRenderingTaskHost
  bool IsMainLoopRunning() override { return true; }
  bool IsPreferencesWindowOpen() override { return false; }
  TaskGeneralSettings GetGeneralSettings() override {
    return {general_.MultimonitorSupport, false, true, general_.EnableCloudImage};
  }
  // Each number is read once and then served from settings_; the lock is there because monitor
  // threads and RunDesktopCommand ask concurrently.
  HRESULT ReadDisplaySettings(std::int32_t number, DisplaySettings* settings) override {
    std::lock_guard lock(mutex_);
    auto it = settings_.find(number);
    if (it == settings_.end()) {
      DisplaySettings read = DefaultDisplaySettings(number);
      // A preference file that cannot be read for this number gives the defaults instead of a
      // failure; with no file the defaults are used from the start.
      if (!prefs_.empty() && ReadDisplaySettingsFromFile(prefs_, number, &read) != S_OK) read = DefaultDisplaySettings(number);
      it = settings_.emplace(number, read).first;
    }
    *settings = it->second;
    return S_OK;
  }
  HRESULT GetMapManager(IMapManager** out) override {
    *out = Ref<IMapManager>(maps_).Detach();
    return *out ? S_OK : kErrNothing;
  }
  IFavoritesSource* GetFavorites() override { return &favorites_; }
  ITaskTray* GetTray() override { return nullptr; }
  IWallpaperInstaller* GetInstaller() override { return this; }
  IMonitorNumberTable* GetMonitorNumberTable() override { return numbers_.get(); }
  UserWallpaper GetUserWallpaper() override { return {}; }
  std::uint32_t GetDesktopColor() override { return 0; }
  // The engine is shared by every thread that asks, hence the lock.
  double NextRandom() override {
    std::lock_guard lock(mutex_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  }
  std::string GetDataFolder() override { return folder_; }
  log4cpp::Category* GetLog() override { return category_; }

  // IWallpaperInstaller: the first picture ends the pass.
  HRESULT InstallWallpaper(const std::string& path, std::int32_t placement, bool use_desktop_interface) override {
    // Forwarded outside the lock, so a slow installer does not hold up threads reading settings.
    const HRESULT hr = installer_ ? installer_->InstallWallpaper(path, placement, use_desktop_interface) : S_OK;
    std::lock_guard lock(mutex_);
    // Only the first picture and its result are kept; later ones still reach the installer but do
    // not change what the pass reports.
    if (picture_.empty()) {
      picture_ = path;
      install_result_ = hr;
    }
    cv_.notify_all();
    return hr;
  }
  HRESULT GetCurrentWallpaper(std::string* path, std::int32_t* placement, bool use_desktop_interface) override {
    if (installer_) return installer_->GetCurrentWallpaper(path, placement, use_desktop_interface);
    // With no installer, the noted picture is reported as the current wallpaper, with placement 0.
    std::lock_guard lock(mutex_);
    *path = picture_;
    *placement = 0;
    return S_OK;
  }
  HRESULT SetWallpaperOrigin(std::int32_t x, std::int32_t y) override {
    return installer_ ? installer_->SetWallpaperOrigin(x, y) : S_OK;
  }
  bool IsActiveDesktopEnabled() override { return installer_ ? installer_->IsActiveDesktopEnabled() : true; }

 private:
  void Fail(const std::string& line) {
    std::lock_guard lock(mutex_);
    // Trailing newlines are cut: "cannot read\n" becomes "cannot read". A message of newlines only
    // leaves failure_ empty and does not end the wait.
    if (failure_.empty()) failure_ = line.substr(0, line.find_last_not_of('\n') + 1);
    cv_.notify_all();
  }

  const std::vector<DisplayTarget> monitors_;
  const std::string prefs_;
  const GeneralSettings general_;
  // Declared after general_, whose FavoritesList it copies in the initialiser list; members are
  // initialised in declaration order.
  Favorites favorites_;
  Ref<IMonitorNumberTable> numbers_;
  Ref<IMapManager> maps_;
  // Not owned; RunDesktopCommand keeps the installer alive until the task has stopped.
  IWallpaperInstaller* installer_ = nullptr;
  HRESULT install_result_ = S_OK;
  std::string folder_;
  log4cpp::Category* category_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::int32_t, DisplaySettings> settings_;
  std::mt19937_64 random_{std::random_device{}()};
  std::string picture_;
  std::string failure_;
};

// The program's log in the data folder, for the desktop's back ends, while the command runs.
class DataFolderLog {
 public:
  // SetUpLog runs on construction and ShutDownLog on destruction, so the log lasts exactly as long
  // as the object.
  explicit DataFolderLog(const std::string& data_folder) : log_(&SetUpLog(data_folder)) {}
  ~DataFolderLog() { ShutDownLog(); }
  log4cpp::Category* get() const { return log_; }

 private:
  log4cpp::Category* log_;
};

// The data folder, ending with '/'; a std::runtime_error when the user has none.
std::string DataFolderOrFail() {
  const std::string folder = GetDataFolder();
  if (folder.empty()) throw std::runtime_error("no data folder of this user's (set HOME or ORBISCAPEDATA)");
  return folder;
}

// A folder of the pass's own beside the output, removed with what is left in it.
class PassFolder {
 public:
  explicit PassFolder(const std::string& beside) {
    std::string pattern = FolderOf(beside) + "/.orbiscape-desktop-XXXXXX";
    // mkdtemp fills in the six X in place and makes the folder; keeping it beside the output puts
    // the picture on the output's file system for the rename at the end.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a folder beside \"" + beside + "\"");
    path_ = pattern + "/";
  }
  ~PassFolder() {
    // Remaining pictures are deleted first, since rmdir removes only an empty folder.
    DeletePictureFiles(path_, {});
    ::rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string RectText(const DisplayRect& r) {
  char text[64];
  // The --monitors form: a 1920x1080 monitor left of the origin gives "1920x1080-1920+0".
  std::snprintf(text, sizeof text, "%dx%d%+d%+d", r.width, r.height, r.x, r.y);
  return text;
}

}  // namespace

// Every option is taken before Finish refuses what is left over, and no work begins until then.
int RunDesktopCommand(Arguments& args) {
  args.TakeFlag("--desktop");
  std::string output, prefs, layout, maps, text;
  const bool install = args.TakeFlag("--install");
  args.TakeValue("--output", &output);
  const bool prefs_given = args.TakeValue("--prefs", &prefs);
  const bool layout_given = args.TakeValue("--monitors", &layout);
  const TimeValue time = TakeTimeOption(args);
  args.TakeValue("--maps", &maps);
  std::optional<MapSize> map_size;
  if (args.TakeValue("--map-size", &text)) {
    int w = 0, h = 0;
    // For example, 2048x1026 passes, while 2048x1024 fails because its height is not a multiple of
    // 6.
    if (!ParseSize(text, &w, &h) || h % 6 != 0)
      throw UsageError("--map-size: expected WxH with a height divisible by 6, got \"" + text + "\"");
    map_size = MapSize{w, h};
  }
  args.Finish();
  // install is true exactly when output is empty in a valid call, so giving both or neither is
  // refused.
  if (install == !output.empty()) throw UsageError("--desktop: give either --output FILE or --install");
  // The output path is checked before any rendering; mime stays null when installing.
  const char* mime = install ? nullptr : CheckOutputPath(output);

  // The monitors.
  std::vector<DisplayTarget> monitors;
  if (layout_given) {
    if (ParseMonitorLayout(layout, &monitors) != S_OK)
      throw UsageError("--monitors: expected WxH+X+Y[,WxH+X+Y...], got \"" + layout + "\"");
  } else if (ReadSessionDisplays(&monitors) != S_OK) {
    throw std::runtime_error("cannot read the monitors of the display (give --monitors WxH+X+Y,...)");
  }

  // The settings: the given preference file, else the user's when there is one. The monitor
  // threads read them while the pass runs.
  const PreferenceLibrary library;
  // When the user's preference path is not a file, prefs is cleared and the defaults are used
  // throughout.
  if (!prefs_given) {
    prefs = PreferencesFilePath(kPrefsDomain);
    if (!IsFile(prefs)) prefs.clear();
  }
  GeneralSettings general;
  if (!prefs.empty() && ReadGeneralSettingsFromFile(prefs, &general) != S_OK)
    throw std::runtime_error("cannot read the preference file \"" + prefs + "\"");
  DesktopPass pass(monitors, prefs, general);

  // The monitors of the run, as the task counts them, and the maps they need.
  Ref<IMonitorEnumerator> enumerator;
  std::uint32_t count = 0;
  if (CreateMonitorEnumerator(monitors, enumerator.Put()) == S_OK) enumerator->GetCount(&count);
  if (count == 0)
    throw std::runtime_error(layout_given ? "no monitor to draw" : "no monitor to draw (no display; give --monitors WxH+X+Y,...)");
  // With multimonitor support the task draws one picture over the virtual desktop, so one entry is
  // gathered; otherwise one per monitor, at most 32.
  const std::uint32_t run = general.MultimonitorSupport ? 1 : std::min<std::uint32_t>(count, 32);
  std::vector<std::string> lines;
  std::vector<MapNeed> needs;
  bool clouds = false;
  for (std::uint32_t i = 1; i <= run; ++i) {
    std::uint32_t number = 0;
    char name[256] = "";
    DisplayRect rect;
    enumerator->GetMonitor(i, &number, name, sizeof name);
    enumerator->GetRect(i, &rect);
    if (general.MultimonitorSupport) rect = VirtualDesktopRect(monitors);
    // A name that yields no settings number (0) falls back to the monitor's position i, counted
    // from 1.
    const std::uint32_t settings_number = SettingsNumberOf(name);
    DisplaySettings s;
    pass.ReadDisplaySettings(static_cast<std::int32_t>(settings_number >= 1 ? settings_number : i), &s);
    if (s.MapActive) needs.push_back({s.MapGraphic, s.MapShading});
    // Clouds are loaded only when some active map shows them and the general settings allow cloud
    // images.
    clouds = clouds || (s.MapActive && s.MapShowClouds && general.EnableCloudImage);
    lines.push_back(std::to_string(number) + " " + name + " " + RectText(rect));
  }

  Ref<CliRenderHost> host = Ref<CliRenderHost>::Adopt(new CliRenderHost(time));
  // Maps are prepared once, before the task starts, and only when some monitor draws a map.
  if (!needs.empty()) pass.SetMaps(PrepareMaps(MapsFolder(maps, true), map_size, time, 0, needs));
  if (clouds) host->LoadCloudsFor("", false);

  // One pass of the task: its first picture, then the stop. Installed, the picture goes to the
  // data folder, as the program's do; else to a folder of the pass's own beside the output.
  std::unique_ptr<PassFolder> folder;
  // Declaration order matters: installer is destroyed before log, whose category it was given.
  std::unique_ptr<DataFolderLog> log;
  std::unique_ptr<WallpaperInstaller> installer;
  if (install) {
    const std::string data_folder = DataFolderOrFail();
    log = std::make_unique<DataFolderLog>(data_folder);
    // With --monitors the installer sees the same fixed monitors; otherwise it reads the session's
    // displays whenever it asks.
    installer = std::make_unique<WallpaperInstaller>(DetectDesktop(), log->get(),
                                                     layout_given ? FixedDisplays(monitors) : DisplaySource(ReadSessionDisplays));
    // What the user had, for --restore (kept as it was when one of our pictures is on screen).
    installer->RecordUserWallpaper(data_folder);
    // Set before the task is created, so the first picture already reaches the desktop.
    pass.SetInstaller(installer.get());
    pass.SetFolder(data_folder);
  } else {
    folder = std::make_unique<PassFolder>(output);
    pass.SetFolder(folder->path());
  }
  std::string picture;
  {
    Ref<IOrbiscapeRenderingTask> task;
    if (HRESULT hr = CreateRenderingTask(&pass, host.get(), {pass.Displays(), 60000}, task.Put()); hr != S_OK)
      throw std::runtime_error(Message("cannot make the rendering task", hr));
    if (HRESULT hr = task->Start(); hr != S_OK) throw std::runtime_error(Message("cannot start the rendering task", hr));
    // The task is stopped whether the wait gives a picture or throws, and it is released at the
    // end of the block before the picture is used.
    try {
      picture = pass.WaitForPicture();
    } catch (...) {
      task->Stop(true);
      throw;
    }
    task->Stop(true);
  }

  if (install) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    // The monitor lines are printed even when the install failed, before the error is thrown.
    if (HRESULT hr = pass.InstallResult(); hr != S_OK)
      throw std::runtime_error(Message(("cannot put \"" + picture + "\" on the desktop; see " + DataFolderOrFail() +
                                        "Orbiscape.log").c_str(),
                                       hr));
    std::printf("installed %s with %s\n", picture.c_str(), installer->LastBackend().c_str());
    return kExitOk;
  }
  // The picture as the program installs it (a JPEG), in the format the output asks for.
  if (std::string(mime) == PictureMimeType()) {
    // The same type is moved out of the pass folder as it is. Any other type is decoded and saved
    // in the output's format, and the pass folder's destructor deletes the JPEG.
    if (::rename(picture.c_str(), output.c_str()) != 0)
      throw std::runtime_error("cannot write \"" + output + "\"");
  } else {
    Image image;
    HRESULT hr = LoadImage(picture.c_str(), &image);
    if (hr == S_OK) hr = SaveImage(image.View(), output.c_str(), mime);
    if (hr != S_OK) throw std::runtime_error(Message(("cannot write \"" + output + "\"").c_str(), hr));
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return kExitOk;
}

}  // namespace orbiscape::cli

namespace orbiscape::cli {

int RunRestoreCommand(Arguments& args) {
  args.TakeFlag("--restore");
  args.Finish();
  const PreferenceLibrary library;
  const std::string data_folder = DataFolderOrFail();
  const DataFolderLog log(data_folder);
  std::unique_ptr<WallpaperInstaller> installer = CreateSessionInstaller(log.get());
  const HRESULT hr = installer->RestoreUserWallpaper(data_folder);
  // kErrNothing from the installer means no wallpaper was recorded in the data folder, which has
  // its own message.
  if (hr == kErrNothing)
    throw std::runtime_error("no recorded wallpaper in " + data_folder + kUserWallpaperFileName);
  if (hr != S_OK)
    throw std::runtime_error(Message(("cannot put the recorded wallpaper back; see " + data_folder + "Orbiscape.log").c_str(), hr));
  std::printf("restored the wallpaper recorded in %s%s\n", data_folder.c_str(), kUserWallpaperFileName);
  return kExitOk;
}

}  // namespace orbiscape::cli
