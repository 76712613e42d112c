// The running program's face to other processes of the session: the single-instance claim
// and the application object on the session bus (name com.quillfern.orbiscape, object
// /com/quillfern/orbiscape, interface com.quillfern.orbiscape.Application: method Command(u),
// properties Status, Icon, PictureInstalled, WallpaperPath, Running, signal
// PictureInstalled(s)). Without a session bus a lock file and a Unix socket in
// $XDG_RUNTIME_DIR take the bus name's place (commands only).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "system/bus_loop.h"
#include "toolbox/result.h"

namespace orbiscape {

inline constexpr char kBusName[] = "com.quillfern.orbiscape";
inline constexpr char kObjectPath[] = "/com/quillfern/orbiscape";
inline constexpr char kAppInterface[] = "com.quillfern.orbiscape.Application";
// The D-Bus errors of a command that is not carried out.
inline constexpr char kErrorDisabled[] = "com.quillfern.orbiscape.Error.Disabled";
inline constexpr char kErrorUnknownCommand[] = "com.quillfern.orbiscape.Error.UnknownCommand";

enum class InstanceClaim {
  kFirst,    // this process is now the session's instance
  kRunning,  // another process is
  kFailed,   // neither could be decided (no bus and no runtime folder)
};

enum class CommandAnswer { kDone, kRefused, kUnknown };

enum class SendResult {
  kSent,        // the running instance took the command
  kNotReady,    // an instance runs but has not published its object yet
  kRefused,     // it answered that the command is not enabled now (or not known)
  kNoInstance,  // none runs
  kFailed,      // no way to reach the session
};

class ILocalServer {
 public:
  virtual ~ILocalServer() = default;
  // "session bus" or "runtime folder": how this server reaches the session.
  virtual const char* Kind() const = 0;
  // Takes the session's instance when nobody holds it.
  virtual InstanceClaim Claim() = 0;
  // Asks the instance that holds the claim to carry out `command` (a menu command number).
  virtual SendResult Send(std::uint32_t command, std::string* error) = 0;
  // Whether an instance holds the claim now (for a client waiting for one to end).
  virtual bool InstanceRuns() = 0;
  // Exports the application object; `handler` runs on the server's own thread, answers at
  // once and must not block. S_OK or a failure (E_FAIL).
  virtual HRESULT Publish(std::function<CommandAnswer(std::uint32_t)> handler) = 0;
  // Withdraws the object; commands are no longer taken (the claim stays).
  virtual void Unpublish() = 0;
  // Withdraws the object and gives the claim up.
  virtual void Withdraw() = 0;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetIcon(std::int32_t icon) = 0;
  virtual void SetRunning(bool running) = 0;
  // A picture is installed: PictureInstalled becomes true, WallpaperPath `path`, and the
  // signal PictureInstalled(path) goes out.
  virtual void PictureInstalled(const std::string& path) = 0;
  // `handler` runs on the server's thread when the session bus goes away (the session ends).
  virtual void OnSessionEnd(std::function<void()> handler) = 0;
};

// Whether the session announces a bus ($DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus):
// no bus is ever started on the program's behalf.
bool SessionBusAnnounced();

// A server on the session bus when one answers, else the runtime-folder form; null when
// neither is available. Its bus work runs on `loop`, which outlives it.
std::unique_ptr<ILocalServer> CreateLocalServer(BusLoop* loop);
// The runtime-folder form alone, in `folder` ($XDG_RUNTIME_DIR when empty).
std::unique_ptr<ILocalServer> CreateRuntimeFolderServer(const std::string& folder = {});

}  // namespace orbiscape
