// A worker thread with a schedule of its own: it runs a piece of work once when it starts,
// then again when its timer comes due (an interval after a good run, a short delay after a
// failed one, a longer rest after too many failures in a row) or at once when asked.
// Quitting is a flag of its own, set by Stop or by the quit message, and never a result of
// the work: whatever a run answers is only good (S_OK) or a failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "toolbox/messages.h"
#include "toolbox/result.h"
#include "toolbox/sync.h"

namespace orbiscape {

struct WorkerSchedule {
  std::uint32_t interval_ms = 0;  // after a good run (see SetInterval)
  std::uint32_t retry_ms = 0;     // after a failed run, while the failures in a row
  std::uint32_t retry_limit = 0;  //   are at most this many; the next failure
  std::uint32_t rest_ms = 0;      //   waits this long instead, and the count starts again
  bool timed = true;              // false: runs only when it starts and when asked
};

// The thread messages a worker answers itself, numbered by its owner (from WM_USER).
struct WorkerMessages {
  std::uint32_t quit = WM_USER;          // ends the worker; Stop posts it
  std::uint32_t run_now = WM_USER + 1;   // a run at once; the message is handed to the run
};

struct WorkerHooks {
  // One run of the work, on the worker thread. `request` is the run-now message that asked
  // for it, or nullptr (the first run, the timer). Answers S_OK or the failure.
  std::function<HRESULT(const Message* request)> run;
  // After each run that quitting did not cut short, with its result, before the next run is
  // scheduled.
  std::function<void(HRESULT result)> finished;
  // Each delay the timer is set to, after a run or by Reschedule.
  std::function<void(std::uint32_t delay_ms)> scheduled;
  // The worker's other messages.
  std::function<void(const Message& message)> message;
  // A run-now request left unserved because the worker ends.
  std::function<void(const Message& request)> dropped;
};

class WorkerLoop {
 public:
  WorkerLoop(const WorkerSchedule& schedule, const WorkerMessages& messages, WorkerHooks hooks);
  ~WorkerLoop();  // Stop
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  // Starts the thread and waits until it can take messages; it then makes its first run.
  // E_FAIL when the thread cannot be made or was started before.
  HRESULT Start();
  // Ends the worker: sets the quit flag, posts the quit message, waits for the thread.
  // Every call waits for the end; false when no worker was ever started.
  bool Stop();
  // Asks for a run at once, handing (wparam, lparam) to it. False once the worker is ending
  // or without one: a request that is taken is either served or handed to `dropped`.
  bool RunNow(std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
  // Posts one of the owner's messages to the worker (for the `message` hook). False once the
  // worker is ending or without one.
  bool Post(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
  // The delay after a good run from now on; the current timer is left as it is.
  void SetInterval(std::uint32_t ms);
  std::uint32_t GetInterval() const;
  // The worker's thread id; 0 before Start.
  ThreadId thread_id() const;

  // On the worker thread: whether the worker is to end, by Stop or by a quit message
  // waiting in its queue. A run looks at it between its steps and ends early.
  bool QuitRequested() const;
  // On the worker thread: sets the timer to `delay_ms` from now.
  void Reschedule(std::uint32_t delay_ms);

 private:
  void Main();
  // The delay after a run with `result`; counts the failures in a row.
  std::uint32_t NextDelay(HRESULT result);
  bool PostUnlessEnding(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

  const WorkerSchedule schedule_;
  const WorkerMessages messages_;
  const WorkerHooks hooks_;
  std::atomic<std::uint32_t> interval_ms_;
  std::atomic<bool> quit_{false};
  std::atomic<ThreadId> thread_id_{0};
  Event started_{true, false};
  // Guards `ending_` against posts, so that every message taken reaches the thread's queue
  // before it looks for unserved requests the last time.
  std::mutex post_mutex_;
  bool ending_ = false;
  std::mutex join_mutex_;
  std::thread thread_;
  std::uint32_t failures_ = 0;  // the worker thread's own
};

}  // namespace orbiscape
