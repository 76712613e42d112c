// Events, waits with time-outs and the reader-writer lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orbiscape {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// A manual- or auto-reset event. An auto-reset event lets one waiter through per Set and
// resets itself; a manual-reset event stays signalled until Reset.
class Event {
 public:
  Event(bool manual_reset, bool initially_set) : manual_(manual_reset), set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits until signalled or `timeout_ms` has passed (kInfinite: no limit); true when signalled.
  bool Wait(std::uint32_t timeout_ms = kInfinite);
  bool IsSet() const;

 private:
  const bool manual_;
  bool set_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
};

// Shared and exclusive sides; waiting writers are served before new readers. Meets the
// standard SharedMutex requirements, so std::shared_lock and std::unique_lock work on it.
class ReaderWriterLock {
 public:
  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

  // For inspection (tests, diagnostics).
  int waiting_writers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  int active_readers_ = 0;
  int waiting_writers_ = 0;
  bool writer_ = false;
};

}  // namespace orbiscape
