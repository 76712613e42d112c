/*
 * Runs a hook repeatedly on its own thread, which owns a message queue. The first run starts right
 * away; later runs come from a timer keyed by the loop's address or from run_now messages, and
 * other messages go to the message hook. Start returns only once the thread has published its id.
 * Stop sets quit_, posts the quit message and joins. On exit, every run request still pending is
 * passed to the dropped hook.
 */
#include "toolbox/worker.h"

namespace orbiscape {

WorkerLoop::WorkerLoop(const WorkerSchedule& schedule, const WorkerMessages& messages, WorkerHooks hooks)
    : schedule_(schedule), messages_(messages), hooks_(std::move(hooks)), interval_ms_(schedule.interval_ms) {}

WorkerLoop::~WorkerLoop() { Stop(); }

HRESULT WorkerLoop::Start() {
  // thread_id_ is never set back to 0, so a loop that has run once cannot be started again.
  if (thread_.joinable() || thread_id_.load() != 0 || !hooks_.run) return E_FAIL;
  try {
    thread_ = std::thread([this] { Main(); });
  } catch (...) {
    return E_FAIL;
  }
  // Main stores thread_id_ before setting started_, so posting works as soon as Start returns.
  started_.Wait();
  return S_OK;
}

bool WorkerLoop::Stop() {
  const ThreadId thread = thread_id_.load();
  if (thread == 0) return false;
  quit_.store(true);
  PostThreadMessage(thread, messages_.quit, 0, 0);  // fails only when the thread has ended
  // A thread cannot join itself. The loop ends once the calling hook returns and sees quit_.
  if (GetCurrentThreadId() == thread) return true;  // a hook stopping its own worker
  // The mutex lets two concurrent Stops each wait here without both joining.
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
  return true;
}

bool WorkerLoop::RunNow(std::uintptr_t wparam, std::intptr_t lparam) {
  return PostUnlessEnding(messages_.run_now, wparam, lparam);
}

bool WorkerLoop::Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  return PostUnlessEnding(message, wparam, lparam);
}

bool WorkerLoop::PostUnlessEnding(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  const ThreadId thread = thread_id_.load();
  std::lock_guard lock(post_mutex_);
  // Main sets ending_ under this same mutex, so no post can slip in after the final drain begins.
  if (thread == 0 || ending_ || quit_.load()) return false;
  return PostThreadMessage(thread, message, wparam, lparam);
}

void WorkerLoop::SetInterval(std::uint32_t ms) { interval_ms_.store(ms); }

std::uint32_t WorkerLoop::GetInterval() const { return interval_ms_.load(); }

ThreadId WorkerLoop::thread_id() const { return thread_id_.load(); }

bool WorkerLoop::QuitRequested() const {
  if (quit_.load()) return true;
  if (GetCurrentThreadId() != thread_id_.load()) return false;
  Message m;
  // The peek leaves the quit message queued for the GetMessage that ends the loop.
  return PeekMessage(&m, messages_.quit, messages_.quit, PeekMode::kNoRemove);
}

void WorkerLoop::Reschedule(std::uint32_t delay_ms) {
  // The loop's address is its timer id: unique, and apart from any timer a hook sets.
  SetTimer(reinterpret_cast<std::uintptr_t>(this), delay_ms);
  if (hooks_.scheduled) hooks_.scheduled(delay_ms);
}

std::uint32_t WorkerLoop::NextDelay(HRESULT result) {
  // Only exact S_OK resets the count; S_FALSE counts as a failure.
  if (result == S_OK) {
    failures_ = 0;
    return interval_ms_.load();
  }
  // With retry_limit 2, failures 1 and 2 wait retry_ms, and the third waits rest_ms and starts the
  // count over.
  if (++failures_ > schedule_.retry_limit) {
    failures_ = 0;
    return schedule_.rest_ms;
  }
  return schedule_.retry_ms;
}

void WorkerLoop::Main() {
  const std::uintptr_t timer = reinterpret_cast<std::uintptr_t>(this);
  EnsureMessageQueue();
  thread_id_.store(GetCurrentThreadId());
  started_.Set();
  bool run = true;
  bool requested = false;  // the run to come was asked for by `request`
  Message request;
  for (;;) {
    if (run) {
      // Killing the timer first keeps a timer that falls due mid-run from causing an extra run.
      KillTimer(timer);
      const HRESULT result = hooks_.run(requested ? &request : nullptr);
      run = requested = false;
      // A quit noticed during the run skips both the finished hook and rescheduling.
      if (QuitRequested()) break;
      if (hooks_.finished) hooks_.finished(result);
      const std::uint32_t delay = NextDelay(result);
      // Without `timed`, only run_now messages cause further runs.
      if (schedule_.timed) Reschedule(delay);
    }
    Message m;
    if (!GetMessage(&m, 0, 0) || m.message == messages_.quit) break;
    if (m.message == messages_.run_now) {
      run = requested = true;
      request = m;
    } else if (m.message == WM_TIMER && m.wparam == timer) {
      run = true;
    } else if (hooks_.message) {
      hooks_.message(m);
    }
    // A hook may call Stop on its own worker; this check ends the loop right after that hook
    // returns.
    if (quit_.load()) break;
  }
  quit_.store(true);
  KillTimer(timer);
  {
    std::lock_guard lock(post_mutex_);
    ending_ = true;
  }
  // Requests taken but not served, and those still queued, get their answer.
  if (requested && hooks_.dropped) hooks_.dropped(request);
  Message m;
  // Other messages left in the queue are dropped without a hook.
  while (PeekMessage(&m, messages_.run_now, messages_.run_now, PeekMode::kRemove))
    if (m.message == messages_.run_now && hooks_.dropped) hooks_.dropped(m);
}

}  // namespace orbiscape
