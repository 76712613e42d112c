#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/task_control.h"
#include "app/tray_dispatcher.h"
#include "astronomy/time.h"
#include "clouds/cloud_manager.h"
#include "maps/map_kinds.h"
#include "maps/map_manager.h"
#include "prefs/folders.h"
#include "prefs/plist.h"
#include "system/autostart.h"
#include "system/bus_loop.h"
#include "system/class_table.h"
#include "system/help_file.h"
#include "system/session_events.h"
#include "system/texts.h"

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

// ---- the tray dispatcher --------------------------------------------------------------------

// The tray on the screen as the dispatcher sees it: whether a tray is there, and every state
// handed over.
class RecordingView final : public ISysTrayView {
 public:
  HRESULT Start(ISysTrayDispatcher*) override { return start_result; }
  void Stop() override { stopped = true; }
  bool IsTrayAvailable() override { return available; }
  void Show(const TrayViewState& state) override {
    std::lock_guard lock(mutex);
    states.push_back(state);
  }
  TrayViewState Last() {
    std::lock_guard lock(mutex);
    return states.empty() ? TrayViewState{} : states.back();
  }

  std::atomic<bool> available{true};
  HRESULT start_result = S_OK;
  bool stopped = false;
  std::mutex mutex;
  std::vector<TrayViewState> states;
};

class RecordingHost final : public ISysTrayHost {
 public:
  void TrayCommand(std::uint32_t command) override { commands.push_back(command); }
  bool IsPreferencesOpen() override { return preferences_open; }
  void DisplaysChanged() override { ++display_changes; }
  void CheckSeasonalMonth() override { ++month_checks; }

  std::vector<std::uint32_t> commands;
  bool preferences_open = false;
  int display_changes = 0, month_checks = 0;
};

class TrayDispatcher : public testing::Test {
 protected:
  Ref<ISysTrayDispatcher> Make(ISysTrayView* view) {
    SysTrayOptions options;
    options.view = view;
    options.host = &host_;
    options.on_tooltip = [this](const std::string& text) {
      std::lock_guard lock(published_mutex_);
      published_.push_back(text);
    };
    Ref<ISysTrayDispatcher> tray;
    EXPECT_EQ(CreateSysTrayDispatcher(options, tray.Put()), S_OK);
    EXPECT_EQ(tray->Start(), S_OK);
    return tray;
  }
  // Started, the icon shown.
  Ref<ISysTrayDispatcher> Shown() {
    Ref<ISysTrayDispatcher> tray = Make(&view_);
    tray->ShowIcon(true);
    EXPECT_TRUE(tray->IsIconShown());
    return tray;
  }

  RecordingView view_;
  RecordingHost host_;
  std::mutex published_mutex_;
  std::vector<std::string> published_;
};

TEST_F(TrayDispatcher, TooltipLinesFollowTheStatusCalls) {
  Ref<ISysTrayDispatcher> tray = Shown();
  struct Step {
    std::int32_t mode, percent;
    const char* tooltip;
  } steps[] = {
      {2, 40, "Orbiscape\nRendering: 40%"},
      {1, 75, "Orbiscape\nRendering: 40%\nDownloading clouds: 75%"},
      {2, 41, "Orbiscape\nRendering: 41%\nDownloading clouds: 75%"},
      {1, 80, "Orbiscape\nRendering: 41%\nDownloading clouds: 80%"},
      {7, 50, "Orbiscape\nRendering: 41%\nDownloading clouds: 80%"},  // an unknown mode
      {0, 0, "Orbiscape"},
      {1, 5, "Orbiscape\nDownloading clouds: 5%"},
      {2, 99, "Orbiscape\nRendering: 99%\nDownloading clouds: 5%"},  // the line after the last break
      {0, 0, "Orbiscape"},
      {2, 10, "Orbiscape\nRendering: 10%"},
  };
  for (const Step& step : steps) {
    tray->SetStatus(step.mode, step.percent);
    EXPECT_EQ(tray->GetTooltip(), step.tooltip) << "after SetStatus(" << step.mode << ", " << step.percent << ")";
    EXPECT_EQ(view_.Last().tooltip, step.tooltip);
  }
  // Each text shown was published once (ShowIcon's name first; the unknown mode none).
  EXPECT_EQ(published_.size(), 10u);
  EXPECT_EQ(published_.back(), "Orbiscape\nRendering: 10%");
}

TEST_F(TrayDispatcher, TooltipIsCutAt255CharactersAndReadIntoShortBuffers) {
  Ref<ISysTrayDispatcher> tray = Shown();
  tray->SetTooltip(std::string(300, 'x'));
  EXPECT_EQ(tray->GetTooltip(), std::string(255, 'x'));
  // Characters, not bytes: 300 two-byte letters keep 255 of them whole.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  tray->SetTooltip(accents);
  EXPECT_EQ(tray->GetTooltip(), accents.substr(0, 510));
  // A cloud line appended to a long tooltip stays within the limit.
  tray->SetTooltip(std::string(250, 'y'));
  tray->SetStatus(1, 75);
  EXPECT_EQ(tray->GetTooltip(), std::string(250, 'y') + "\nDown");

  tray->SetTooltip("Orbiscape \xC3\xA9t\xC3\xA9");  // "Orbiscape été"
  struct Case {
    std::size_t size;
    const char* expected;  // null: the buffer is left as it was
  } cases[] = {
      {64, "Orbiscape \xC3\xA9t\xC3\xA9"},
      {5, "Orbi"},
      {12, "Orbiscape "},  // "é" would not fit whole with the terminator
      {13, "Orbiscape \xC3\xA9"},
      {2, "O"},
      {1, nullptr},
      {0, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    tray->GetTooltip(buffer, c.size);
    if (c.expected == nullptr)
      EXPECT_EQ(buffer[0], '#') << "size " << c.size;
    else
      EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
  }
  tray->GetTooltip(nullptr, 64);  // nothing happens
}

TEST_F(TrayDispatcher, HiddenIconDropsTooltipsUntilATrayShowsIt) {
  view_.available = false;
  Ref<ISysTrayDispatcher> tray = Make(&view_);
  tray->ShowIcon(true);
  EXPECT_FALSE(tray->IsIconShown());  // no tray: the system said no
  tray->SetStatus(2, 40);
  tray->SetTooltip("anything");
  EXPECT_EQ(tray->GetTooltip(), "Orbiscape");
  EXPECT_TRUE(published_.empty());
  EXPECT_FALSE(view_.Last().shown);

  // A tray comes: the icon asked for shows, with the program's name.
  view_.available = true;
  tray->OnTrayAvailable(true);
  EXPECT_TRUE(tray->IsIconShown());
  EXPECT_TRUE(view_.Last().shown);
  tray->SetStatus(2, 40);
  EXPECT_EQ(tray->GetTooltip(), "Orbiscape\nRendering: 40%");
  // It goes: tooltips are dropped again.
  tray->OnTrayAvailable(false);
  EXPECT_FALSE(tray->IsIconShown());
  tray->SetStatus(2, 60);
  EXPECT_EQ(tray->GetTooltip(), "Orbiscape\nRendering: 40%");

  // Hidden on purpose (HideTrayIcon): a tray coming changes nothing.
  tray->OnTrayAvailable(true);
  tray->ShowIcon(false);
  EXPECT_FALSE(tray->IsIconShown());
  EXPECT_FALSE(view_.Last().shown);
  tray->OnTrayAvailable(true);
  EXPECT_FALSE(tray->IsIconShown());

  // No view at all: the program runs on without an icon.
  Ref<ISysTrayDispatcher> none = Make(nullptr);
  none->ShowIcon(true);
  EXPECT_FALSE(none->IsIconShown());
  none->SetStatus(2, 10);
  EXPECT_EQ(none->GetTooltip(), "Orbiscape");
}

TEST_F(TrayDispatcher, CommandsStayGreyUntilEnabledAndAboutWhileItsBoxIsOpen) {
  Ref<ISysTrayDispatcher> tray = Shown();
  const std::vector<std::uint32_t> always = {kCommandHelp, kCommandAbout};
  EXPECT_EQ(view_.Last().enabled, always);
  tray->SetCloudUpdateEnabled(false);
  tray->EnableCommands();
  EXPECT_EQ(view_.Last().enabled,
            (std::vector<std::uint32_t>{kCommandDesktopUpdate, kCommandHelp, kCommandAbout, kCommandPreferences,
                                        kCommandQuit}));
  tray->SetCloudUpdateEnabled(true);
  EXPECT_TRUE(tray->GetCloudUpdateEnabled());
  EXPECT_TRUE(view_.Last().IsEnabled(kCommandCloudUpdate));
  tray->DisableCommands();
  EXPECT_EQ(view_.Last().enabled, always);
  EXPECT_TRUE(tray->GetCloudUpdateEnabled());  // the flag stays for the next EnableCommands
  tray->EnableCommands();
  EXPECT_TRUE(view_.Last().IsEnabled(kCommandCloudUpdate));

  tray->SetAboutBoxOpen(true);
  EXPECT_FALSE(tray->IsCommandEnabled(kCommandAbout));
  EXPECT_FALSE(view_.Last().IsEnabled(kCommandAbout));
  tray->OnCommand(kCommandAbout);  // greyed: not carried out
  tray->SetAboutBoxOpen(false);
  tray->OnCommand(kCommandAbout);
  tray->OnCommand(12345);
  EXPECT_EQ(host_.commands, (std::vector<std::uint32_t>{kCommandAbout}));

  // The double click opens the preferences unless they are open or greyed.
  tray->OnActivated();
  host_.preferences_open = true;
  tray->OnActivated();
  host_.preferences_open = false;
  tray->DisableCommands();
  tray->OnActivated();
  tray->OnCommand(kCommandQuit);
  EXPECT_EQ(host_.commands, (std::vector<std::uint32_t>{kCommandAbout, kCommandPreferences}));

  tray->OnDisplayChanged();
  tray->OnMonthTimer();
  EXPECT_EQ(host_.display_changes, 1);
  EXPECT_EQ(host_.month_checks, 1);
}

TEST_F(TrayDispatcher, MenuHasThePartsOrderTextsAndDefault) {
  std::vector<std::string> texts;
  for (const TrayMenuItem& item : TrayMenuItems())
    texts.push_back(item.command == 0 ? "-" : item.text + (item.is_default ? " (default)" : ""));
  EXPECT_EQ(texts, (std::vector<std::string>{"Force Desktop Update", "Force Cloud Update", "-", "Orbiscape Help",
                                             "About Orbiscape 5.1", "-", "Preferences... (default)", "-",
                                             "Quit Orbiscape"}));
}

TEST_F(TrayDispatcher, IconIdAndPictureAndStartAndStop) {
  Ref<ISysTrayDispatcher> tray = Shown();
  EXPECT_EQ(tray->GetIcon(), -1);
  tray->SetIcon(kIconProgress2);
  EXPECT_EQ(tray->GetIcon(), kIconProgress2);
  EXPECT_EQ(view_.Last().image, kIconProgress2);
  tray->ShowIconImage(kIconNormal);  // the picture only
  EXPECT_EQ(tray->GetIcon(), kIconProgress2);
  EXPECT_EQ(view_.Last().image, kIconNormal);
  tray->SetPictureInstalled(true);
  EXPECT_TRUE(tray->GetPictureInstalled());

  const std::size_t shown = view_.states.size();
  tray->Stop();
  EXPECT_TRUE(view_.stopped);
  tray->SetStatus(2, 50);
  EXPECT_EQ(view_.states.size(), shown);  // nothing reaches a stopped view

  RecordingView failing;
  failing.start_result = E_FAIL;
  SysTrayOptions options;
  options.view = &failing;
  Ref<ISysTrayDispatcher> other;
  ASSERT_EQ(CreateSysTrayDispatcher(options, other.Put()), S_OK);
  EXPECT_EQ(other->Start(), E_FAIL);
  EXPECT_EQ(CreateSysTrayDispatcher(options, nullptr), E_INVALIDARG);
}

// The operations come from the rendering threads, the cloud worker and the user interface at
// once; the tooltip keeps its shape throughout.
TEST_F(TrayDispatcher, OperationsFromManyThreadsKeepTheTooltipWhole) {
  Ref<ISysTrayDispatcher> tray = Shown();
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        switch (t) {
          case 0: tray->SetStatus(2, i % 100); tray->SetIcon(140 + i % 4); break;
          case 1: tray->SetStatus(1, i % 100); tray->ShowIconImage(144 + i % 7); break;
          case 2: i % 2 ? tray->EnableCommands() : tray->DisableCommands(); tray->SetCloudUpdateEnabled(i % 3 == 0); break;
          default: {
            char buffer[300];
            tray->GetTooltip(buffer, sizeof buffer);
            const std::string text = buffer;
            if (text.rfind("Orbiscape", 0) != 0 || std::count(text.begin(), text.end(), '\n') > 2) bad = true;
            if (i % 50 == 0) tray->SetStatus(0, 0);
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(view_.Last().tooltip, tray->GetTooltip());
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
  void ShowAbout(std::function<void()> closed) override { about_closed = std::move(closed); }

  std::vector<std::string> alerts;
  std::vector<std::function<void()>> posted;
  std::function<void()> about_closed;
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
    environment_.tray_view = &view_;
    environment_.program_path = home_.path() + "bin/orbiscape";
  }
  void TearDown() override { LibraryStop(); }

  Ref<IOrbiscape> Make() {
    SetAppEnvironment(environment_);
    Ref<IOrbiscape> app;
    EXPECT_EQ(CreateOrbiscapeInstance(nullptr, reinterpret_cast<IUnknown**>(app.Put())), S_OK);
    return app;
  }
  // An object through its start-up steps, with the cloud worker stopped so that only the test
  // drives what the tray shows.
  Ref<IOrbiscape> MakeStarted(const std::string& command_line = "") {
    Ref<IOrbiscape> app = Make();
    StartupResult result;
    app->Init(&result, command_line, nullptr);
    EXPECT_EQ(result.code, S_OK);
    Ref<ICloudManager> clouds;
    app->GetCloudManager(clouds.Put());
    EXPECT_TRUE(clouds);
    if (clouds) clouds->Stop();
    return app;
  }

  TempDir home_;
  RecordingShell shell_;
  RecordingView view_;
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
  EXPECT_EQ(app->RequestCommand(kCommandAbout), CommandAnswer::kRefused);
  EXPECT_TRUE(shell_.posted.empty());
  setenv("XDG_DATA_DIRS", (home_.path() + "nothing").c_str(), 1);
  EXPECT_NE(app->ShowHelp(), S_OK);
  ASSERT_EQ(shell_.alerts.size(), 1u);
  EXPECT_EQ(shell_.alerts[0], "Error opening help files / Cannot locate help files. Try to reinstall Orbiscape to solve this problem.");
  unsetenv("XDG_DATA_DIRS");
}

TEST_F(AppObject, CloudHandlersShowTheDownloadInTheTrayAndLeaveTheRenderingIcon) {
  // The cloud worker's own attempt (it has no mirror here) must not report in between.
  Ref<IOrbiscape> app = MakeStarted("/silentstart");
  EXPECT_TRUE(app->IsSilentStart());
  ISysTrayDispatcher* tray = app->GetTrayDispatcher();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(app->RequestCommand(kCommandDesktopUpdate), CommandAnswer::kRefused);  // before Run
  ASSERT_EQ(tray->Start(), S_OK);
  tray->ShowIcon(true);  // as Run does with a tray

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
  EXPECT_EQ(view_.Last().tooltip, "Orbiscape");
  EXPECT_TRUE(shell_.alerts.empty());
}

TEST_F(AppObject, AboutIsGreyedWhileItsBoxIsOpen) {
  Ref<IOrbiscape> app = MakeStarted();
  ASSERT_EQ(app->GetTrayDispatcher()->Start(), S_OK);
  EXPECT_EQ(app->RequestCommand(kCommandHelp), CommandAnswer::kDone);
  ASSERT_EQ(app->RequestCommand(kCommandAbout), CommandAnswer::kDone);
  shell_.posted.clear();
  app->Command(kCommandAbout);
  ASSERT_TRUE(shell_.about_closed);
  EXPECT_EQ(app->RequestCommand(kCommandAbout), CommandAnswer::kRefused);
  EXPECT_FALSE(view_.Last().IsEnabled(kCommandAbout));
  shell_.about_closed();
  EXPECT_EQ(app->RequestCommand(kCommandAbout), CommandAnswer::kDone);
  EXPECT_TRUE(view_.Last().IsEnabled(kCommandAbout));
  // Before EnableCommands the others stay refused, as on the menu.
  EXPECT_EQ(app->RequestCommand(kCommandPreferences), CommandAnswer::kRefused);
  app->GetTrayDispatcher()->EnableCommands();
  EXPECT_EQ(app->RequestCommand(kCommandPreferences), CommandAnswer::kDone);
}

// The month timer's check: the seasonal map gets the current month once a monitor shows it;
// its cache is rebuilt (here it cannot be: there are no map files) with the rendering paused.
TEST_F(AppObject, MonthTimerGivesTheSeasonalMapTheCurrentMonth) {
  Ref<IOrbiscape> app = MakeStarted();
  Ref<IMapManager> maps;
  ASSERT_EQ(app->GetMapManager(maps.Put()), S_OK);
  Ref<IOrbiscapeMap> map;
  ASSERT_EQ(CreateOrbiscapeMap(kMapKindSeasonal, map.Put()), S_OK);
  ASSERT_EQ(maps->AddMap(map.get(), static_cast<std::int32_t>(kMapKindSeasonal)), S_OK);
  Ref<IOrbiscapeSeasonalMap> seasonal;
  ASSERT_EQ(map.As(&seasonal), S_OK);
  const std::int32_t month = DateFromTime(CurrentTime()).month;
  const std::int32_t other = month % 12 + 1;
  ASSERT_EQ(seasonal->SetMonth(other), S_OK);
  ISysTrayDispatcher* tray = app->GetTrayDispatcher();

  tray->OnMonthTimer();  // no monitor shows the seasonal map
  EXPECT_EQ(seasonal->GetMonth(), other);

  DisplaySettings s = DefaultDisplaySettings(1);
  s.MapGraphic = kGraphicNaturalColor;
  ASSERT_EQ(WriteDisplaySettings(s, 1), S_OK);
  tray->OnMonthTimer();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seasonal->GetMonth() != month && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(seasonal->GetMonth(), month);
}

}  // namespace
}  // namespace orbiscape
