// Session events: the display lock and the screen saver, turned into the logon event values
// the application pauses and resumes the rendering task on. The display lock comes from
// logind on the system bus (the session's LockedHint property and its Lock/Unlock signals);
// the screen saver from ActiveChanged of org.freedesktop.ScreenSaver, org.gnome.ScreenSaver,
// org.cinnamon.ScreenSaver and org.mate.ScreenSaver on the session bus.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "system/bus_loop.h"
#include "toolbox/result.h"
#include "toolbox/unknown.h"

namespace orbiscape {

inline constexpr std::uint32_t kLogonEventLogon = 1;
inline constexpr std::uint32_t kLogonEventLogoff = 2;
inline constexpr std::uint32_t kLogonEventStartShell = 4;
inline constexpr std::uint32_t kLogonEventDisplayLock = 8;
inline constexpr std::uint32_t kLogonEventDisplayUnlock = 16;
inline constexpr std::uint32_t kLogonEventScreenSaverStart = 32;
inline constexpr std::uint32_t kLogonEventScreenSaverStop = 64;
// Display lock and unlock, screen saver start and stop: what the application subscribes to.
inline constexpr std::uint32_t kLogonEventMask = 120;

// Called with an event value that is in the subscription's mask.
using LogonReceiver = std::function<void(std::uint32_t event)>;

// The sources' states. Each source reports its state whenever it is told it; only a change
// becomes an event, so a repeated "locked" changes nothing and every pause event of a source
// is followed by its resume event.
class SessionEventSources {
 public:
  enum Source { kLogind, kFreedesktopSaver, kGnomeSaver, kCinnamonSaver, kMateSaver, kSourceCount };

  SessionEventSources(std::uint32_t mask, LogonReceiver receiver) : mask_(mask), receiver_(std::move(receiver)) {}
  // `on`: locked (logind) or active (a screen saver).
  void Report(Source source, bool on);

 private:
  const std::uint32_t mask_;
  const LogonReceiver receiver_;
  std::mutex mutex_;
  std::array<bool, kSourceCount> on_{};
};

// The subscriber object: passes an event on to its receiver when the event is in its mask.
class ISensLogonSpy : public IUnknown {
 public:
  static constexpr GUID kIid{0x207D1E05, 0xFFDC, 0x45FA, {0x82, 0x19, 0x2B, 0x7E, 0x4B, 0x4D, 0x24, 0x45}};
  virtual void SetReceiver(std::uint32_t mask, LogonReceiver receiver) = 0;
  virtual void Deliver(std::uint32_t event) = 0;
};
// The class table's creation function: a subscriber with no receiver and an empty mask.
HRESULT CreateSensLogonSpy(IUnknown* outer, IUnknown** out);

class LogonSubscription {
 public:
  virtual ~LogonSubscription() = default;  // ends the subscription; no event is delivered after it
};

// Subscribes on `loop` (which outlives the subscription); events reach `receiver` on the
// loop's thread. A bus that cannot be reached leaves its sources out; E_FAIL when neither
// bus answers.
HRESULT SubscribeLogonEvents(BusLoop* loop, std::uint32_t mask, LogonReceiver receiver,
                             std::unique_ptr<LogonSubscription>* out);

}  // namespace orbiscape
