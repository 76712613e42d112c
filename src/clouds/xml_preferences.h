// The mirror document: a small XML property list naming the cloud-image mirrors. Kept in
// memory, read at start from the copy saved by the previous run (or the copy shipped with
// the program), refreshed from its address once a day on a worker thread and saved in the
// data folder after each good download.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/connection_test.h"
#include "prefs/plist.h"
#include "prefs/settings.h"
#include "toolbox/callback.h"
#include "toolbox/messages.h"
#include "toolbox/unknown.h"

namespace log4cpp {
class Category;
}

namespace orbiscape {

// The environment variable and the preference key ("GeneralPrefs") that give the document
// address. Empty by default: no refresh, the local copy is used as it is.
inline constexpr char kMirrorsUrlVariable[] = "ORBISCAPE_MIRRORS_URL";
inline constexpr char kMirrorsUrlKey[] = "CloudServersURL";

// The document address (string 5004): $ORBISCAPE_MIRRORS_URL when set, else the preference
// file's "CloudServersURL" of "GeneralPrefs" (when the property-list library is started),
// else "".
std::string MirrorDocumentUrl();

// Messages of the worker.
inline constexpr std::uint32_t kMirrorMsgQuit = WM_USER;        // also the reply message
inline constexpr std::uint32_t kMirrorMsgUpdate = WM_USER + 1;  // wparam reply wanted, lparam thread

struct MirrorListSchedule {
  std::uint32_t success_ms = 86'400'000;  // a day after a good refresh
  std::uint32_t retry_ms = 10'000;        // after a failure ...
  std::uint32_t retry_limit = 10;         // ... this many in a row, then
  std::uint32_t rest_ms = 300'000;        // a five-minute rest
};

struct MirrorListOptions {
  std::string document_url;   // "" (no refresh) unless set; see MirrorDocumentUrl()
  std::string data_folder;    // "": GetDataFolder(); the local copy goes here
  std::string shipped_copy;   // read at start when there is no usable local copy ("": none)
  std::string given_copy;     // when set, the only copy read at start (a file the user named)
  std::function<ProxySettings()> proxy;  // the stored proxy settings (none: no proxy)
  log4cpp::Category* log = nullptr;      // none: the category "main"
  MirrorListSchedule schedule;
  // Told every delay the worker schedules after an attempt (diagnostics, tests).
  std::function<void(std::uint32_t delay_ms)> on_schedule;
};

class IXMLPreferences : public IUnknown {
 public:
  static constexpr GUID kIid{0x01F41F3C, 0xEB6D, 0x454A, {0x9A, 0xDC, 0x84, 0x58, 0xB2, 0xA6, 0xDE, 0x69}};

  // Asks the worker to fetch the document now. With `reply_wanted` the calling thread gets
  // WM_USER with the result (0, the transfer or parse error, -900 without an address, or
  // -128 when the worker quits first) in wparam. -3155 when there is no worker.
  virtual HRESULT RequestUpdate(bool reply_wanted) = 0;
  // The current document with a reference added, or nullptr.
  virtual CFDictionaryRef CopyDocument() = 0;
  virtual ThreadId GetWorkerThreadId() = 0;
  // Invoked (argument 0) after each successful refresh; holds a reference.
  virtual void SetUpdateCallback(ICallback* callback) = 0;
};

inline constexpr HRESULT kErrNoWorker = -3155;

// E_FAIL when the worker cannot be started or there is no data folder; E_OUTOFMEMORY when
// the parser cannot be made.
HRESULT CreateXMLPreferences(const MirrorListOptions& options, IXMLPreferences** out);

}  // namespace orbiscape
