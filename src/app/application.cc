/*
 * Builds and runs the application object: CreateOrbiscapeInstance keeps one COrbiscape per process
 * and hands it out with a new reference, once SetAppEnvironment has supplied a shell. Init must
 * run first. Its steps create the preferences, random generator, mirror list, tray dispatcher,
 * wallpaper installer, map manager, rendering task with its TaskControl, monitor table and cloud
 * manager, and later steps use objects made by earlier ones. Run then prepares the map caches,
 * starts the tray, publishes commands through the local server, starts the task and stays in the
 * shell's loop until Quit. Helper classes serve three callers: the renderer gets the cloud raster
 * under the manager's shared lock, the cloud manager gets a way to pause the task, and installs
 * through the installer announce each picture. The destructor tears everything down in a fixed
 * order and puts the desktop back.
 */
#include "app/application.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/task_control.h"
#include "astronomy/time.h"
#include "displays/monitor_enumerator.h"
#include "maps/map_kinds.h"
#include "output/device_renderer.h"
#include "output/wallpaper.h"
#include "prefs/folders.h"
#include "prefs/settings.h"
#include "system/help_file.h"
#include "system/texts.h"
#include "toolbox/callback.h"
#include "toolbox/log.h"

namespace orbiscape {

// Maps a cloud download's percentage onto eight icons starting at kIconNormal; 7 * percent / 100
// truncates, so 50 gives kIconNormal + 3 and 99 gives + 6, while 100 is treated as 0 and gives
// kIconNormal. A result of 0 means "leave the icon alone", returned while one of the three
// progress icons is showing.
std::int32_t CloudProgressIcon(std::int32_t percent, std::int32_t current) {
  if (current == kIconProgress1 || current == kIconProgress2 || current == kIconProgress3) return 0;
  if (percent == 100) percent = 0;
  return static_cast<std::int16_t>(kIconNormal + static_cast<std::int16_t>(7 * percent / 100));
}

namespace {

// Category tag passed with this file's log messages.
constexpr const char* kSource = "COrbiscape";
// A stored user wallpaper path keeps at most this many characters; longer ones are cut by
// SetUserWallpaper.
constexpr std::size_t kUserWallpaperMax = 259;
// 180 minutes, so the cloud manager is asked to refresh the cloud picture every three hours.
constexpr std::uint32_t kCloudIntervalMinutes = 180;

// Copied into each COrbiscape when it is created, so SetAppEnvironment must run before the first
// CreateOrbiscapeInstance.
AppEnvironment g_environment;
// Guards g_instance between CreateOrbiscapeInstance and the destructor, which may run on different
// threads.
std::mutex g_instance_mutex;
IOrbiscape* g_instance = nullptr;  // the process's application object, while it exists
// Lets only one Run proceed at a time; a second call while one is active returns S_OK at once.
std::atomic<bool> g_run_active{false};

// The folder of the program file, ending with '/'.
std::string FolderOf(const std::string& program) {
  // For "/usr/bin/orbiscape" this gives "/usr/bin/"; a path without a slash gives an empty string.
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// The step "the image codecs are usable": TurboJPEG and libpng load.
HRESULT CheckImageCodecs() {
  for (const char* library : {"libturbojpeg.so.0", "libpng16.so.16"}) {
    // Each library is opened and closed at once: only its loadability is checked, and the first
    // one missing ends the check with ENOENT.
    void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) return SystemError(ENOENT);
    dlclose(handle);
  }
  return S_OK;
}

class COrbiscape;

// The renderer's surroundings: the cloud raster under the cloud manager's lock, the clock,
// the general settings and the log.
class AppRenderHost final : public ComObject<IRenderHost> {
 public:
  // app_ does not own the application; COrbiscape holds this host in render_host_ and releases it
  // in its destructor.
  explicit AppRenderHost(COrbiscape* app) : app_(app) {}
  bool IsDistributedRenderingEnabled() override;
  bool IsPreferencesWindowOpen() override;
  void LockCloudLayer(CloudLayer* layer) override;
  void UnlockCloudLayer() override;
  TimeValue GetCurrentTime() override { return CurrentTime(); }
  log4cpp::Category* GetLog() override;

 private:
  COrbiscape* const app_;
  Ref<ICloudManager> locked_;  // the manager whose shared lock is held (per call pair)
};

// What the cloud manager pauses while it replaces the raster: the rendering task, through
// its control thread, waiting until the task is paused or running again.
class CloudPause final : public ComObject<IRenderingPause> {
 public:
  // The pointed-to TaskControl belongs to COrbiscape, whose destructor releases the cloud manager,
  // which is given this object, before destroying the control.
  explicit CloudPause(TaskControl* control) : control_(control) {}
  void Pause() override { control_->PauseAndWait(); }
  void Resume() override { control_->ResumeAndWait(); }

 private:
  TaskControl* const control_;
};

// Tells the local server about each installed picture.
class AnnouncingInstaller final : public IWallpaperInstaller {
 public:
  // Neither pointer is owned. A picture is announced only when the install returns exactly S_OK
  // and a server exists; the other methods pass straight through.
  AnnouncingInstaller(IWallpaperInstaller* installer, ILocalServer* server) : installer_(installer), server_(server) {}
  HRESULT InstallWallpaper(const std::string& path, std::int32_t placement, bool desktop_interface) override {
    const HRESULT hr = installer_->InstallWallpaper(path, placement, desktop_interface);
    if (hr == S_OK && server_) server_->PictureInstalled(path);
    return hr;
  }
  HRESULT GetCurrentWallpaper(std::string* path, std::int32_t* placement, bool desktop_interface) override {
    return installer_->GetCurrentWallpaper(path, placement, desktop_interface);
  }
  HRESULT SetWallpaperOrigin(std::int32_t x, std::int32_t y) override { return installer_->SetWallpaperOrigin(x, y); }
  bool IsActiveDesktopEnabled() override { return installer_->IsActiveDesktopEnabled(); }

 private:
  IWallpaperInstaller* const installer_;
  ILocalServer* const server_;
};

class COrbiscape final : public ComObject<IOrbiscape>, public IRenderingTaskHost, public ISysTrayHost {
 public:
  explicit COrbiscape(const AppEnvironment& environment) : env_(environment) {}

  // The second interface id is answered here with this object and a new reference; every other id
  // goes to the base implementation.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && iid == IOrbiscape::kIid2) {
      *out = static_cast<IOrbiscape*>(this);
      AddRef();
      return S_OK;
    }
    return ComObject<IOrbiscape>::QueryInterface(iid, out);
  }

  ~COrbiscape() override {
    {
      // Clearing the singleton pointer under the lock lets a later CreateOrbiscapeInstance build a
      // fresh object instead of returning this dying one.
      std::lock_guard lock(g_instance_mutex);
      if (g_instance == this) g_instance = nullptr;
    }
    // Withdrawn first so other processes can no longer send commands into an object being torn
    // down.
    if (env_.server) env_.server->Unpublish();
    // The tray first, then the cloud manager's completion handler, so nothing restarts the
    // task while it ends; a seasonal rebuild under way ends before the task does.
    if (tray_) {
      tray_->DisableCommands();
      tray_->ShowIcon(false);
      tray_->Stop();
    }
    if (seasonal_.joinable()) seasonal_.join();
    if (cloud_ && completion_) completion_->Unregister(completion_registration_);
    if (control_) control_->Finish();
    if (cloud_) cloud_->Stop();
    cloud_.Reset();
    control_.reset();
    task_.Reset();
    maps_.Reset();
    if (prefs_) {
      // The first-run flag and general settings are saved only when the preferences object was
      // created by Init.
      prefs_->SetFirstRun(first_run_.load());
      SaveGeneralSettings();
    }
    logon_.reset();
    logon_spy_.Reset();
    // Only a start that recorded the user's wallpaper can have changed the desktop.
    if (desktop_recorded_) PutDesktopBackOnly();
    // Signalled after the desktop is put back, so a waiter on the done event sees the wallpaper
    // already restored.
    done_.Set();
    render_host_.Reset();
    announcing_.reset();
    installer_.reset();
    tray_.Reset();
    xml_.Reset();
    prefs_.Reset();
    random_.Reset();
    numbers_.Reset();
    log_ = nullptr;
  }

  // ---- IOrbiscape ----

  HRESULT Run() override {
    bool expected = false;
    // The Guard below resets the flag on every return path, including the early error returns.
    if (!g_run_active.compare_exchange_strong(expected, true)) return S_OK;
    struct Guard {
      ~Guard() { g_run_active = false; }
    } guard;
    IAppShell* shell = env_.shell;

    std::vector<Ref<IOrbiscapeMap>> maps;
    // One map per kind, created in preparation order; the first failure ends Run with its code
    // before anything is started.
    for (std::uint32_t kind : kMapKindsInPreparationOrder) {
      Ref<IOrbiscapeMap> map;
      if (HRESULT hr = CreateOrbiscapeMap(kind, map.Put()); hr != S_OK) return hr;
      maps.push_back(map);
    }
    if (HRESULT hr = shell->PrepareMapCaches(maps_.get(), maps, silent_start_); hr != S_OK) {
      // A quit asked for meanwhile (the session's end, a signal) cancels the window and
      // ends with the quit's code.
      return hr == kErrCancelled && quit_requested_ ? quit_code_.load() : hr;
    }
    // Covers a quit that arrived while preparation still succeeded: the program ends without
    // starting the tray or the task.
    if (quit_requested_) return quit_code_;

    // The tray's start: from here other processes reach the program.
    if (HRESULT hr = tray_->Start(); hr != S_OK) return hr;
    tray_->ShowIcon(prefs_->GetShowTrayIcon());
    if (env_.server) {
      env_.server->SetStatus(tray_->GetTooltip());
      // Remote commands go through RequestCommand, which checks and posts them instead of running
      // them on the server's thread.
      env_.server->Publish([this](std::uint32_t command) { return RequestCommand(command); });
    }

    // Preferences open on a first run or when no monitor shows a map, giving the user something to
    // configure before rendering starts.
    if (first_run_ || !AnyMapActive()) shell->OpenPreferences();
    tray_->EnableCommands();
    tray_->SetCloudUpdateEnabled(prefs_->GetEnableCloudImage());

    // Set before the task starts, so the task's IsMainLoopRunning query already sees the program
    // running.
    running_ = true;
    if (env_.server) env_.server->SetRunning(true);
    // Blocks until the task thread has started; only then does the shell's loop run, and its
    // result becomes Run's result.
    if (HRESULT hr = control_->StartAndWait(); hr != S_OK) return hr;
    return shell->RunLoop();
  }

  void Quit(HRESULT code) override {
    // The code is stored before the flag is raised, so Run, seeing quit_requested_, reads this
    // code and not the previous one.
    quit_code_ = code;
    quit_requested_ = true;
    if (tray_) tray_->DisableCommands();
    IAppShell* shell = env_.shell;
    // Closing the preferences is posted to the user-interface thread, since Quit may be called
    // from elsewhere (a signal, the session's end).
    shell->Post([shell] { shell->ClosePreferences(); });
    shell->ExitLoop(code);
  }

  std::string GetPreferencesDomain() override { return kPrefsDomain; }
  std::string GetInstance() override { return env_.program_path; }
  Event* GetDoneEvent() override { return &done_; }
  // Each of these setters returns the flag's previous value through exchange.
  bool SetCloseDoneEvent(bool flag) override { return close_done_.exchange(flag); }
  bool GetCloseDoneEvent() override { return close_done_; }
  bool SetSilentStart(bool flag) override { return silent_start_.exchange(flag); }
  bool IsSilentStart() override { return silent_start_; }
  bool SetFirstRun(bool flag) override { return first_run_.exchange(flag); }
  bool IsFirstRun() override { return first_run_; }

  void SetUserWallpaper(const char* path, std::int32_t placement) override {
    std::lock_guard lock(wallpaper_mutex_);
    user_wallpaper_ = path ? std::string(path).substr(0, kUserWallpaperMax) : std::string();
    user_placement_ = placement;
  }

  // Copies at most capacity - 1 bytes and always terminates: a 20-character path in a 10-byte
  // buffer yields 9 characters and '\0'. A null buffer or zero capacity writes nothing, but the
  // placement is still reported.
  void GetUserWallpaper(char* buffer, std::size_t capacity, std::int32_t* placement) override {
    std::lock_guard lock(wallpaper_mutex_);
    if (buffer != nullptr && capacity > 0) {
      const std::size_t n = std::min(capacity - 1, user_wallpaper_.size());
      std::memcpy(buffer, user_wallpaper_.data(), n);
      buffer[n] = '\0';
    }
    if (placement) *placement = user_placement_;
  }

  HRESULT RestoreUserWallpaper() override {
    // kErrNothing means no session installer was created during Init.
    return installer_ ? installer_->RestoreUserWallpaper(orbiscape::GetDataFolder()) : kErrNothing;
  }

  // The last picture copied to "Orbiscape Wallpaper.jpg" in the pictures folder and
  // installed from there, so it stays when our pictures are deleted.
  HRESULT KeepLastPicture() override { return installer_ ? installer_->KeepLastPicture(true) : kErrNothing; }

  StartupResult Init(StartupResult* out, const std::string& command_line, log4cpp::Category* log) override {
    StartupResult result;
    log_ = log;
    // Only a command line equal to one of these two spellings counts; any other text, even one
    // containing them, does not.
    silent_start_ = command_line == "/silentstart" || command_line == "--silent-start";
    result = InitSteps();
    if (result.code == S_OK) {
      SubscribeLogon();
      if (installer_) {
        // The user's wallpaper as the desktop has it, or as the record in the data folder has
        // it when one of our pictures is on screen (a run that ended without putting it back).
        installer_->RecordUserWallpaper(orbiscape::GetDataFolder());
        std::string path;
        std::int32_t placement = 0;
        installer_->GetUserWallpaper(&path, &placement);
        SetUserWallpaper(path.c_str(), placement);
      }
      // Set on every successful start, so the destructor will try to put the desktop back even
      // when no installer recorded a wallpaper.
      desktop_recorded_ = true;
    }
    // The result is both copied to out, when given, and returned.
    if (out) *out = result;
    return result;
  }

  // Does the destructor's save-and-restore part while the object lives on; resetting logon_ ends
  // the logon subscription first.
  void PutDesktopBack() override {
    if (prefs_) {
      prefs_->SetFirstRun(first_run_.load());
      SaveGeneralSettings();
    }
    logon_.reset();
    PutDesktopBackOnly();
  }

  HRESULT ShowHelp() override {
    // Looks in the preferences folder and the program's folder; when neither has a help file, a
    // stop alert is shown and kErrNothing returned.
    const std::string path = FindHelpFile(HelpFileCandidates(PreferencesFolder(), FolderOf(env_.program_path)));
    if (path.empty()) {
      env_.shell->ShowAlert(AlertKind::kStop, Text(5056), Text(5057));
      return kErrNothing;
    }
    return env_.shell->OpenDocument(path);
  }

  // Each getter through HandOut gives the caller its own reference, or null when the object was
  // never created.
  void GetCloudManager(ICloudManager** out) override { HandOut(cloud_, out); }
  void GetRenderingTask(IOrbiscapeRenderingTask** out) override { HandOut(task_, out); }
  ISysTrayDispatcher* GetTrayDispatcher() override { return tray_.get(); }
  void GetXMLPreferences(IXMLPreferences** out) override { HandOut(xml_, out); }
  void GetPreferences(IMainPrefs** out) override { HandOut(prefs_, out); }
  void GetRandomNumberGenerator(IRandomNumberGenerator** out) override { *out = random_.get(); }
  void GetMonitorNumberTable(IMonitorNumberTable** out) override { HandOut(numbers_, out); }
  log4cpp::Category* GetLog() override { return log_; }
  bool IsRunning() override { return running_; }

  void Command(std::uint32_t command) override {
    switch (command) {
      case kCommandCloudUpdate:
        // Runs only when clouds are enabled in the preferences and the manager exists; the tray
        // shows status and the normal icon before the update begins.
        if (prefs_ && prefs_->GetEnableCloudImage() && cloud_) {
          tray_->SetStatus(1, 0);
          tray_->ShowIconImage(kIconNormal);
          cloud_->UpdateNow();
        }
        break;
      case kCommandDesktopUpdate:
        if (control_) control_->Restart();
        break;
      case kCommandHelp:
        ShowHelp();
        break;
      case kCommandAbout: {
        // Greyed while the box is open.
        Ref<ISysTrayDispatcher> tray = tray_;
        if (tray) tray->SetAboutBoxOpen(true);
        env_.shell->ShowAbout([tray] {
          if (tray) tray->SetAboutBoxOpen(false);
        });
        break;
      }
      case kCommandPreferences:
        env_.shell->OpenPreferences();
        break;
      case kCommandQuit:
        Quit(0);
        break;
      default:
        break;
    }
  }

  // Accepts only the six known commands; a disabled tray item gives kRefused. kDone means the
  // command was queued, not that it has run.
  CommandAnswer RequestCommand(std::uint32_t command) override {
    switch (command) {
      case kCommandDesktopUpdate:
      case kCommandPreferences:
      case kCommandQuit:
      case kCommandCloudUpdate:
      case kCommandHelp:
      case kCommandAbout:
        break;
      default:
        return CommandAnswer::kUnknown;
    }
    if (!tray_ || !tray_->IsCommandEnabled(command)) return CommandAnswer::kRefused;
    // Carried out on the user interface's thread while the object exists: the shell drops
    // work posted after its loop has ended.
    env_.shell->Post([this, command] { Command(command); });
    return CommandAnswer::kDone;
  }

  void OnLogonEvent(std::uint32_t event) override {
    if (!control_) return;
    // Locking the display or starting the screensaver pauses rendering; unlocking or stopping it
    // resumes, and other events are ignored.
    if (event == kLogonEventDisplayLock || event == kLogonEventScreenSaverStart) control_->Pause();
    if (event == kLogonEventDisplayUnlock || event == kLogonEventScreenSaverStop) control_->Resume();
  }

  void OnCloudProgress(std::int32_t percent) override {
    // 100 is shown as 0, so a finished download leaves the status bar empty rather than full.
    if (percent == 100) percent = 0;
    tray_->SetStatus(1, percent);
    // The icon is replaced only when CloudProgressIcon returns non-zero.
    if (const std::int32_t icon = CloudProgressIcon(percent, tray_->GetIcon()); icon != 0) tray_->SetIcon(icon);
  }

  void OnCloudCompleted(HRESULT status) override {
    // The tray is reset whether or not the update succeeded; a failed update stops here.
    tray_->SetStatus(0, 0);
    tray_->SetIcon(kIconNormal);
    if (status != S_OK) return;
    // With preferences open, only their preview is refreshed on the user-interface thread;
    // otherwise the task restarts so the desktop picks up the new clouds.
    if (env_.shell->IsPreferencesOpen()) {
      IAppShell* shell = env_.shell;
      shell->Post([shell] { shell->RefreshPreferencesPreview(); });
    } else if (control_) {
      control_->Restart();
    }
  }

  // ---- ISysTrayHost ----

  void TrayCommand(std::uint32_t command) override { Command(command); }
  bool IsPreferencesOpen() override { return env_.shell->IsPreferencesOpen(); }
  void DisplaysChanged() override {
    if (control_) control_->Restart();
  }

  // When the first monitor in use that shows the seasonal map shows another month than the
  // current UTC date's, the map gets that month and its cache is built again while the
  // rendering task is paused, on a thread of its own (the build takes a while).
  void CheckSeasonalMonth() override {
    // Nothing is checked before Init has created these objects, or while a rebuild is still
    // running.
    if (!prefs_ || !maps_ || !control_) return;
    if (seasonal_busy_) return;
    const std::int32_t month = DateFromTime(CurrentTime()).month;
    const std::uint32_t count = MonitorsInUse();
    for (std::uint32_t n = 1; n <= count; ++n) {
      DisplaySettings s;
      if (orbiscape::ReadDisplaySettings(&s, static_cast<int>(n)) != S_OK || s.MapGraphic != kGraphicNaturalColor)
        continue;
      Ref<IMapLoader> loader;
      if (maps_->GetLoader(static_cast<std::int32_t>(kMapKindSeasonal), loader.Put()) != S_OK) return;
      Ref<IOrbiscapeSeasonalMap> map;
      if (Ref<IOrbiscapeMap>::Share(loader->GetMap()).As(&map) != S_OK || map->GetMonth() == month) return;
      // A finished earlier thread must be joined before the std::thread is reassigned, since
      // assigning over a joinable thread terminates the program.
      if (seasonal_.joinable()) seasonal_.join();
      // Raised before the thread starts, so a second call arriving now returns early instead of
      // starting a parallel rebuild.
      seasonal_busy_ = true;
      seasonal_ = std::thread([this, loader, map, month] {
        control_->PauseAndWait();
        map->SetMonth(month);
        loader->BuildCache(nullptr);
        control_->ResumeAndWait();
        seasonal_busy_ = false;
      });
      return;
    }
  }

  // ---- IRenderingTaskHost ----

  bool IsMainLoopRunning() override { return running_; }
  bool IsPreferencesWindowOpen() override { return env_.shell->IsPreferencesOpen(); }
  // Read from the preferences on each call, so changes apply to the next render without a restart.
  TaskGeneralSettings GetGeneralSettings() override {
    TaskGeneralSettings s;
    s.multimonitor = prefs_->GetMultimonitorSupport();
    s.distribute = prefs_->GetMapDistribute();
    s.not_active_desktop = prefs_->GetNotActiveDesktop();
    s.cloud_image = prefs_->GetEnableCloudImage();
    return s;
  }
  HRESULT ReadDisplaySettings(std::int32_t number, DisplaySettings* settings) override {
    return orbiscape::ReadDisplaySettings(settings, number);
  }
  HRESULT GetMapManager(IMapManager** manager) override {
    if (manager == nullptr) return E_INVALIDARG;
    HandOut(maps_, manager);
    return S_OK;
  }
  IFavoritesSource* GetFavorites() override { return prefs_ ? prefs_->Favorites() : nullptr; }
  ITaskTray* GetTray() override { return tray_.get(); }
  // Hands out the announcing wrapper, so installs made by the task reach the local server; null
  // when no session installer exists.
  IWallpaperInstaller* GetInstaller() override { return announcing_.get(); }
  IMonitorNumberTable* GetMonitorNumberTable() override { return numbers_.get(); }
  UserWallpaper GetUserWallpaper() override {
    std::lock_guard lock(wallpaper_mutex_);
    return {user_wallpaper_, BackgroundPlacementOf(user_placement_)};
  }
  std::uint32_t GetDesktopColor() override { return 0; }
  // Yields 0 when no random number generator was created.
  double NextRandom() override {
    double u = 0;
    if (random_) random_->Next(&u);
    return u;
  }
  std::string GetDataFolder() override { return orbiscape::GetDataFolder(); }

  ICloudManager* cloud() { return cloud_.get(); }
  log4cpp::Category* log() { return log_; }

 private:
  template <class T>
  static void HandOut(const Ref<T>& held, T** out) {
    // Copying the Ref adds a reference that Detach then passes to the caller, leaving held
    // untouched.
    if (out == nullptr) return;
    *out = Ref<T>(held).Detach();
  }

  // One failing step: its alert, then the result that ends the start-up.
  StartupResult Fail(HRESULT code, std::int32_t line, int cause, const std::string& explanation) {
    // The alert appears before the failing result is returned, so every failed step has told the
    // user why.
    env_.shell->ShowAlert(AlertKind::kStop, Text(cause), explanation);
    return {code, kAppInitTag, line};
  }

  static std::string Hex(int text, HRESULT code) { return FormatText(text, static_cast<unsigned>(code), kSupportEmail); }

  // Steps run in order and the first failure ends start-up, carrying its step number. Order
  // matters: the rendering task needs this host, the TaskControl needs the task, and StartClouds
  // needs the control, the mirror list and the tray. A full success reports the last step's
  // number, 569.
  StartupResult InitSteps() {
    // 523: the preferences folder can be formed.
    if (PreferencesFolder().empty()) return Fail(kErrNoMemory, 523, 5052, FormatText(5053, kErrNoMemory, kSupportEmail));

    // 528: the preferences object and the random number generator.
    HRESULT hr = CreateMainPrefs(prefs_.Put());
    if (hr == S_OK) hr = CreateRandomNumberGenerator(random_.Put());
    if (hr != S_OK) return Fail(hr, 528, 1003, Text(1006));

    // 539: the general settings; the common controls need nothing here.
    LoadGeneralSettings();
    first_run_ = prefs_->GetFirstRun();

    // 548: the image codecs are usable.
    hr = env_.check_codecs ? env_.check_codecs() : CheckImageCodecs();
    if (hr != S_OK) return Fail(hr, 548, 5024, Text(5025));

    // 554: the mirror list, asked to fetch its document at once.
    MirrorListOptions mirrors;
    mirrors.document_url = MirrorDocumentUrl();
    mirrors.data_folder = orbiscape::GetDataFolder();
    mirrors.shipped_copy = FolderOf(env_.program_path) + "../share/orbiscape/" + kMirrorDocumentFileName;
    mirrors.proxy = ProxySource();
    mirrors.log = log_;
    hr = CreateXMLPreferences(mirrors, xml_.Put());
    if (hr == S_OK) hr = xml_->RequestUpdate(false);
    if (hr != S_OK) return Fail(hr, 554, 5076, Hex(5077, hr));

    // 557: the tray dispatcher, its tooltip and icon published through the local server.
    SysTrayOptions tray;
    tray.view = env_.tray_view;
    tray.host = this;
    if (ILocalServer* server = env_.server) {
      tray.on_tooltip = [server](const std::string& status) { server->SetStatus(status); };
      tray.on_image = [server](std::int32_t icon) { server->SetIcon(icon); };
    }
    hr = CreateSysTrayDispatcher(tray, tray_.Put());
    if (hr != S_OK) return Fail(hr, 557, 5050, Hex(5051, hr));
    installer_ = CreateSessionInstaller(log_);
    // The wrapper exists only when a session installer was created, and GetInstaller returns null
    // otherwise.
    if (installer_) announcing_ = std::make_unique<AnnouncingInstaller>(installer_.get(), env_.server);

    // 560: the map manager.
    hr = CreateMapManager(maps_.Put());
    if (hr != S_OK) return Fail(hr, 560, 5034, Hex(5035, hr));

    // 563: the rendering task, controlled from its own thread.
    render_host_ = Ref<AppRenderHost>::Adopt(new AppRenderHost(this));
    // This object serves as the task's host for settings and monitors, while render_host_ serves
    // its renderer.
    hr = CreateRenderingTask(this, render_host_.get(), env_.task_options, task_.Put());
    if (hr != S_OK) return Fail(hr, 563, 5048, Hex(5049, hr));
    control_ = std::make_unique<TaskControl>(task_.get());

    // 566: the monitor number table.
    if (CreateMonitorNumberTable(numbers_.Put(), env_.task_options.displays) != S_OK)
      return Fail(-1, 566, 1004, Text(1005));

    // 569: the cloud manager and its handlers.
    hr = StartClouds();
    if (hr != S_OK) return Fail(hr, 569, 5018, Hex(5019, hr));
    return {S_OK, kAppInitTag, 569};
  }

  std::function<ProxySettings()> ProxySource() {
    // The lambda holds its own reference to the preferences, so it stays valid after the caller
    // and reads the current proxy settings on every call.
    Ref<IMainPrefs> prefs = prefs_;
    return [prefs] {
      ProxySettings settings;
      prefs->GetProxySettings(&settings);
      return settings;
    };
  }

  HRESULT StartClouds() {
    if (HRESULT hr = CreateCallback(progress_.Put()); hr != S_OK) return hr;
    if (HRESULT hr = CreateCallback(completion_.Put()); hr != S_OK) return hr;
    CallbackRegistration r = 0;
    // The progress registration id is discarded, while the completion id is kept so the destructor
    // can unregister before the task finishes.
    progress_->Register(&COrbiscape::CloudProgressThunk, this, &r);
    completion_->Register(&COrbiscape::CloudCompletedThunk, this, &completion_registration_);
    CloudManagerOptions options;
    options.data_folder = orbiscape::GetDataFolder();
    options.mirrors = xml_;
    options.rendering = Ref<IRenderingPause>::Adopt(new CloudPause(control_.get()));
    options.proxy = ProxySource();
    options.log = log_;
    Ref<ISysTrayDispatcher> tray = tray_;
    // A failed update resets the tray the same way OnCloudCompleted does.
    options.on_failure = [tray](HRESULT) {
      tray->SetStatus(0, 0);
      tray->SetIcon(kIconNormal);
    };
    if (HRESULT hr = CreateCloudManager(options, cloud_.Put()); hr != S_OK) return hr;
    cloud_->SetProgressCallback(progress_.get());
    cloud_->SetCompletionCallback(completion_.get());
    cloud_->SetUpdateInterval(kCloudIntervalMinutes);
    return S_OK;
  }

  // Both thunks treat context as the COrbiscape registered above, with argument carrying the
  // percentage or the status code.
  static std::int32_t CloudProgressThunk(ICallback*, void* context, std::intptr_t argument) {
    static_cast<COrbiscape*>(context)->OnCloudProgress(static_cast<std::int32_t>(argument));
    return 0;
  }
  static std::int32_t CloudCompletedThunk(ICallback*, void* context, std::intptr_t argument) {
    static_cast<COrbiscape*>(context)->OnCloudCompleted(static_cast<HRESULT>(argument));
    return 0;
  }

  // With no bus, or if the subscriber object cannot be created or queried, logon events are simply
  // not watched; nothing is reported.
  void SubscribeLogon() {
    if (env_.bus == nullptr) return;
    Ref<IUnknown> object;
    if (CreateInstance(kClsidLogonSubscriber, nullptr, IUnknown::kIid, reinterpret_cast<void**>(object.Put())) != S_OK)
      return;
    if (object.As(&logon_spy_) != S_OK) return;
    // Events come off the bus into the spy and from the spy into OnLogonEvent, and the
    // subscription handle is kept in logon_.
    logon_spy_->SetReceiver(kLogonEventMask, [this](std::uint32_t event) { OnLogonEvent(event); });
    Ref<ISensLogonSpy> spy = logon_spy_;
    SubscribeLogonEvents(env_.bus, kLogonEventMask, [spy](std::uint32_t event) { spy->Deliver(event); }, &logon_);
  }

  // The monitors whose settings are in use: one when a picture spans them all.
  std::uint32_t MonitorsInUse() {
    // With multimonitor support on, one picture spans all monitors, so only monitor 1's settings
    // count; otherwise every monitor, at least one even when none is reported.
    return prefs_->GetMultimonitorSupport() ? 1 : std::max<std::uint32_t>(GetMonitorCount(), 1);
  }

  // Whether any monitor shows a map.
  bool AnyMapActive() {
    const std::uint32_t count = MonitorsInUse();
    for (std::uint32_t n = 1; n <= count; ++n) {
      DisplaySettings s;
      if (orbiscape::ReadDisplaySettings(&s, static_cast<int>(n)) == S_OK && s.MapActive) return true;
    }
    return false;
  }

  void PutDesktopBackOnly() {
    // Without a preferences object the user's wallpaper is restored; otherwise the map-restore
    // preference picks restoring it or keeping the last picture. A failure is only logged.
    const bool restore = prefs_ ? prefs_->GetMapRestore() : true;
    const HRESULT hr = restore ? RestoreUserWallpaper() : KeepLastPicture();
    if (IsFailure(hr) && log_) ORB_LOG_ERROR(*log_, kSource, "Putting the desktop back failed with error %d.\n", hr);
  }

  const AppEnvironment env_;
  Ref<ICloudManager> cloud_;
  Ref<IMapManager> maps_;
  Ref<IOrbiscapeRenderingTask> task_;
  Ref<ISysTrayDispatcher> tray_;
  Ref<IXMLPreferences> xml_;
  Ref<IMainPrefs> prefs_;
  Ref<IMonitorNumberTable> numbers_;
  Ref<IRandomNumberGenerator> random_;
  log4cpp::Category* log_ = nullptr;
  Event done_{false, false};
  std::mutex wallpaper_mutex_;
  // Starts true; the setter and getter only store and report the flag.
  std::atomic<bool> close_done_{true};
  std::atomic<bool> silent_start_{false};
  std::atomic<bool> first_run_{false};
  std::string user_wallpaper_;
  std::int32_t user_placement_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> quit_requested_{false};
  std::atomic<HRESULT> quit_code_{0};
  // Set only by a successful Init and read by the destructor.
  bool desktop_recorded_ = false;

  std::unique_ptr<TaskControl> control_;
  Ref<AppRenderHost> render_host_;
  std::unique_ptr<WallpaperInstaller> installer_;
  std::unique_ptr<AnnouncingInstaller> announcing_;
  Ref<ICallback> progress_, completion_;
  CallbackRegistration completion_registration_ = 0;
  Ref<ISensLogonSpy> logon_spy_;
  std::unique_ptr<LogonSubscription> logon_;
  std::thread seasonal_;  // the seasonal map's rebuild
  // Guards against overlapping rebuilds; cleared by the rebuild thread when it ends.
  std::atomic<bool> seasonal_busy_{false};
};

bool AppRenderHost::IsDistributedRenderingEnabled() { return app_->GetGeneralSettings().distribute; }
bool AppRenderHost::IsPreferencesWindowOpen() { return app_->IsPreferencesWindowOpen(); }
log4cpp::Category* AppRenderHost::GetLog() { return app_->log(); }

void AppRenderHost::LockCloudLayer(CloudLayer* layer) {
  *layer = CloudLayer{};
  ICloudManager* clouds = app_->cloud();
  if (clouds == nullptr) return;
  // The shared lock is taken whenever a manager exists, even if its raster is empty, so every call
  // must be paired with UnlockCloudLayer.
  clouds->LockShared();
  IDeviceRenderer* raster = clouds->GetCloudRaster();
  if (raster != nullptr && raster->GetBits() != nullptr)
    *layer = {raster->GetBits(), raster->GetWidth(), raster->GetHeight(), raster->GetStride()};
}

void AppRenderHost::UnlockCloudLayer() {
  if (ICloudManager* clouds = app_->cloud()) clouds->UnlockShared();
}

// Class factory for the device renderer; aggregation is refused, and out is cleared before any
// failure so callers never see a stale pointer.
HRESULT CreateDeviceRendererInstance(IUnknown* outer, IUnknown** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  IDeviceRenderer* renderer = nullptr;
  if (HRESULT hr = CreateDeviceRenderer(&renderer); hr != S_OK) return hr;
  *out = renderer;
  return S_OK;
}

}  // namespace

void SetAppEnvironment(const AppEnvironment& environment) { g_environment = environment; }

HRESULT CreateOrbiscapeInstance(IUnknown* outer, IUnknown** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Aggregation is refused; an existing instance is returned with an added reference, and a
  // missing shell yields E_HANDLE instead of an object.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  std::lock_guard lock(g_instance_mutex);
  if (g_instance != nullptr) {
    g_instance->AddRef();
    *out = g_instance;
    return S_OK;
  }
  if (g_environment.shell == nullptr) return E_HANDLE;
  auto* app = new COrbiscape(g_environment);
  // g_instance holds no reference of its own; the destructor clears it under the same mutex.
  g_instance = app;
  *out = static_cast<IOrbiscape*>(app);
  return S_OK;
}

// Registers three classes, each with its class id, factory, description, versioned name and
// version-free name.
std::vector<ClassEntry> MakeClassTable() {
  return {
      {kClsidDeviceRenderer, &CreateDeviceRendererInstance, "Orbiscape Render Component", "Orbiscape.IDeviceRenderer.1",
       "Orbiscape.IDeviceRenderer"},
      {kClsidLogonSubscriber, &CreateSensLogonSpy, "Orbiscape ISensLogonSpy Component", "Orbiscape.ISensLogonSpy.1",
       "Orbiscape.ISensLogonSpy"},
      {kClsidApplication, &CreateOrbiscapeInstance, "Orbiscape Application", "Orbiscape.App.1", "Orbiscape.App"},
  };
}

}  // namespace orbiscape
