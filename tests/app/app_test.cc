#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/task_control.h"
#include "system/texts.h"
#include "app/tray_state.h"
#include "clouds/cloud_manager.h"
#include "prefs/folders.h"
#include "prefs/plist.h"
#include "system/autostart.h"
#include "system/bus_loop.h"
#include "system/class_table.h"
#include "system/help_file.h"
#include "system/session_events.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/orb-app-test.XXXXXX";
    path_ = mkdtemp(t);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string path() const { return path_ + "/"; }

 private:
  std::string path_;
};

// ---- the cloud handlers' icon arithmetic ----------------------------------------------------

TEST(CloudProgressIcon, PercentToIconAndRenderingIconsStay) {
  struct Case {
    std::int32_t percent, current, icon;
  } cases[] = {
      {0, 143, 143},   {100, 143, 143}, {50, 143, 146}, {14, 143, 143}, {15, 147, 144},
      {99, 143, 149},  {50, 141, 0},    {100, 140, 0},  {50, 142, 0},   {50, -1, 146},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CloudProgressIcon(c.percent, c.current), c.icon) << c.percent << "% over icon " << c.current;
}

// ---- the tray's tooltip lines ---------------------------------------------------------------

TEST(TrayState, RenderingLineKeepsTheCloudLine) {
  TrayState tray;
  std::vector<std::string> published;
  tray.SetListener({[&](const std::string& s) { published.push_back(s); }, nullptr});
  tray.SetStatus(2, 40);
  EXPECT_EQ(tray.GetTooltip(), "Orbiscape\nRendering: 40%");
  tray.SetStatus(1, 75);
  EXPECT_EQ(tray.GetTooltip(), "Orbiscape\nRendering: 40%\nDownloading clouds: 75%");
  tray.SetStatus(2, 41);
  EXPECT_EQ(tray.GetTooltip(), "Orbiscape\nRendering: 41%\nDownloading clouds: 75%");
  tray.SetStatus(1, 80);
  EXPECT_EQ(tray.GetTooltip(), "Orbiscape\nRendering: 41%\nDownloading clouds: 80%");
  tray.SetStatus(0, 0);
  EXPECT_EQ(tray.GetTooltip(), "Orbiscape");
  EXPECT_EQ(published.size(), 5u);
}

// ---- the rendering task's control thread ----------------------------------------------------

// A task that records its calls and checks the lock discipline of the real one: Pause holds
// until Resume on the same thread.
class RecordingTask final : public ComObject<IOrbiscapeRenderingTask> {
 public:
  HRESULT Start() override { return Record("Start"); }
  void Pause() override {
    held_by_ = std::this_thread::get_id();
    Record("Pause");
  }
  void Resume() override {
    EXPECT_EQ(held_by_, std::this_thread::get_id());
    Record("Resume");
  }
  void Restart() override { Record("Restart"); }
  void Stop(bool finished) override { Record(finished ? "Stop(true)" : "Stop(false)"); }
  std::string GetWallpaperPath() override { return {}; }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  HRESULT Record(const char* call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return S_OK;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::thread::id held_by_;
};

TEST(TaskControl, PausesFromTwoSourcesNestAndARestartWaitsForTheLastResume) {
  auto task = Ref<RecordingTask>::Adopt(new RecordingTask);
  TaskControl control(task.get());
  control.Pause();    // the display is locked
  control.Pause();    // the screen saver starts
  control.Restart();  // "Force Desktop Update" meanwhile: no picture while paused
  control.Resume();   // the screen saver stops: still locked
  EXPECT_EQ(control.PauseDepth(), 1);
  EXPECT_EQ(task->Calls(), (std::vector<std::string>{"Pause"}));
  control.Resume();  // unlocked: the task runs again, every setting read anew
  EXPECT_EQ(control.PauseDepth(), 0);
  control.Resume();  // an unmatched resume changes nothing
  control.Restart();
  control.Finish();
  EXPECT_EQ(task->Calls(), (std::vector<std::string>{"Pause", "Resume", "Restart", "Stop(true)"}));
}

// A task whose Pause waits until the test lets it go, as the real one waits for its
// pictures to stop.
class SlowTask final : public ComObject<IOrbiscapeRenderingTask> {
 public:
  HRESULT Start() override { return S_OK; }
  void Pause() override {
    entered.Set();
    release.Wait();
  }
  void Resume() override { ++resumes; }
  void Restart() override {}
  void Stop(bool) override {}
  std::string GetWallpaperPath() override { return {}; }
  Event entered{true, false}, release{true, false};
  std::atomic<int> resumes{0};
};

TEST(TaskControl, CallersNeverWaitForTheTask) {
  auto task = Ref<SlowTask>::Adopt(new SlowTask);
  TaskControl control(task.get());
  control.Pause();
  ASSERT_TRUE(task->entered.Wait());
  // The task is busy stopping; the user interface's requests return at once all the same
  // (were they to wait, the task would never be let go and the test would hang).
  control.Restart();
  control.Resume();
  control.Pause();
  EXPECT_EQ(task->resumes.load(), 0);
  task->release.Set();
  EXPECT_EQ(control.PauseDepth(), 1);
  EXPECT_EQ(task->resumes.load(), 1);
}

TEST(TaskControl, FinishWhilePausedStopsTheTaskAndLetsGoOfTheLock) {
  auto task = Ref<RecordingTask>::Adopt(new RecordingTask);
  TaskControl control(task.get());
  control.PauseAndWait();
  control.Finish();
  control.Restart();  // after the end: nothing
  EXPECT_EQ(task->Calls(), (std::vector<std::string>{"Pause", "Stop(true)", "Resume"}));
}

// ---- session events -------------------------------------------------------------------------

TEST(SessionEventSources, EachSourcePausesOncePerTransition) {
  std::vector<std::uint32_t> events;
  SessionEventSources sources(kLogonEventMask, [&](std::uint32_t e) { events.push_back(e); });
  using S = SessionEventSources;
  sources.Report(S::kLogind, true);   // Lock signal
  sources.Report(S::kLogind, true);   // then LockedHint: the same locking
  sources.Report(S::kGnomeSaver, true);
  sources.Report(S::kGnomeSaver, false);
  sources.Report(S::kLogind, false);
  sources.Report(S::kLogind, false);
  sources.Report(S::kMateSaver, false);  // never started: nothing
  EXPECT_EQ(events, (std::vector<std::uint32_t>{8, 32, 64, 16}));

  events.clear();
  SessionEventSources lock_only(kLogonEventDisplayLock | kLogonEventDisplayUnlock,
                                [&](std::uint32_t e) { events.push_back(e); });
  lock_only.Report(S::kFreedesktopSaver, true);
  lock_only.Report(S::kLogind, true);
  EXPECT_EQ(events, (std::vector<std::uint32_t>{8}));
}

// ---- start at login -------------------------------------------------------------------------

TEST(Autostart, OurEntryAnotherEntryAndHiddenEntries) {
  TempDir dir;
  const std::string folder = dir.path() + "autostart/";
  const std::string program = "/opt/orbiscape/bin/orbiscape";
  EXPECT_FALSE(IsAutostartEnabled(program, folder));  // no folder yet
  ASSERT_EQ(SetAutostart(true, folder), 0);
  EXPECT_TRUE(IsAutostartEnabled(program, folder));
  std::ifstream in(folder + kAutostartFileName);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\nExec=orbiscape /silentstart\n"), std::string::npos);
  if (fs::exists("/usr/bin/desktop-file-validate")) {
    const std::string validate = "desktop-file-validate '" + folder + kAutostartFileName + "'";
    EXPECT_EQ(std::system(validate.c_str()), 0);
  }

  // Another entry that runs the program by its full path counts, and stays when ours goes.
  std::ofstream(folder + "earth.desktop") << "[Desktop Entry]\nType=Application\nExec=\"" << program << "\" --x\n";
  std::ofstream(folder + "hidden.desktop") << "[Desktop Entry]\nExec=orbiscape\nHidden=true\n";
  std::ofstream(folder + "notes.txt") << "[Desktop Entry]\nExec=orbiscape\n";
  ASSERT_EQ(SetAutostart(false, folder), 0);
  EXPECT_FALSE(fs::exists(folder + kAutostartFileName));
  EXPECT_TRUE(fs::exists(folder + "earth.desktop"));
  EXPECT_TRUE(IsAutostartEnabled(program, folder));
  fs::remove(folder + "earth.desktop");
  EXPECT_FALSE(IsAutostartEnabled(program, folder));  // only a hidden entry and a text file
  EXPECT_EQ(SetAutostart(false, folder), 0);          // already gone: no error
}

// ---- the help page --------------------------------------------------------------------------

TEST(HelpFile, FoundInTheProgramFolderAfterTheDataFolders) {
  TempDir dir;
  const std::string prefs = dir.path() + "prefs/", data = dir.path() + "data/", program = dir.path() + "bin/";
  setenv("XDG_DATA_DIRS", (dir.path() + "data").c_str(), 1);
  const auto candidates = HelpFileCandidates(prefs, program);
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0], prefs + kHelpFilePath);
  EXPECT_EQ(candidates[1], data + "orbiscape/" + kHelpFilePath);
  EXPECT_EQ(FindHelpFile(candidates), "");
  fs::create_directories(prefs + kHelpFilePath);  // a folder by that name is no help file
  fs::create_directories(program + "Orbiscape Help");
  std::ofstream(program + kHelpFilePath) << "<html></html>";
  EXPECT_EQ(FindHelpFile(candidates), program + kHelpFilePath);
  unsetenv("XDG_DATA_DIRS");
}

// ---- the bus thread -------------------------------------------------------------------------

TEST(BusLoop, RunsWorkOnItsThreadAndStopsRightAfterItStarted) {
  // A loop ended before its thread has begun to run it must still end (a lost quit hung
  // every short-lived client).
  for (int i = 0; i < 300; ++i) BusLoop loop;
  BusLoop loop;
  std::thread::id ran;
  loop.Run([&] { ran = std::this_thread::get_id(); });
  EXPECT_NE(ran, std::this_thread::get_id());
  int nested = 0;
  loop.Run([&] { loop.Run([&] { ++nested; }); });
  EXPECT_EQ(nested, 1);
}

// ---- the runtime folder's single instance ---------------------------------------------------

TEST(RuntimeFolderServer, ClaimsOnceAndTakesCommandsOnlyWhenPublished) {
  TempDir dir;
  auto first = CreateRuntimeFolderServer(dir.path());
  auto second = CreateRuntimeFolderServer(dir.path());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->Send(kCommandQuit, nullptr), SendResult::kNoInstance);
  ASSERT_EQ(first->Claim(), InstanceClaim::kFirst);
  EXPECT_EQ(second->Claim(), InstanceClaim::kRunning);
  EXPECT_EQ(second->Send(kCommandPreferences, nullptr), SendResult::kNotReady);  // not published yet
  std::vector<std::uint32_t> taken;
  ASSERT_EQ(first->Publish([&](std::uint32_t c) {
    if (c == 12345) return CommandAnswer::kUnknown;
    if (c == kCommandCloudUpdate) return CommandAnswer::kRefused;
    taken.push_back(c);
    return CommandAnswer::kDone;
  }),
            S_OK);
  std::string error;
  EXPECT_EQ(second->Send(kCommandPreferences, &error), SendResult::kSent);
  EXPECT_EQ(second->Send(kCommandCloudUpdate, &error), SendResult::kRefused);
  EXPECT_EQ(error, "refused");
  EXPECT_EQ(second->Send(12345, &error), SendResult::kRefused);
  EXPECT_EQ(taken, (std::vector<std::uint32_t>{kCommandPreferences}));
  first->Withdraw();
  EXPECT_EQ(second->Send(kCommandQuit, nullptr), SendResult::kNoInstance);
  EXPECT_EQ(second->Claim(), InstanceClaim::kFirst);  // the claim is free again
}

// ---- the class table ------------------------------------------------------------------------

int g_made = 0;
HRESULT MakeSpy(IUnknown* outer, IUnknown** out) {
  ++g_made;
  return CreateSensLogonSpy(outer, out);
}

TEST(ClassTable, AFailedRegistrationLeavesNoClassRegistered) {
  const GUID a{1, 2, 3, {4}}, b{5, 6, 7, {8}};
  std::vector<ClassEntry> first = {{a, &MakeSpy, "a", "a.1", "a"}};
  ASSERT_EQ(StartFactories(first), S_OK);
  // The second table's second class is already registered by the first table.
  std::vector<ClassEntry> second = {{b, &MakeSpy, "b", "b.1", "b"}, {a, &MakeSpy, "a", "a.1", "a"}};
  EXPECT_NE(StartFactories(second), S_OK);
  void* object = nullptr;
  EXPECT_EQ(CreateInstance(b, nullptr, IUnknown::kIid, &object), E_FAIL);
  EXPECT_EQ(second[0].cookie, 0u);
  EXPECT_EQ(CreateInstance(a, nullptr, ISensLogonSpy::kIid, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
  // Aggregation is refused, also for IUnknown.
  EXPECT_EQ(CreateInstance(a, reinterpret_cast<IUnknown*>(1), ISensLogonSpy::kIid, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CreateInstance(a, reinterpret_cast<IUnknown*>(1), IUnknown::kIid, &object), CLASS_E_NOAGGREGATION);
  first[0].factory->LockServer(false);  // unmatched: no change
  EXPECT_EQ(ServerLockCount(), 0);
  StopFactories(first);
  EXPECT_EQ(CreateInstance(a, nullptr, IUnknown::kIid, &object), E_FAIL);
}

// ---- the application object -----------------------------------------------------------------

// The user interface as the object sees it, recording alerts.
class RecordingShell final : public IAppShell {
 public:
  void ShowAlert(AlertKind, const std::string& cause, const std::string& explanation) override {
    alerts.push_back(cause + " / " + explanation);
  }
  HRESULT PrepareMapCaches(IMapManager*, const std::vector<Ref<IOrbiscapeMap>>&, bool) override { return kErrCancelled; }
  HRESULT RunLoop() override { return exit_code; }
  void ExitLoop(HRESULT code) override { exit_code = code; }
  void Post(std::function<void()> work) override { posted.push_back(std::move(work)); }
  void OpenPreferences() override {}
  void ClosePreferences() override {}
  bool IsPreferencesOpen() override { return false; }
  void RefreshPreferencesPreview() override {}
  HRESULT OpenDocument(const std::string&) override { return S_OK; }
  void ShowAbout() override {}

  std::vector<std::string> alerts;
  std::vector<std::function<void()>> posted;
  HRESULT exit_code = 0;
};

class AppObject : public testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (home_.path() + "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() + "cache").c_str(), 1);
    unsetenv("ORBISCAPEDATA");
    LibraryStart(PreferencesSubfolder());
    environment_.shell = &shell_;
    environment_.program_path = home_.path() + "bin/orbiscape";
  }
  void TearDown() override { LibraryStop(); }

  Ref<IOrbiscape> Make() {
    SetAppEnvironment(environment_);
    Ref<IOrbiscape> app;
    EXPECT_EQ(CreateOrbiscapeInstance(nullptr, reinterpret_cast<IUnknown**>(app.Put())), S_OK);
    return app;
  }

  TempDir home_;
  RecordingShell shell_;
  AppEnvironment environment_;
};

TEST_F(AppObject, OneObjectPerProcessUnderBothInterfaceIds) {
  Ref<IOrbiscape> app = Make();
  Ref<IOrbiscape> again = Make();
  EXPECT_EQ(app.get(), again.get());
  void* other = nullptr;
  ASSERT_EQ(app->QueryInterface(IOrbiscape::kIid2, &other), S_OK);
  EXPECT_EQ(other, static_cast<void*>(app.get()));
  app->Release();
  EXPECT_EQ(app->QueryInterface(IOrbiscape::kIid, nullptr), E_INVALIDARG);
  EXPECT_EQ(app->GetPreferencesDomain(), "com.quillfern.orbiscape3");
}

TEST_F(AppObject, UserWallpaperIsCutToTheCapacityAndANullPathIsEmpty) {
  Ref<IOrbiscape> app = Make();
  const std::string long_path = "/home/user/Pictures/" + std::string(300, 'x') + ".jpg";
  app->SetUserWallpaper(long_path.c_str(), 5);
  char buffer[10];
  std::int32_t placement = 0;
  app->GetUserWallpaper(buffer, sizeof buffer, &placement);
  EXPECT_STREQ(buffer, "/home/use");
  EXPECT_EQ(placement, 5);
  char whole[400];
  app->GetUserWallpaper(whole, sizeof whole, nullptr);
  EXPECT_EQ(std::string(whole), long_path.substr(0, 259));
  app->SetUserWallpaper(nullptr, 2);
  app->GetUserWallpaper(buffer, sizeof buffer, &placement);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(placement, 2);
}

TEST_F(AppObject, FlagsExchangeAndAnswerThePreviousValue) {
  Ref<IOrbiscape> app = Make();
  EXPECT_FALSE(app->SetSilentStart(true));
  EXPECT_TRUE(app->IsSilentStart());
  EXPECT_TRUE(app->SetSilentStart(false));
  EXPECT_FALSE(app->SetFirstRun(true));
  EXPECT_TRUE(app->IsFirstRun());
  EXPECT_TRUE(app->GetCloseDoneEvent());
  EXPECT_TRUE(app->SetCloseDoneEvent(false));
  EXPECT_FALSE(app->IsRunning());
  IMapManager* maps = reinterpret_cast<IMapManager*>(1);
  EXPECT_EQ(app->GetMapManager(&maps), S_OK);
  EXPECT_EQ(maps, nullptr);  // before Init there is none
}

TEST_F(AppObject, AFailingStepShowsItsAlertAndEndsTheStartUpWithItsLine) {
  environment_.check_codecs = [] { return SystemError(ENOENT); };
  Ref<IOrbiscape> app = Make();
  StartupResult result;
  app->Init(&result, "/SILENTSTART", nullptr);
  EXPECT_EQ(result.code, ENOENT);
  EXPECT_EQ(result.tag, 1u);
  EXPECT_EQ(result.line, 548);
  ASSERT_EQ(shell_.alerts.size(), 1u);
  EXPECT_EQ(shell_.alerts[0], std::string(Text(5024)) + " / " + Text(5025));
  EXPECT_FALSE(app->IsSilentStart());  // the command line differs in letter case
  EXPECT_EQ(FormatText(1009, static_cast<unsigned>(result.code), result.tag, result.line).substr(0, 70),
            "Orbiscape encountered error 0x00000002/0x00000001/548 during its start");
}

TEST_F(AppObject, CommandsAreRefusedUntilEnabledAndHelpReportsAMissingPage) {
  Ref<IOrbiscape> app = Make();
  EXPECT_EQ(app->RequestCommand(kCommandPreferences), CommandAnswer::kRefused);  // no tray yet
  EXPECT_EQ(app->RequestCommand(12345), CommandAnswer::kUnknown);
  EXPECT_EQ(app->RequestCommand(kCommandAbout), CommandAnswer::kDone);
  EXPECT_EQ(shell_.posted.size(), 1u);
  setenv("XDG_DATA_DIRS", (home_.path() + "nothing").c_str(), 1);
  EXPECT_NE(app->ShowHelp(), S_OK);
  ASSERT_EQ(shell_.alerts.size(), 1u);
  EXPECT_EQ(shell_.alerts[0], "Error opening help files / Cannot locate help files. Try to reinstall Orbiscape to solve this problem.");
  unsetenv("XDG_DATA_DIRS");
}

TEST_F(AppObject, CloudHandlersShowTheDownloadInTheTrayAndLeaveTheRenderingIcon) {
  Ref<IOrbiscape> app = Make();
  StartupResult result;
  app->Init(&result, "/silentstart", nullptr);
  ASSERT_EQ(result.code, S_OK);
  EXPECT_TRUE(app->IsSilentStart());
  TrayState* tray = app->GetTrayDispatcher();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(app->RequestCommand(kCommandDesktopUpdate), CommandAnswer::kRefused);  // before Run
  // The cloud worker's own attempt (it has no mirror here) must not report in between.
  Ref<ICloudManager> clouds;
  app->GetCloudManager(clouds.Put());
  ASSERT_TRUE(clouds);
  clouds->Stop();

  app->OnCloudProgress(50);
  EXPECT_EQ(tray->GetIcon(), 146);
  EXPECT_EQ(tray->GetTooltip(), "Orbiscape\nDownloading clouds: 50%");
  app->OnCloudProgress(100);  // counts as 0
  EXPECT_EQ(tray->GetIcon(), 143);
  EXPECT_EQ(tray->GetTooltip(), "Orbiscape\nDownloading clouds: 0%");
  tray->SetIcon(kIconProgress2);  // a picture is being drawn
  app->OnCloudProgress(75);
  EXPECT_EQ(tray->GetIcon(), kIconProgress2);
  EXPECT_EQ(tray->GetTooltip(), "Orbiscape\nDownloading clouds: 75%");
  app->OnCloudCompleted(S_OK);
  EXPECT_EQ(tray->GetIcon(), 143);
  EXPECT_EQ(tray->GetTooltip(), "Orbiscape");
  EXPECT_TRUE(shell_.alerts.empty());
}

}  // namespace
}  // namespace orbiscape
