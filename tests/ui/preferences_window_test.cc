// The preferences window over a real preference file in a private configuration folder, with
// fixed monitor layouts and a host that records what the window asks of the program.
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "atlas/city_record.h"
#include "displays/display_config.h"
#include "displays/monitor_enumerator.h"
#include "displays/monitor_number_table.h"
#include "net/connection_test.h"
#include "net/local_servers.h"
#include "output/picture_files.h"
#include "prefs/preferences.h"
#include "system/autostart.h"
#include "system/texts.h"
#include "ui/display_page.h"
#include "ui/general_page.h"
#include "ui/misc_page.h"
#include "ui/preferences_window.h"
#include "private_home.h"

namespace orbiscape {
namespace {

namespace fs = std::filesystem;

// ---- monitors -------------------------------------------------------------------------------

// `count` monitors side by side. Their connectors make the display numbers differ from the
// settings numbers: the laptop panel (\\.\DISPLAY2) is display 1, the DisplayPort monitor
// (\\.\DISPLAY3) display 2, the HDMI one (\\.\DISPLAY1) display 3.
std::vector<DisplayTarget> Monitors(int count) {
  // Each table has three entries, so `count` must be between 0 and 3; entry i of both tables
  // belongs to the same monitor, placed left to right in the order the tables list them.
  static const char* const kLayout[] = {"1920x1080+0+0", "1920x1080+1920+0", "1280x1024+3840+0"};
  static const char* const kConnectors[] = {"HDMI-1", "eDP-1", "DP-1"};
  std::string layout;
  // Joins the first `count` geometries with commas, so two monitors give
  // "1920x1080+0+0,1920x1080+1920+0", the form ParseMonitorLayout reads.
  for (int i = 0; i < count; ++i) layout += (i ? "," : "") + std::string(kLayout[i]);
  std::vector<DisplayTarget> targets;
  // With no monitors the parser is not called and the empty vector comes back untouched, since the
  // loop below then does nothing.
  if (count > 0) {
    EXPECT_EQ(ParseMonitorLayout(layout, &targets), S_OK);
  }
  for (int i = 0; i < count; ++i) {
    // The connector and its technology are set after parsing, overwriting whatever the parser put
    // there; these are what tie each monitor to its display and settings numbers.
    targets[i].connector = kConnectors[i];
    targets[i].technology = TechnologyOfConnector(kConnectors[i]);
  }
  return targets;
}

// ---- the host -------------------------------------------------------------------------------

class RecordingHost final : public IPreferencesHost {
 public:
  // Members are initialised in declaration order and the body runs afterwards, so `monitors_`
  // already holds the moved list when the number table is built from it.
  RecordingHost(IMainPrefs* prefs, std::vector<DisplayTarget> monitors, bool with_enumerator = true)
      : prefs_(prefs), monitors_(std::move(monitors)), with_enumerator_(with_enumerator) {
    CreateMonitorNumberTable(numbers_.Put(), FixedDisplays(monitors_));
  }

  IMainPrefs* GetPreferences() override { return prefs_; }
  // Records whether the window still existed when the restart came, so a test can check that
  // closing tears the window down before rendering restarts.
  void RestartRendering() override {
    ++restarts;
    open_at_restart = IsPreferencesWindowOpen();
  }
  // Counts the calls so a test can see that a second open does not grey the commands again.
  void DisableCommands() override {
    ++disables;
    commands_enabled = false;
  }
  void EnableCommands() override { commands_enabled = true; }
  void SetCloudUpdateEnabled(bool on) override { cloud_update_enabled = on; }
  void ShowIcon(bool show) override { icon_shown = show; }
  void UpdateCloudsNow() override { ++cloud_downloads; }
  void ClearFirstRun() override { ++first_run_cleared; }
  void ShowHelp() override { ++help; }
  void ShowAbout(QWidget* owner) override { about_owner = owner; }
  // As with restarts, notes whether the window was still open at the moment the program was told
  // to quit.
  void Quit() override {
    ++quits;
    open_at_quit = IsPreferencesWindowOpen();
  }
  // The application-folder button opens the folder holding this fixed path, which the menu test
  // expects as a file address.
  std::string ProgramPath() override { return "/opt/orbiscape/bin/orbiscape"; }
  // Always reports that no atlas location is known.
  bool GetAtlasLocation(AtlasLocation*) override { return false; }
  // Empty until a test sets `mirror_url`; the connection test points it at a local server before
  // each click.
  std::string MirrorDocumentUrl() override { return mirror_url; }
  // With `with_enumerator_` false the window gets no snapshot of the monitors, and the tab cases
  // expect no Display pages at all.
  HRESULT CreateMonitorEnumerator(IMonitorEnumerator** out) override {
    if (!with_enumerator_) return E_FAIL;
    return orbiscape::CreateMonitorEnumerator(monitors_, out);
  }
  // Hands out the table without adding a reference; `numbers_` keeps it alive as long as the host
  // lives.
  IMonitorNumberTable* GetMonitorNumberTable() override { return numbers_.get(); }

  // The public fields are what the tests read back: counters start at zero and grow by one per
  // call.
  int restarts = 0;
  bool open_at_restart = false;
  int disables = 0;
  bool commands_enabled = true;
  // Left empty until SetCloudUpdateEnabled is called, so a test can tell "never told" from "told
  // false".
  std::optional<bool> cloud_update_enabled;
  std::optional<bool> icon_shown;
  int cloud_downloads = 0;
  int first_run_cleared = 0;
  int help = 0;
  // The widget the about box was asked to belong to; the menu test expects the window itself.
  QWidget* about_owner = nullptr;
  int quits = 0;
  // Starts true so that a test expecting false proves Quit was called and the window was already
  // gone at that moment.
  bool open_at_quit = true;
  std::string mirror_url;

 private:
  IMainPrefs* prefs_;
  std::vector<DisplayTarget> monitors_;
  bool with_enumerator_;
  Ref<IMonitorNumberTable> numbers_;
};

// Records the addresses the window hands to the desktop instead of opening them.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Registers this object as the desktop handler for the three schemes; QDesktopServices::openUrl
  // then calls the slot named "Open" through Qt's meta-object system, which is why Open is
  // Q_INVOKABLE.
  UrlRecorder() {
    for (const char* scheme : {"file", "https", "http"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  // Unregisters the schemes so no later call reaches an object that no longer exists.
  ~UrlRecorder() override {
    for (const char* scheme : {"file", "https", "http"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Every opened address is kept in the order it was opened.
  Q_INVOKABLE void Open(const QUrl& url) { urls.push_back(url); }

  std::vector<QUrl> urls;
};

// ---- helpers --------------------------------------------------------------------------------

bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
  // Polls `done` every 10 ms while qWait keeps events flowing, so queued replies and timers can
  // run; returns false once `ms` (15 seconds by default) has passed without success.
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(10);
  }
  return true;
}

// Lets go of windows that asked to be deleted.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The tab titles in tab order, as plain strings for comparison with a list of expected labels.
std::vector<std::string> TabLabels(const PreferencesWindow* window) {
  std::vector<std::string> labels;
  for (int i = 0; i < window->Tabs()->count(); ++i) labels.push_back(window->Tabs()->tabText(i).toStdString());
  return labels;
}

// The settings number of each Display page, in tab order.
std::vector<int> DisplayNumbers(const PreferencesWindow* window) {
  // Tabs that are not Display pages make qobject_cast return null and are skipped, so General,
  // Locations and Miscellaneous add nothing.
  std::vector<int> numbers;
  for (int i = 0; i < window->Tabs()->count(); ++i)
    if (auto* page = qobject_cast<DisplayPage*>(window->Tabs()->widget(i))) numbers.push_back(page->SettingsNumber());
  return numbers;
}

// Searches the children at every depth by object name; a missing control is a non-fatal failure
// tagged with the name, and nullptr comes back.
template <class T>
T* Control(QWidget* parent, const char* name) {
  T* control = parent->findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}

// A message box the window showed: its icon and texts.
struct SeenBox {
  // The icon, main text and informative text, which are the three things each case compares.
  QMessageBox::Icon icon;
  std::string text;
  std::string explanation;
};

// Answers the modal message boxes that come up, in turn, with the buttons given.
class BoxAnswerer {
 public:
  // Modal boxes run their own event loop, so this timer keeps firing while one is up; each tick
  // looks at the active modal widget and answers it once with the next button in the queue.
  explicit BoxAnswerer(std::deque<QMessageBox::StandardButton> answers) : answers_(std::move(answers)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Skips ticks with no box, with no answers left, or with a box already answered but not yet
      // gone.
      if (box == nullptr || answers_.empty() || box == last_) return;
      last_ = box;
      seen.push_back({box->icon(), box->text().toStdString(), box->informativeText().toStdString()});
      // The answer is used up even when the box has no such button; the click then does nothing
      // and the box stays open.
      QAbstractButton* button = box->button(answers_.front());
      answers_.pop_front();
      if (button != nullptr) button->click();
    });
    // Polls every 20 ms from construction on, so the answerer must exist before the click that
    // raises the first box.
    timer_.start(20);
  }
  std::vector<SeenBox> seen;

 private:
  std::deque<QMessageBox::StandardButton> answers_;
  QTimer timer_;
  QPointer<QMessageBox> last_;  // cleared when it goes: the next box may take its address
};

// Creates the file, or truncates an existing one, and leaves a single byte in it.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// ---- the fixture ----------------------------------------------------------------------------

// A private home per test (no session bus, so no keyring).
class PreferencesWindowTest : public ::testing::Test {
 protected:
  // Each test gets its own home folder, and the preference store is created and initialised inside
  // it, so files never leak between tests.
  void SetUp() override {
    home_.emplace("prefwin");
    root_ = home_->Root();
    ASSERT_EQ(CreateMainPrefs(prefs_.Put()), S_OK);
    ASSERT_EQ(prefs_->Init(), S_OK);
  }

  // The window was given a pointer to the host, so it is closed and its deferred deletion run
  // before the host goes; the preferences are released next, and the home folder last because the
  // files live there.
  void TearDown() override {
    ClosePreferencesWindow();
    FlushDeletes();
    EXPECT_FALSE(IsPreferencesWindowOpen());
    host_.reset();
    prefs_.Reset();
    home_.reset();
  }

  // Stores general settings in the file (as a previous run would have) and reads them back.
  template <class Change>
  void StoreGeneral(Change change) {
    // The change is made under the store's lock, then saved and loaded again, so the in-memory
    // values and the file agree before the window opens.
    prefs_->Lock();
    change(prefs_.get());
    prefs_->Unlock();
    ASSERT_EQ(SaveGeneralSettings(), S_OK);
    ASSERT_EQ(LoadGeneralSettings(), S_OK);
  }

  // Reads the file directly and leaves the store untouched, so a test can tell what was saved from
  // what is only held in memory.
  GeneralSettings FileGeneral() {
    GeneralSettings settings;
    EXPECT_EQ(ReadGeneralSettingsFromFile(PreferencesFolder() + kPrefsDomain, &settings), S_OK);
    return settings;
  }

  // Each call makes a fresh host with the given monitors, replacing the previous one; tests that
  // open more than once close the window and flush deletes first.
  PreferencesWindow* Open(int monitors, bool with_enumerator = true) {
    host_ = std::make_unique<RecordingHost>(prefs_.get(), Monitors(monitors), with_enumerator);
    EXPECT_EQ(OpenPreferencesWindow(host_.get()), S_OK);
    PreferencesWindow* window = PreferencesWindow::Current();
    EXPECT_NE(window, nullptr);
    if (window) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    return window;
  }

  // The folder where the program keeps its own data files, such as the mirror document and the
  // cloud images.
  std::string DataFolder() { return GetDataFolder(); }

  // Held in an optional so SetUp can create the home and TearDown can destroy it after everything
  // that uses it.
  std::optional<PrivateHome> home_;
  fs::path root_;
  Ref<IMainPrefs> prefs_;
  std::unique_ptr<RecordingHost> host_;
};

using Labels = std::vector<std::string>;

// ---- tabs -----------------------------------------------------------------------------------

TEST_F(PreferencesWindowTest, ThreeMonitorsEnlargeBoxRebuildsTheDisplayTabsBothWays) {
  // Three monitors with multimonitor support off give one Display page per monitor.
  PreferencesWindow* window = Open(3);
  ASSERT_NE(window, nullptr);
  const Labels three = {"General", "Locations", "Display 1", "Display 2", "Display 3", "Miscellaneous"};
  EXPECT_EQ(TabLabels(window), three);
  EXPECT_EQ(DisplayNumbers(window), (std::vector<int>{2, 3, 1}));  // bound to the device names
  auto* enlarge = Control<QCheckBox>(window, "enlarge");
  ASSERT_TRUE(enlarge->isEnabled());
  ASSERT_FALSE(enlarge->isChecked());

  // Checking the box replaces the three Display pages with a single combined one.
  enlarge->click();
  EXPECT_EQ(TabLabels(window), (Labels{"General", "Locations", "Multimonitor Display", "Miscellaneous"}));
  EXPECT_EQ(DisplayNumbers(window), (std::vector<int>{2}));  // the first page stays
  EXPECT_TRUE(prefs_->GetMultimonitorSupport());             // stored at the click

  // Unchecking restores one page per monitor, bound to the same settings numbers as before.
  enlarge->click();
  EXPECT_EQ(TabLabels(window), three);
  EXPECT_EQ(DisplayNumbers(window), (std::vector<int>{2, 3, 1}));
  EXPECT_FALSE(prefs_->GetMultimonitorSupport());
  // After both rebuilds Miscellaneous is still the same widget and still the last tab, at index 5.
  EXPECT_EQ(window->Tabs()->widget(5), static_cast<QWidget*>(window->Misc()));
}

// The Display pages follow the General page's boxes at once, and the stored settings when the
// program asks (a new cloud image arrived) without restarting anything.
TEST_F(PreferencesWindowTest, DisplayPagesFollowTheGeneralPageAndTheStore) {
  // The cloud image starts switched on, so the Display page's clouds box begins enabled.
  StoreGeneral([](IMainPrefs* p) { p->SetEnableCloudImage(true); });
  PreferencesWindow* window = Open(2);
  ASSERT_NE(window, nullptr);
  auto* first = qobject_cast<DisplayPage*>(window->Tabs()->widget(2));
  auto* second = qobject_cast<DisplayPage*>(window->Tabs()->widget(3));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  window->Tabs()->setCurrentIndex(2);
  auto* clouds = Control<QCheckBox>(first, "MapShowClouds");
  EXPECT_TRUE(clouds->isEnabled());
  // The General page's clouds box greys the clouds box on every Display page at once, not only on
  // the page being shown.
  Control<QCheckBox>(window, "clouds")->click();
  EXPECT_FALSE(clouds->isEnabled());
  EXPECT_FALSE(Control<QCheckBox>(second, "MapShowClouds")->isEnabled());
  Control<QCheckBox>(window, "clouds")->click();
  EXPECT_TRUE(clouds->isEnabled());

  // Favourites stored behind the window's back show after RefreshDisplayPages, which
  // restarts nothing.
  const int restarts = host_->restarts;
  CityRecord oslo{};
  SetFieldText(oslo.city, "Oslo");
  // Stored under the lock, as the program would, with the window knowing nothing of it.
  prefs_->Lock();
  prefs_->SetFavorites({oslo});
  prefs_->Unlock();
  auto* centering = Control<QComboBox>(second, "MapCenter");
  const int count = centering->count();
  // Afterwards the second page's centering list has grown by one, and the new last entry is the
  // city just stored.
  RefreshDisplayPages();
  EXPECT_EQ(centering->count(), count + 1);
  EXPECT_EQ(centering->itemText(count), "Oslo");
  EXPECT_EQ(host_->restarts, restarts);
}

// The box can only be used with two or more monitors; with one it is greyed and unchecked even
// when the file says on.
TEST_F(PreferencesWindowTest, TabsAndEnlargeBoxByMonitorsAndStoredSetting) {
  struct Case {
    int monitors;
    bool enumerator;
    bool stored;
    Labels labels;
    bool box_enabled, box_checked;
  } cases[] = {
      {1, true, true, {"General", "Locations", "Display 1", "Miscellaneous"}, false, false},
      {1, true, false, {"General", "Locations", "Display 1", "Miscellaneous"}, false, false},
      {2, true, false, {"General", "Locations", "Display 1", "Display 2", "Miscellaneous"}, true, false},
      {3, true, true, {"General", "Locations", "Multimonitor Display", "Miscellaneous"}, true, true},
      // No snapshot of the monitors: no Display pages at all.
      {3, false, false, {"General", "Locations", "Miscellaneous"}, false, false},
  };
  // Each case writes its setting to the file, opens a new window, then closes and flushes it so
  // the next case starts from scratch.
  for (const Case& c : cases) {
    StoreGeneral([&](IMainPrefs* p) { p->SetMultimonitorSupport(c.stored); });
    PreferencesWindow* window = Open(c.monitors, c.enumerator);
    ASSERT_NE(window, nullptr);
    const std::string what = std::to_string(c.monitors) + " monitors, stored " + std::to_string(c.stored);
    EXPECT_EQ(TabLabels(window), c.labels) << what;
    auto* enlarge = Control<QCheckBox>(window, "enlarge");
    EXPECT_EQ(enlarge->isEnabled(), c.box_enabled) << what;
    EXPECT_EQ(enlarge->isChecked(), c.box_checked) << what;
    ClosePreferencesWindow();
    FlushDeletes();
  }
}

// With two monitors there are five tabs, numbered 0 to 4; a stored index of 5 or more, or below 0,
// selects General and is written back as 0.
TEST_F(PreferencesWindowTest, StoredTabIsSelectedAndOneBeyondTheTabsFallsBackToGeneral) {
  struct Case {
    int monitors;
    std::int16_t stored;
    int selected;
    std::int16_t stored_after_open;
  } cases[] = {
      {2, 4, 4, 4},  // Miscellaneous
      {2, 3, 3, 3},
      {2, 5, 0, 0},  // as many as there are tabs
      {2, 7, 0, 0},
      {1, 7, 0, 0},
      {1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    StoreGeneral([&](IMainPrefs* p) { p->SetCurrentTab(c.stored); });
    PreferencesWindow* window = Open(c.monitors);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Tabs()->currentIndex(), c.selected) << "stored " << c.stored;
    EXPECT_EQ(prefs_->GetCurrentTab(), c.stored_after_open) << "stored " << c.stored;
    ClosePreferencesWindow();
    FlushDeletes();
  }
}

// Hiding only hides, so opening again has to show the existing window rather than build a second
// one.
TEST_F(PreferencesWindowTest, SecondOpenShowsTheSameWindow) {
  PreferencesWindow* window = Open(2);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsPreferencesWindowOpen());
  EXPECT_FALSE(host_->commands_enabled);  // the tray's commands are grey while it is open
  window->hide();
  // The second open must not disable the commands a second time, so the count stays at 1.
  EXPECT_EQ(OpenPreferencesWindow(host_.get()), S_OK);
  EXPECT_EQ(PreferencesWindow::Current(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(host_->disables, 1);
  EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);
}

// ---- closing --------------------------------------------------------------------------------

TEST_F(PreferencesWindowTest, ClosingWithEscapeOrTheCloseBoxAppliesAndSavesEverything) {
  // The autostart desktop entry that the autostart box creates when it is checked.
  const std::string autostart_entry = AutostartFolder() + kAutostartFileName;
  // Runs once with Escape and once with the close box; StoreGeneral puts the same starting values
  // in the file each time.
  for (bool escape : {true, false}) {
    StoreGeneral([](IMainPrefs* p) {
      p->SetMapRestore(false);
      p->SetShowTrayIcon(true);
      p->SetMapDistribute(false);
      p->SetEnableCloudImage(false);
      p->SetFirstRun(true);
      p->SetCurrentTab(0);
      p->SetProxySettings(ProxySettings());
    });
    PreferencesWindow* window = Open(2);
    ASSERT_NE(window, nullptr);
    // Becomes null when the window is deleted, which is how the test sees that closing destroyed
    // it.
    QPointer<PreferencesWindow> alive(window);
    // Each click turns a stored value over: restore, distribute and clouds become on, and the
    // shown tray icon becomes a hidden one in the file.
    for (const char* name : {"autostart", "restore", "trayIcon", "distribute", "clouds"})
      Control<QCheckBox>(window, name)->click();
    auto* misc = window->Misc();
    Control<QCheckBox>(misc, "useProxy")->click();
    Control<QRadioButton>(misc, "customProxy")->click();
    Control<QLineEdit>(misc, "address")->setText("proxy.example");
    Control<QLineEdit>(misc, "port")->setText("3128");
    // Index 4 with two monitors is Miscellaneous; the file must remember it as the current tab.
    window->Tabs()->setCurrentIndex(4);
    // Nothing restarts while the window is open; the single restart expected below comes from
    // closing.
    ASSERT_EQ(host_->restarts, 0);

    if (escape)
      QTest::keyClick(window, Qt::Key_Escape);
    else
      window->close();
    // The window deletes itself later, so deferred deletes are run before checking that it is
    // gone.
    FlushDeletes();

    const char* how = escape ? "Escape" : "close box";
    EXPECT_TRUE(alive.isNull()) << how;
    EXPECT_FALSE(IsPreferencesWindowOpen()) << how;
    const GeneralSettings file = FileGeneral();
    EXPECT_TRUE(file.MapRestore) << how;
    EXPECT_TRUE(file.HideTrayIcon) << how;
    EXPECT_TRUE(file.MapDistribute) << how;
    EXPECT_TRUE(file.EnableCloudImage) << how;
    EXPECT_EQ(file.CurrentTab, 4) << how;
    // Reloading copies the file's proxy into the store, so the proxy checks read what was saved
    // rather than what was left in memory.
    ASSERT_EQ(LoadGeneralSettings(), S_OK);  // the proxy as the file holds it
    ProxySettings proxy;
    prefs_->GetProxySettings(&proxy);
    EXPECT_TRUE(proxy.enabled) << how;
    EXPECT_FALSE(proxy.use_system_settings) << how;
    EXPECT_EQ(proxy.address.value_or(""), "proxy.example") << how;
    EXPECT_EQ(proxy.port, 3128) << how;
    EXPECT_TRUE(fs::exists(autostart_entry)) << how;
    // What the program is told, in order: the window gone, then the icon and a restart.
    EXPECT_EQ(host_->first_run_cleared, 1) << how;
    EXPECT_EQ(host_->cloud_downloads, 1) << how;  // the cloud image was switched on
    EXPECT_EQ(host_->cloud_update_enabled, std::optional<bool>(true)) << how;
    EXPECT_EQ(host_->icon_shown, std::optional<bool>(false)) << how;
    EXPECT_EQ(host_->restarts, 1) << how;
    EXPECT_FALSE(host_->open_at_restart) << how;
    EXPECT_TRUE(host_->commands_enabled) << how;
    EXPECT_EQ(host_->quits, 0) << how;
    // Removes the autostart entry, so the second pass starts with the box unchecked again and its
    // click creates the entry anew.
    ASSERT_EQ(SetAutostart(false), 0);
  }
}

// A download is only asked for when closing switches the cloud image on; here it was on already,
// yet updates are still enabled.
TEST_F(PreferencesWindowTest, CloudImageAlreadyOnIsNotDownloadedAgain) {
  StoreGeneral([](IMainPrefs* p) { p->SetEnableCloudImage(true); });
  PreferencesWindow* window = Open(1);
  ASSERT_NE(window, nullptr);
  window->close();
  EXPECT_EQ(host_->cloud_downloads, 0);
  EXPECT_EQ(host_->cloud_update_enabled, std::optional<bool>(true));
}

// A close from the program discards changes: the box was clicked, but neither the file nor the
// store changes, nothing restarts and the commands come back.
TEST_F(PreferencesWindowTest, CloseFromTheProgramAppliesNothing) {
  StoreGeneral([](IMainPrefs* p) { p->SetMapRestore(false); });
  PreferencesWindow* window = Open(1);
  ASSERT_NE(window, nullptr);
  Control<QCheckBox>(window, "restore")->click();
  ClosePreferencesWindow();
  FlushDeletes();
  EXPECT_FALSE(IsPreferencesWindowOpen());
  EXPECT_FALSE(FileGeneral().MapRestore);
  EXPECT_FALSE(prefs_->GetMapRestore());
  EXPECT_EQ(host_->restarts, 0);
  EXPECT_EQ(host_->first_run_cleared, 0);
  EXPECT_TRUE(host_->commands_enabled);
}

// Both settings are changed and stored while the window is open; quitting puts back the values the
// file held when the window opened.
TEST_F(PreferencesWindowTest, QuitFromTheMenuKeepsTheFilesValues) {
  StoreGeneral([](IMainPrefs* p) {
    p->SetMultimonitorSupport(false);
    p->SetNotActiveDesktop(true);
  });
  PreferencesWindow* window = Open(3);
  ASSERT_NE(window, nullptr);
  // Checking the box stores multimonitor support at once, so the store differs from the file
  // before the quit.
  Control<QCheckBox>(window, "enlarge")->click();
  // The click saves the remaining Display page and restarts once; quitting restarts nothing.
  const int restarts = host_->restarts;
  EXPECT_EQ(restarts, 1);
  // The desktop box is greyed on this system; its click handler still stores at once.
  auto* desktop = Control<QCheckBox>(window, "notActiveDesktop");
  EXPECT_FALSE(desktop->isEnabled());
  EXPECT_FALSE(desktop->isChecked());  // shown inverted
  // Enabled by hand so the click reaches the handler, which stores the inverted value immediately.
  desktop->setEnabled(true);
  desktop->click();
  ASSERT_TRUE(prefs_->GetMultimonitorSupport());
  ASSERT_FALSE(prefs_->GetNotActiveDesktop());

  QAction* quit = nullptr;
  // Found by its menu text; if several actions shared the text, the last one found would be used.
  for (QAction* a : window->findChildren<QAction*>())
    if (a->text() == "&Quit Orbiscape") quit = a;
  ASSERT_NE(quit, nullptr);
  quit->trigger();
  FlushDeletes();

  // Both values are back to the file's, and the host saw one quit, after the window had gone, with
  // no extra restart.
  EXPECT_FALSE(prefs_->GetMultimonitorSupport());
  EXPECT_TRUE(prefs_->GetNotActiveDesktop());
  const GeneralSettings file = FileGeneral();
  EXPECT_FALSE(file.MultimonitorSupport);
  EXPECT_TRUE(file.NotActiveDesktop);
  EXPECT_EQ(host_->quits, 1);
  EXPECT_FALSE(host_->open_at_quit);
  EXPECT_EQ(host_->restarts, restarts);
  EXPECT_TRUE(host_->commands_enabled);
}

// ---- the menu and the folders ---------------------------------------------------------------

TEST_F(PreferencesWindowTest, MenuAndFolderButtonsOpenTheirPlaces) {
  // Made before the window opens, so every address the window opens goes to the recorder instead
  // of the desktop.
  UrlRecorder recorder;
  PreferencesWindow* window = Open(1);
  ASSERT_NE(window, nullptr);
  std::map<std::string, QAction*> actions;
  // Keyed by menu text; the four texts below must all be present.
  for (QAction* a : window->findChildren<QAction*>()) actions[a->text().toStdString()] = a;
  for (const char* text : {"Orbiscape &Help...", "Technical Support...", "Orbiscape &Web Site...", "&About..."}) {
    ASSERT_TRUE(actions.count(text)) << text;
    actions[text]->trigger();
  }
  Control<QPushButton>(window, "applicationFolder")->click();
  Control<QPushButton>(window, "preferencesFolder")->click();

  // Help and About go through the host and record no address; the four addresses come from the
  // support and web-site items and the two folder buttons, in click order.
  EXPECT_EQ(host_->help, 1);
  EXPECT_EQ(host_->about_owner, static_cast<QWidget*>(window));
  std::vector<std::string> urls;
  for (const QUrl& u : recorder.urls) urls.push_back(u.toString().toStdString());
  const std::string data = DataFolder();
  EXPECT_EQ(urls, (std::vector<std::string>{
                      "https://quillfern.org/orbiscape/contact?plat=linux&vers=" + FileVersionText(),
                      kSupportWeb,
                      "file:///opt/orbiscape/bin",
                      "file://" + data,
                  }));
}

// ---- Miscellaneous --------------------------------------------------------------------------

TEST_F(PreferencesWindowTest, ProxyControlsFollowTheirBoxes) {
  // Switching choice is enabled only with the proxy on, server fields only when it is on and
  // custom, and credential fields only when those hold and authentication is required.
  struct Case {
    bool use, custom, auth;
    bool choice, server, credentials;  // 1131/1123; 1124/1125/1151; 1152/1153/1156
  } cases[] = {
      {false, false, false, false, false, false}, {false, true, true, false, false, false},
      {true, false, false, true, false, false},   {true, false, true, true, false, false},
      {true, true, false, true, true, false},     {true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    // Each case stores its combination in the file before opening, so the first check sees the
    // controls as set from stored values.
    StoreGeneral([&](IMainPrefs* p) {
      ProxySettings proxy;
      proxy.enabled = c.use;
      proxy.use_system_settings = !c.custom;
      proxy.requires_auth = c.auth;
      p->SetProxySettings(proxy);
    });
    PreferencesWindow* window = Open(1);
    ASSERT_NE(window, nullptr);
    MiscPage* misc = window->Misc();
    auto check = [&](const Case& k, const std::string& when) {
      const std::string what = when + " use " + std::to_string(k.use) + " custom " + std::to_string(k.custom) +
                               " auth " + std::to_string(k.auth);
      for (const char* name : {"systemProxy", "customProxy"})
        EXPECT_EQ(Control<QWidget>(misc, name)->isEnabled(), k.choice) << name << ", " << what;
      for (const char* name : {"address", "port", "requiresAuth"})
        EXPECT_EQ(Control<QWidget>(misc, name)->isEnabled(), k.server) << name << ", " << what;
      for (const char* name : {"userName", "password", "rememberPassword"})
        EXPECT_EQ(Control<QWidget>(misc, name)->isEnabled(), k.credentials) << name << ", " << what;
    };
    check(c, "opened with");
    // A click on "Use proxy server" applies the rules again.
    Control<QCheckBox>(misc, "useProxy")->click();
    // The expected state after the click follows the same rule with `use` turned over, for example
    // the case with custom and auth on but use off makes all three groups enabled.
    Case flipped = c;
    flipped.use = !c.use;
    flipped.choice = flipped.use;
    flipped.server = flipped.use && c.custom;
    flipped.credentials = flipped.server && c.auth;
    check(flipped, "clicked to");
    ClosePreferencesWindow();
    FlushDeletes();
  }
}

TEST_F(PreferencesWindowTest, StoredProxyFillsTheControlsAndTheWindowStoresThemBack) {
  StoreGeneral([](IMainPrefs* p) {
    ProxySettings proxy;
    proxy.enabled = true;
    proxy.use_system_settings = false;
    proxy.address = "cache.example";
    proxy.port = static_cast<std::int16_t>(static_cast<std::uint16_t>(60000));  // above the signed range
    proxy.requires_auth = true;
    proxy.user_name = "ada";
    proxy.password = "s3cret";
    proxy.remember_password = true;
    p->SetProxySettings(proxy);
  });
  PreferencesWindow* window = Open(1);
  ASSERT_NE(window, nullptr);
  MiscPage* misc = window->Misc();
  EXPECT_EQ(Control<QLineEdit>(misc, "address")->text(), "cache.example");
  // The stored signed value is shown as the unsigned port number.
  EXPECT_EQ(Control<QLineEdit>(misc, "port")->text(), "60000");
  EXPECT_EQ(Control<QLineEdit>(misc, "userName")->text(), "ada");
  EXPECT_EQ(Control<QLineEdit>(misc, "password")->text(), "s3cret");
  EXPECT_TRUE(Control<QCheckBox>(misc, "rememberPassword")->isChecked());
  Control<QLineEdit>(misc, "password")->setText("n3w");
  // Apply writes the controls back to the store; the port round-trips to 60000 and the edited
  // password replaces the old one.
  misc->Apply();
  ProxySettings stored;
  prefs_->GetProxySettings(&stored);
  EXPECT_EQ(static_cast<std::uint16_t>(stored.port), 60000);
  EXPECT_EQ(stored.password.value_or(""), "n3w");
  EXPECT_EQ(stored.user_name.value_or(""), "ada");
}

TEST_F(PreferencesWindowTest, TestConnectionShowsItsVerdictAndGivesTheButtonBack) {
  // A local HTTP server over a temporary folder; the cases fetch files from it, including one that
  // is not there.
  testing::TempFolder served;
  testing::LocalHttpServer server;
  ASSERT_TRUE(server.Start(served.path()));
  // A minimal valid property list, the only reply that counts as a success and gets saved.
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>a</key><string>b</string>"
      "</dict></plist>\n";
  testing::WriteFile(served.path() + "mirrors.xml", plist);
  testing::WriteFile(served.path() + "page.html", "<html><body>a proxy's login page</body></html>");
  struct Case {
    const char* path;
    std::string verdict;
    bool saved;
  } cases[] = {
      {"/files/mirrors.xml", kTestSuccessfulText, true},
      {"/files/page.html", kUnexpectedResponseText, false},
      {"/files/missing.xml", "The server answered with HTTP status 404.", false},
  };
  PreferencesWindow* window = Open(1);
  ASSERT_NE(window, nullptr);
  MiscPage* misc = window->Misc();
  auto* button = Control<QPushButton>(misc, "testConnection");
  auto* result = Control<QLabel>(misc, "result");
  // The saved copy of the mirror document; it is removed before each case, so its presence
  // afterwards belongs to that case alone.
  const fs::path saved = DataFolder() + kMirrorDocumentFileName;
  for (const Case& c : cases) {
    fs::remove(saved);
    host_->mirror_url = server.Url(c.path);
    button->click();
    // The click returns at once with the label showing that a test is running and the button
    // greyed; the result arrives later, when the button comes back.
    EXPECT_EQ(result->text().toStdString(), kTestingText) << c.path;
    EXPECT_FALSE(button->isEnabled()) << c.path;
    ASSERT_TRUE(WaitFor([&] { return button->isEnabled(); })) << c.path;
    EXPECT_EQ(result->text().toStdString(), c.verdict) << c.path;
    EXPECT_EQ(fs::exists(saved), c.saved) << c.path;
    // On success the saved file must match what the server sent, byte for byte.
    if (c.saved) {
      EXPECT_EQ(testing::ReadFile(saved.string()), plist);
    }
  }
}

TEST_F(PreferencesWindowTest, DeleteTemporaryFilesAsksThenReports) {
  // Three files count as temporary; the log beside them must survive every case.
  const fs::path data = DataFolder();
  const std::vector<fs::path> temporary = {data / kMirrorDocumentFileName, data / kCloudImageFileName,
                                           data / kCloudTempFileName};
  const fs::path other = data / "Orbiscape.log";
  struct Case {
    const char* what;
    bool present;
    bool blocked;  // the cloud image's name is a folder that cannot be unlinked
    QMessageBox::StandardButton answer;
    std::vector<SeenBox> boxes;
    bool removed;
  } cases[] = {
      {"none present", false, false, QMessageBox::Ok,
       {{QMessageBox::Question, Text(5066), Text(5067)}, {QMessageBox::Information, Text(5068), ""}}, true},
      {"all present", true, false, QMessageBox::Ok,
       {{QMessageBox::Question, Text(5066), Text(5067)}, {QMessageBox::Information, Text(5068), ""}}, true},
      {"declined", true, false, QMessageBox::Cancel, {{QMessageBox::Question, Text(5066), Text(5067)}}, false},
      {"one fails", true, true, QMessageBox::Ok,
       {{QMessageBox::Question, Text(5066), Text(5067)}, {QMessageBox::Warning, Text(5069), ""}}, true},
  };
  PreferencesWindow* window = Open(1);
  ASSERT_NE(window, nullptr);
  auto* button = Control<QPushButton>(window->Misc(), "deleteTemporaryFiles");
  for (const Case& c : cases) {
    Touch(other);
    for (const fs::path& p : temporary)
      if (c.present) Touch(p);
    // The cloud image's name becomes a non-empty folder, so deleting it fails while the other two
    // files can still go.
    if (c.blocked) {
      fs::remove(temporary[1]);
      fs::create_directories(temporary[1] / "inside");
    }
    // The first answer goes to the question, the second to the report; when the question is
    // declined no report comes and the Ok answer is never used.
    BoxAnswerer answers({c.answer, QMessageBox::Ok});
    // The modal boxes run inside this click, so it returns only after the answerer has closed them
    // all.
    button->click();
    ASSERT_EQ(answers.seen.size(), c.boxes.size()) << c.what;
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(answers.seen[i].icon, c.boxes[i].icon) << c.what << " box " << i;
      EXPECT_EQ(answers.seen[i].text, c.boxes[i].text) << c.what << " box " << i;
      EXPECT_EQ(answers.seen[i].explanation, c.boxes[i].explanation) << c.what << " box " << i;
    }
    // Every file is tried, even after one has failed; nothing else goes.
    EXPECT_EQ(fs::exists(temporary[0]), c.present && !c.removed) << c.what;
    EXPECT_EQ(fs::exists(temporary[2]), c.present && !c.removed) << c.what;
    EXPECT_TRUE(fs::exists(other)) << c.what;
    // Removes the cloud image whether it is a file or the blocking folder, so each case starts
    // without it.
    fs::remove_all(temporary[1]);
  }
}

// ---- keyboard and screen readers ------------------------------------------------------------

TEST_F(PreferencesWindowTest, EveryControlIsReachableByTabAndNamed) {
  // Every button and edit box on General and Miscellaneous must have an accessible name that is
  // not blank and must accept focus from Tab.
  PreferencesWindow* window = Open(2);
  ASSERT_NE(window, nullptr);
  for (QWidget* page : {static_cast<QWidget*>(window->General()), static_cast<QWidget*>(window->Misc())}) {
    std::vector<QWidget*> controls;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) controls.push_back(b);
    for (QLineEdit* e : page->findChildren<QLineEdit*>()) controls.push_back(e);
    ASSERT_FALSE(controls.empty());
    for (QWidget* w : controls) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(a, nullptr);
      const QString name = a->text(QAccessible::Name);
      EXPECT_FALSE(name.trimmed().isEmpty()) << w->objectName().toStdString();
      EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << name.toStdString();
    }
  }
  // Labels carry their edit boxes' mnemonics.
  for (QLabel* label : window->Misc()->findChildren<QLabel*>())
    if (label->text().contains('&')) {
      // A label whose text has a mnemonic must have a buddy, or the mnemonic would move focus
      // nowhere.
      EXPECT_NE(label->buddy(), nullptr) << label->text().toStdString();
    }
}

// ---- pictures for a person to look at --------------------------------------------------------

TEST_F(PreferencesWindowTest, Screenshots) {
  // The pictures go to a folder fixed at build time, named by monitor count, tab and screen scale.
  const QString folder = QStringLiteral(ORB_UI_SCREENSHOTS);
  QDir().mkpath(folder);
  const QString scale = QString::number(qApp->devicePixelRatio(), 'g', 3);
  for (int monitors : {1, 2, 3}) {
    PreferencesWindow* window = Open(monitors);
    ASSERT_NE(window, nullptr);
    for (int tab = 0; tab < window->Tabs()->count(); ++tab) {
      window->Tabs()->setCurrentIndex(tab);
      // A short wait lets the newly selected tab lay out and paint before it is grabbed.
      QTest::qWait(20);
      const QString page = window->Tabs()->tabText(tab).toLower().remove(QLatin1Char('&')).replace(QLatin1Char(' '), QLatin1Char('-'));
      const QString name = QStringLiteral("%1/preferences-%2mon-%3@%4x.png").arg(folder).arg(monitors).arg(page, scale);
      EXPECT_TRUE(window->grab().save(name)) << name.toStdString();
    }
    // Each monitor count gets a window of its own, closed and deleted before the next is opened.
    ClosePreferencesWindow();
    FlushDeletes();
  }
}

}  // namespace
}  // namespace orbiscape

#include "preferences_window_test.moc"
