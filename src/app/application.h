// COrbiscape, the one application object of the process: it owns every long-lived
// component and hands each out, holds the application's own state (first run, silent start,
// the user's wallpaper recorded at start, the running flag), runs the main loop and answers
// the events that tie the components together. Its user interface (alerts, the cache window,
// the preferences window, the event loop) is an IAppShell, so the object runs without Qt too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clouds/cloud_manager.h"
#include "clouds/xml_preferences.h"
#include "displays/monitor_number_table.h"
#include "maps/map_manager.h"
#include "app/tray_dispatcher.h"
#include "output/rendering_task.h"
#include "prefs/preferences.h"
#include "system/class_table.h"
#include "system/local_server.h"
#include "system/session_events.h"
#include "toolbox/random.h"
#include "toolbox/sync.h"
#include "toolbox/unknown.h"

namespace log4cpp {
class Category;
}

namespace orbiscape {

// Where a start-up step is: the start-up body, or the application object's initialisation.
inline constexpr std::uint32_t kStartupBodyTag = 0x77696E4D;
inline constexpr std::uint32_t kAppInitTag = 1;

// A start-up step's outcome: 0 success, -128 ended by request, anything else a failure.
struct StartupResult {
  HRESULT code = 0;
  std::uint32_t tag = 0;
  std::int32_t line = 0;
};

// Alert kinds of the standard alert.
enum class AlertKind { kStop = 0, kInformation = 1, kWarning = 2, kNote = 3, kQuestion = 4 };

// The application's user interface, as the object uses it.
class IAppShell {
 public:
  // A modal standard alert with one OK button.
  virtual void ShowAlert(AlertKind kind, const std::string& cause, const std::string& explanation) = 0;
  // The "Preparing Map Cache:" window over `maps` (registered with `manager`, then every cache
  // built); waits until it closes and answers its result (-128 after Cancel).
  virtual HRESULT PrepareMapCaches(IMapManager* manager, const std::vector<Ref<IOrbiscapeMap>>& maps, bool silent) = 0;
  // Runs the event loop until ExitLoop; answers its code.
  virtual HRESULT RunLoop() = 0;
  // Ends RunLoop with `code`; from any thread.
  virtual void ExitLoop(HRESULT code) = 0;
  // Runs `work` on the user interface's thread; from any thread, never waits.
  virtual void Post(std::function<void()> work) = 0;
  virtual void OpenPreferences() = 0;
  virtual void ClosePreferences() = 0;
  // From any thread.
  virtual bool IsPreferencesOpen() = 0;
  virtual void RefreshPreferencesPreview() = 0;
  // Opens a document with the desktop's program for it: S_OK or a failure.
  virtual HRESULT OpenDocument(const std::string& path) = 0;
  // Shows the About box; `closed` runs on the user interface's thread when it has closed.
  virtual void ShowAbout(std::function<void()> closed) = 0;

 protected:
  ~IAppShell() = default;
};

// What the process gives its application object (set before the object is created).
struct AppEnvironment {
  IAppShell* shell = nullptr;
  ILocalServer* server = nullptr;  // may be null
  BusLoop* bus = nullptr;          // may be null: no session events
  ISysTrayView* tray_view = nullptr;  // may be null: no tray icon
  std::string program_path;        // the program file
  RenderingTaskOptions task_options;
  // Test hook for the step "the image codecs are usable"; null: the real check.
  std::function<HRESULT()> check_codecs;
};

class IOrbiscape : public IUnknown {
 public:
  static constexpr GUID kIid{0x0D89E92C, 0xBC53, 0x4F0A, {0x93, 0x7C, 0x40, 0xB1, 0x47, 0x4A, 0xEE, 0x3B}};
  static constexpr GUID kIid2{0x070341DC, 0x0494, 0x4F24, {0x80, 0xD5, 0x9B, 0x2F, 0x9E, 0xDF, 0x08, 0x35}};

  virtual HRESULT Run() = 0;
  virtual void Quit(HRESULT code) = 0;
  virtual std::string GetPreferencesDomain() = 0;
  // The program file, for finding its data.
  virtual std::string GetInstance() = 0;
  virtual Event* GetDoneEvent() = 0;
  virtual bool SetCloseDoneEvent(bool flag) = 0;
  virtual bool GetCloseDoneEvent() = 0;
  virtual bool SetSilentStart(bool flag) = 0;
  virtual bool IsSilentStart() = 0;
  virtual bool SetFirstRun(bool flag) = 0;
  virtual bool IsFirstRun() = 0;
  // At most 259 characters of `path` (null: empty) and the placement, under the lock.
  virtual void SetUserWallpaper(const char* path, std::int32_t placement) = 0;
  // At most capacity - 1 characters, always terminated; `placement` may be null.
  virtual void GetUserWallpaper(char* buffer, std::size_t capacity, std::int32_t* placement) = 0;
  virtual HRESULT RestoreUserWallpaper() = 0;
  virtual HRESULT KeepLastPicture() = 0;
  virtual StartupResult Init(StartupResult* out, const std::string& command_line, log4cpp::Category* log) = 0;
  virtual void PutDesktopBack() = 0;
  virtual HRESULT ShowHelp() = 0;
  virtual void GetCloudManager(ICloudManager** out) = 0;
  // The one accessor that also serves the rendering task: E_INVALIDARG for a null pointer.
  virtual HRESULT GetMapManager(IMapManager** out) = 0;
  virtual void GetRenderingTask(IOrbiscapeRenderingTask** out) = 0;
  // The tray dispatcher, without an added reference (null before Init); it lives as long as
  // the object.
  virtual ISysTrayDispatcher* GetTrayDispatcher() = 0;
  virtual void GetXMLPreferences(IXMLPreferences** out) = 0;
  virtual void GetPreferences(IMainPrefs** out) = 0;
  virtual void GetRandomNumberGenerator(IRandomNumberGenerator** out) = 0;  // no reference added
  virtual void GetMonitorNumberTable(IMonitorNumberTable** out) = 0;
  virtual log4cpp::Category* GetLog() = 0;
  virtual bool IsRunning() = 0;

  // The tray's commands (on the user interface's thread).
  virtual void Command(std::uint32_t command) = 0;
  // A command from another process: carried out later on the user interface's thread when
  // it is enabled now (kDone), else refused. From any thread.
  virtual CommandAnswer RequestCommand(std::uint32_t command) = 0;
  // The logon event receiver.
  virtual void OnLogonEvent(std::uint32_t event) = 0;
  // The cloud manager's handlers.
  virtual void OnCloudProgress(std::int32_t percent) = 0;
  virtual void OnCloudCompleted(HRESULT status) = 0;
};

// Sets what the next creation of the application object gets; the object is process-wide.
void SetAppEnvironment(const AppEnvironment& environment);
// The class table's creation function of the application class: the first call makes the
// object, every later one hands out the same object.
HRESULT CreateOrbiscapeInstance(IUnknown* outer, IUnknown** out);

// The class ids of the program's classes, and their table.
inline constexpr GUID kClsidDeviceRenderer{0x6142A7D5, 0xD50D, 0x4D29, {0xA7, 0x9C, 0xF5, 0x4E, 0x26, 0x95, 0x3C, 0x0D}};
inline constexpr GUID kClsidLogonSubscriber{0x0C64227B, 0xFA44, 0x4574, {0xA3, 0x2D, 0xDD, 0xFE, 0x5F, 0x47, 0x70, 0x0A}};
inline constexpr GUID kClsidApplication{0x203B5684, 0x6CF2, 0x4D03, {0xB3, 0xD3, 0xE8, 0x87, 0xBC, 0xBD, 0x0D, 0x69}};
std::vector<ClassEntry> MakeClassTable();

// The cloud progress handler's icon for `percent` while `current` shows: 0 when the current
// icon is a rendering stage (140-142) and stays, else 143 + 7p/100 with 100 counted as 0.
std::int32_t CloudProgressIcon(std::int32_t percent, std::int32_t current);

}  // namespace orbiscape
