// A thread of its own that runs a GLib main context, so that D-Bus calls, exported objects and
// signal subscriptions made through it are served there, whatever the rest of the program's
// threads do. Handlers that run on it must not block on the user interface.
#pragma once

#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;
typedef struct _GDBusConnection GDBusConnection;

namespace orbiscape {

class BusLoop {
 public:
  BusLoop();
  ~BusLoop();  // stops the thread
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // Runs `work` on the loop's thread, with its context as the thread default, and waits for
  // it. Called on the loop's own thread it runs at once.
  void Run(const std::function<void()>& work);
  GMainContext* context() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A connection of this program's own to the session bus (or with `system`, the system bus),
// which does not end the process when the bus goes away; null when the bus cannot be reached.
// The caller unrefs it.
GDBusConnection* OpenPrivateBus(bool system);

}  // namespace orbiscape
