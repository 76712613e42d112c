/*
 * Runs the single preferences dialog, which is tracked by a global pointer and an atomic flag so
 * other threads can ask whether it is open. OpenPreferencesWindow creates the window or raises the
 * existing one. The constructor disables the host's commands, builds the menu, then the General,
 * Locations, Display and Miscellaneous tabs, and reselects the saved tab. Toggling enlargement
 * rebuilds the Display tabs in place. Closing the window applies every page and saves; Cancel and
 * Quit store nothing. All three end in Finish, which runs once, clears the globals, re-enables the
 * commands, acts on the result and schedules the window's deletion.
 */
#include "ui/preferences_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <new>

#include "prefs/preferences.h"
#include "system/texts.h"
#include "ui/display_page.h"
#include "ui/general_page.h"
#include "ui/icons.h"
#include "ui/locations_page.h"
#include "ui/misc_page.h"

namespace orbiscape {
namespace {

constexpr char kWindowTitle[] = "Orbiscape Preferences";
constexpr char kWebSiteText[] = "Orbiscape &Web Site...";
// General and Locations are added at indexes 0 and 1, so the Display pages begin at 2.
constexpr int kFirstDisplayTab = 2;
// The buffer size passed to GetMonitor for a monitor's device name.
constexpr std::size_t kDeviceNameLength = 64;

// The window and whether it exists: written on the window's thread, read from any.
PreferencesWindow* g_window = nullptr;
std::atomic<bool> g_open{false};

QString TabText(int id) { return QString::fromUtf8(Text(id)); }

}  // namespace

// An enlarged picture gets one label with no number; otherwise the number is appended to the label
// text, so display 2 gets the text of 7702 followed by "2".
QString DisplayTabLabel(bool enlarged, std::uint32_t display_number) {
  return enlarged ? TabText(7704) : TabText(7702) + QString::number(display_number);
}

// Null when no window is open.
PreferencesWindow* PreferencesWindow::Current() { return g_window; }

// The layout must exist before BuildMenu, which installs the menu bar through layout(). The tabs
// must exist before RestoreCurrentTab checks the saved index against their count. DisableCommands
// is balanced by EnableCommands in Finish.
PreferencesWindow::PreferencesWindow(IPreferencesHost* host)
    : host_(host), prefs_(host->GetPreferences()) {
  setObjectName(QStringLiteral("preferencesWindow"));
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowIcon(LoadIcon(kIconProgram));
  setSizeGripEnabled(true);

  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setAccessibleName(QStringLiteral("Preferences pages"));
  layout->addWidget(tabs_);
  BuildMenu();

  host_->DisableCommands();
  BuildTabs();
  RestoreCurrentTab();
}

// The globals are cleared only if they still name this window; after Finish they are already
// cleared.
PreferencesWindow::~PreferencesWindow() {
  if (g_window == this) {
    g_window = nullptr;
    g_open = false;
  }
}

void PreferencesWindow::BuildMenu() {
  auto* bar = new QMenuBar(this);
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  connect(file->addAction(QStringLiteral("&Quit Orbiscape")), &QAction::triggered, this, &PreferencesWindow::QuitFromMenu);
  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  connect(help->addAction(QStringLiteral("Orbiscape &Help...")), &QAction::triggered, this, [this] { host_->ShowHelp(); });
  help->addSeparator();
  connect(help->addAction(QStringLiteral("Technical Support...")), &QAction::triggered, this,
          &PreferencesWindow::OpenSupportPage);
  connect(help->addAction(QString::fromUtf8(kWebSiteText)), &QAction::triggered, this,
          [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kSupportWeb))); });
  help->addSeparator();
  connect(help->addAction(QStringLiteral("&About...")), &QAction::triggered, this, [this] { host_->ShowAbout(this); });
  layout()->setMenuBar(bar);
}

// The callbacks hold the General page through a QPointer, so they return false instead of touching
// a destroyed page. The page is created without a parent; addTab or insertTab reparents it.
DisplayPage* PreferencesWindow::MakeDisplayPage(std::uint32_t settings_number) {
  DisplayPageContext context;
  context.prefs = prefs_;
  context.restart = [host = host_] { host->RestartRendering(); };
  QPointer<GeneralPage> general(general_);
  context.clouds_enabled = [general] { return general && general->CloudsChecked(); };
  context.enlarged = [general] { return general && general->EnlargeChecked(); };
  return new DisplayPage(std::move(context), static_cast<int>(settings_number));
}

// General, Locations, the Display pages of a fresh snapshot of the monitors (one when the
// picture is enlarged over them all), Miscellaneous. Without a snapshot there are no Display
// pages.
void PreferencesWindow::BuildTabs() {
  Ref<IMonitorEnumerator> monitors;
  std::uint32_t count = 0;
  // If enumeration fails, the count becomes 0, so the Display loop below never runs and never
  // dereferences the empty enumerator.
  if (host_->CreateMonitorEnumerator(monitors.Put()) != S_OK || monitors->GetCount(&count) != S_OK) {
    monitors.Reset();
    count = 0;
  }
  general_ = new GeneralPage(host_, count);
  tabs_->addTab(general_, TabText(7700));

  Ref<IAtlasDataProvider> atlas;
  AtlasLocation where;
  // The provider stays empty when the host gives no atlas location, and is released when creation
  // fails; the Locations page then gets null.
  if (host_->GetAtlasLocation(&where) && CreateAtlasDataProvider(nullptr, where, atlas.Put()) != S_OK) atlas.Reset();
  tabs_->addTab(new LocationsPage(prefs_, atlas.get()), TabText(7701));

  const bool enlarged = general_->EnlargeChecked();
  // When enlarged, at most one Display page is made: 3 monitors give 1, and 0 monitors give 0.
  const std::uint32_t pages = enlarged ? std::min<std::uint32_t>(count, 1) : count;
  IMonitorNumberTable* table = host_->GetMonitorNumberTable();
  for (std::uint32_t i = 1; i <= pages; ++i) {
    std::uint32_t number = 0;
    char name[kDeviceNameLength] = {};
    // A monitor that cannot be read gets no tab, so tabs and monitor indexes may not line up.
    if (monitors->GetMonitor(i, &number, name, sizeof name) != S_OK) continue;
    // The host's number table is used when one exists; otherwise the settings number is derived
    // from the device name.
    const std::uint32_t settings = table ? table->GetDisplayNumber(name) : SettingsNumberOf(name);
    tabs_->addTab(MakeDisplayPage(settings), DisplayTabLabel(enlarged, number));
  }

  misc_ = new MiscPage(host_);
  tabs_->addTab(misc_, TabText(7703));

  // Connected only after every page exists, since both handlers walk the tabs and use misc_.
  connect(general_, &GeneralPage::enlargeClicked, this, &PreferencesWindow::OnEnlargeClicked);
  connect(general_, &GeneralPage::cloudsToggled, this, &PreferencesWindow::OnCloudsToggled);
}

void PreferencesWindow::RestoreCurrentTab() {
  int index = prefs_->GetCurrentTab();
  // A saved index beyond the current tabs, for example 5 after a monitor was removed, falls back
  // to the first tab and stores 0.
  if (index < 0 || index >= tabs_->count()) {
    index = 0;
    prefs_->Lock();
    prefs_->SetCurrentTab(0);
    prefs_->Unlock();
  }
  tabs_->setCurrentIndex(index);
}

// Enlarging deletes every Display page after the first until Miscellaneous sits right after it,
// and relabels that first page; removeTab does not delete, hence the explicit delete. Un-enlarging
// keeps the first page and inserts new pages after it. For example, 3 readable monitors relabel
// tab 2, insert pages at 3 and 4, and push Miscellaneous to 5.
void PreferencesWindow::RebuildDisplayTabs(bool enlarged) {
  auto* first = qobject_cast<DisplayPage*>(tabs_->widget(kFirstDisplayTab));
  if (enlarged) {
    while (tabs_->indexOf(misc_) > kFirstDisplayTab + 1) {
      QWidget* page = tabs_->widget(kFirstDisplayTab + 1);
      tabs_->removeTab(kFirstDisplayTab + 1);
      delete page;
    }
    if (first != nullptr) tabs_->setTabText(kFirstDisplayTab, DisplayTabLabel(true, 0));
    return;
  }
  Ref<IMonitorEnumerator> monitors;
  std::uint32_t count = 0;
  // A failed enumeration leaves the tabs as they are.
  if (host_->CreateMonitorEnumerator(monitors.Put()) != S_OK || monitors->GetCount(&count) != S_OK) return;
  IMonitorNumberTable* table = host_->GetMonitorNumberTable();
  int index = kFirstDisplayTab;
  for (std::uint32_t i = 1; i <= count; ++i, ++index) {
    std::uint32_t number = 0;
    char name[kDeviceNameLength] = {};
    if (monitors->GetMonitor(i, &number, name, sizeof name) != S_OK) {
      // Undoing the loop's increment keeps the next page at the same position.
      --index;
      continue;
    }
    if (i == 1 && first != nullptr) {
      // The page stays bound to the settings number it was made with.
      tabs_->setTabText(index, DisplayTabLabel(false, number));
      continue;
    }
    const std::uint32_t settings = table ? table->GetDisplayNumber(name) : SettingsNumberOf(name);
    tabs_->insertTab(index, MakeDisplayPage(settings), DisplayTabLabel(false, number));
  }
}

// The tabs are rebuilt before General stores the new choice, and the first Display page reloads
// only after that.
void PreferencesWindow::OnEnlargeClicked(bool enlarged) {
  RebuildDisplayTabs(enlarged);
  general_->Apply();
  if (auto* page = qobject_cast<DisplayPage*>(tabs_->widget(kFirstDisplayTab))) page->Reload(true);
  general_->update();
}

// Every Display page recomputes its enabled state; other pages are skipped by the cast.
void PreferencesWindow::OnCloudsToggled() {
  for (int i = 0; i < tabs_->count(); ++i)
    if (auto* page = qobject_cast<DisplayPage*>(tabs_->widget(i))) page->UpdateRules();
}

void PreferencesWindow::RefreshDisplayPages() {
  // A failed enumeration counts as 0 monitors, so no page reloads.
  const std::uint32_t count = [this] {
    Ref<IMonitorEnumerator> monitors;
    std::uint32_t n = 0;
    if (host_->CreateMonitorEnumerator(monitors.Put()) != S_OK || monitors->GetCount(&n) != S_OK) return 0u;
    return n;
  }();
  // Only Display pages reload: when enlarged, index 2 reloads while Miscellaneous at 3 and
  // past-the-end indexes fail the cast.
  for (std::uint32_t i = 0; i < count; ++i)
    if (auto* page = qobject_cast<DisplayPage*>(tabs_->widget(kFirstDisplayTab + static_cast<int>(i))))
      page->Reload(false);
}

// Stores the current tab, applies each page by its type, saves the general settings, and then
// closes with the Closed result. After Finish has run, nothing more is stored.
void PreferencesWindow::reject() {
  if (finished_) return;
  host_->ClearFirstRun();
  prefs_->Lock();
  prefs_->SetCurrentTab(static_cast<std::int16_t>(tabs_->currentIndex()));
  prefs_->Unlock();
  for (int i = 0; i < tabs_->count(); ++i) {
    QWidget* page = tabs_->widget(i);
    if (auto* display = qobject_cast<DisplayPage*>(page))
      display->Apply();
    else if (auto* locations = qobject_cast<LocationsPage*>(page))
      locations->Apply();
    else if (page == general_)
      general_->Apply();
    else if (page == misc_)
      misc_->Apply();
  }
  SaveGeneralSettings();
  Finish(kPreferencesClosed);
}

// Stores nothing from the pages.
void PreferencesWindow::Cancel() { Finish(kPreferencesCancelled); }

void PreferencesWindow::QuitFromMenu() {
  // Undoes what the window already stored in memory (the enlarge and desktop boxes).
  LoadGeneralSettings();
  Finish(kPreferencesQuit);
}

void PreferencesWindow::OpenSupportPage() {
  // The version is appended as a query parameter to the address text.
  const QString address = QString::fromUtf8(Text(5100)) + QStringLiteral("&vers=") + QString::fromStdString(FileVersionText());
  QDesktopServices::openUrl(QUrl(address));
}

// Runs only once. done() ends the dialog's modal state and hides it; deleteLater frees the window
// after control returns to the event loop. Cancel makes the host neither restart rendering nor
// quit.
void PreferencesWindow::Finish(int result) {
  if (finished_) return;
  finished_ = true;
  done(result);
  // The window is gone for everyone before the program acts on how it ended.
  g_window = nullptr;
  g_open = false;
  host_->EnableCommands();
  if (result == kPreferencesClosed) {
    host_->ShowIcon(prefs_->GetShowTrayIcon());
    host_->RestartRendering();
  } else if (result == kPreferencesQuit) {
    host_->Quit();
  }
  deleteLater();
}

HRESULT OpenPreferencesWindow(IPreferencesHost* host) {
  // A null host fails at once; an existing window is only brought to the front.
  if (host == nullptr) return kErrParam;
  if (PreferencesWindow* window = g_window) {
    window->show();
    window->raise();
    window->activateWindow();
    return S_OK;
  }
  // The monitor number table is rebuilt before the tabs read settings numbers from it.
  if (IMonitorNumberTable* table = host->GetMonitorNumberTable()) table->Rebuild();
  PreferencesWindow* window = new (std::nothrow) PreferencesWindow(host);
  // Only a failed allocation is reported here.
  if (window == nullptr) return kErrNoMemory;
  g_window = window;
  g_open = true;
  // The window is sized to its contents first, so the frame being centred on the primary screen
  // has its final size.
  window->adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  // Shown without exec, so the call returns while the window stays open.
  window->show();
  window->raise();
  window->activateWindow();
  return S_OK;
}

bool IsPreferencesWindowOpen() { return g_open; }

void ClosePreferencesWindow() {
  if (PreferencesWindow* window = g_window) window->Cancel();
}

void RefreshDisplayPages() {
  if (PreferencesWindow* window = g_window) window->RefreshDisplayPages();
}

}  // namespace orbiscape
