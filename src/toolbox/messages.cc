/*
 * Keeps one message queue per thread, made on the thread's first call and listed in a process-wide
 * registry under the thread's id, so other threads can post to it by id. Timers live inside the
 * queue as due times, not as queued messages: a taking call turns the most overdue one into a
 * WM_TIMER at that moment. Every Queue member runs under the queue's own mutex, and the waiting
 * calls sleep on its condition variable until a post arrives or the next timer falls due.
 */
#include "toolbox/messages.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace orbiscape {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  std::uintptr_t id;
  std::chrono::milliseconds interval;
  Clock::time_point due;
};

// The bounds are inclusive. For example, min = max = WM_USER matches only WM_USER, plus WM_QUIT,
// which always matches.
bool InRange(std::uint32_t message, std::uint32_t min, std::uint32_t max) {
  if (message == WM_QUIT) return true;
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

class Queue {
 public:
  void Post(const Message& m) {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(m);
    }
    cv_.notify_one();
  }

  // Finds (and optionally removes) the first message in range; timers count once due.
  bool Take(Message* out, std::uint32_t min, std::uint32_t max, bool remove) {
    std::lock_guard lock(mutex_);
    return TakeLocked(out, min, max, remove, Clock::now());
  }

  bool Get(Message* out, std::uint32_t min, std::uint32_t max) {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto now = Clock::now();
      // A taken WM_QUIT is still copied to `out`; only the return value tells it apart.
      if (TakeLocked(out, min, max, true, now)) return out->message != WM_QUIT;
      if (timers_.empty()) {
        // Only the owning thread sets timers, and it is not waiting while it does, so only a Post
        // ends this wait.
        cv_.wait(lock);
      } else {
        // A wake-up from a post, a due timer or a spurious wake all loop back and search again.
        cv_.wait_until(lock, NextDue());
      }
    }
  }

  bool Wait(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    // The no-limit value becomes the farthest time point, so adding it to now cannot overflow.
    auto limit = timeout_ms == 0xFFFFFFFFu ? Clock::time_point::max()
                                           : Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto now = Clock::now();
      // Unlike Get, this ignores any range: any posted message or due timer counts.
      if (!messages_.empty()) return true;
      for (const Timer& t : timers_)
        if (t.due <= now) return true;
      if (now >= limit) return false;
      auto until = limit;
      if (!timers_.empty()) until = std::min(until, NextDue());
      // When neither a limit nor a timer gives a deadline, the thread waits with no deadline at
      // all.
      if (until == Clock::time_point::max())
        cv_.wait(lock);
      else
        cv_.wait_until(lock, until);
    }
  }

  std::uintptr_t SetTimer(std::uintptr_t id, std::uint32_t interval_ms) {
    std::lock_guard lock(mutex_);
    auto interval = std::chrono::milliseconds(interval_ms);
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
    // A known nonzero id is restarted with its new interval. A nonzero id not yet in use is added
    // under that same id.
    if (id != 0 && it != timers_.end()) {
      it->interval = interval;
      it->due = Clock::now() + interval;
      return id;
    }
    if (id == 0) {
      // The counter skips ids already taken. For example, with next_timer_id_ = 1 and timer 1
      // present, the new timer gets 2.
      do {
        id = next_timer_id_++;
      } while (std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; }));
    }
    timers_.push_back({id, interval, Clock::now() + interval});
    return id;
  }

  // A pending WM_TIMER vanishes with the timer because it was never queued.
  bool KillTimer(std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
    if (it == timers_.end()) return false;
    timers_.erase(it);
    return true;
  }

 private:
  Clock::time_point NextDue() const {
    auto due = Clock::time_point::max();
    for (const Timer& t : timers_) due = std::min(due, t.due);
    return due;
  }

  bool TakeLocked(Message* out, std::uint32_t min, std::uint32_t max, bool remove,
                  Clock::time_point now) {
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
      if (!InRange(it->message, min, max)) continue;
      *out = *it;
      // Erasing invalidates `it`, which is why the function returns at once.
      if (remove) messages_.erase(it);
      return true;
    }
    if (!InRange(WM_TIMER, min, max)) return false;
    // The most overdue timer first; taking it schedules its next period from now.
    Timer* due = nullptr;
    for (Timer& t : timers_)
      if (t.due <= now && (due == nullptr || t.due < due->due)) due = &t;
    if (due == nullptr) return false;
    *out = Message{WM_TIMER, due->id, 0};
    // The next period counts from `now`, not from the old due time, so missed periods collapse
    // into one message. With a 100 ms interval due at 0 and taken at 350, one WM_TIMER results and
    // the next is due at 450. A non-removing peek leaves the due time alone.
    if (remove) due->due = now + due->interval;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> messages_;
  std::vector<Timer> timers_;
  std::uintptr_t next_timer_id_ = 1;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<ThreadId, std::shared_ptr<Queue>> queues;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every thread's clean-up
  return *registry;
}

// Ids start at 1, so 0 is never a thread's id. A thread draws its id when it first touches
// t_thread.
std::atomic<ThreadId> g_next_thread_id{1};

// Removes the thread's queue from the registry when the thread ends.
struct ThreadQueue {
  ThreadId id = g_next_thread_id.fetch_add(1);
  std::shared_ptr<Queue> queue;

  ~ThreadQueue() {
    // Only a thread that made a queue unregisters it. A poster still holding the shared_ptr keeps
    // the Queue alive past this point.
    if (!queue) return;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.queues.erase(id);
  }
};

thread_local ThreadQueue t_thread;

Queue& OwnQueue() {
  if (!t_thread.queue) {
    auto q = std::make_shared<Queue>();
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.queues[t_thread.id] = q;
    t_thread.queue = std::move(q);
  }
  return *t_thread.queue;
}

}  // namespace

ThreadId GetCurrentThreadId() { return t_thread.id; }

void EnsureMessageQueue() { OwnQueue(); }

bool PostThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wparam,
                       std::intptr_t lparam) {
  std::shared_ptr<Queue> q;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(thread);
    if (it == r.queues.end()) return false;
    // The shared_ptr is copied under the registry lock and used after it is released, so posting
    // never holds both mutexes.
    q = it->second;
  }
  q->Post(Message{message, wparam, lparam});
  return true;
}

void PostQuitMessage(int exit_code) {
  // The code goes through intptr_t, so a negative exit code is sign-extended; -1 becomes a wparam
  // with every bit set.
  OwnQueue().Post(Message{WM_QUIT, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(exit_code)), 0});
}

bool GetMessage(Message* out, std::uint32_t min, std::uint32_t max) {
  // A null `out` still takes the message; it lands in this throwaway.
  Message dummy;
  return OwnQueue().Get(out ? out : &dummy, min, max);
}

bool PeekMessage(Message* out, std::uint32_t min, std::uint32_t max, PeekMode mode) {
  Message dummy;
  return OwnQueue().Take(out ? out : &dummy, min, max, mode == PeekMode::kRemove);
}

bool WaitForMessage(std::uint32_t timeout_ms) { return OwnQueue().Wait(timeout_ms); }

std::uintptr_t SetTimer(std::uintptr_t id, std::uint32_t interval_ms) {
  return OwnQueue().SetTimer(id, interval_ms);
}

bool KillTimer(std::uintptr_t id) { return OwnQueue().KillTimer(id); }

bool SetCurrentThreadPriority(ThreadPriority priority) {
  // Both SCHED_IDLE and SCHED_OTHER take a zero static priority, which the value-initialised param
  // supplies.
  sched_param param{};
  switch (priority) {
    case ThreadPriority::kIdle:
      return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
    case ThreadPriority::kNormal:
      return pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) == 0;
    case ThreadPriority::kHighest:
      // Real-time classes need privileges; a normal thread is good enough.
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
      return true;
  }
  return false;
}

}  // namespace orbiscape
