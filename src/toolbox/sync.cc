/*
 * Implements the two primitives on one mutex and condition variables each. Waiters test flags and
 * counters under the mutex, and the changing calls update them there before notifying.
 */
#include "toolbox/sync.h"

namespace orbiscape {

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // A manual event wakes every waiter. An auto event wakes just one, because that waiter will
  // consume the signal.
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::Wait(std::uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return set_; };
  if (timeout_ms == kInfinite) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  // The waiter that gets through an auto event clears it, so a single Set lets only one waiter
  // pass.
  if (!manual_) set_ = false;
  return true;
}

void ReaderWriterLock::lock() {
  std::unique_lock guard(mutex_);
  // While this writer counts as waiting, lock_shared and try_lock_shared turn new readers away.
  ++waiting_writers_;
  writers_cv_.wait(guard, [this] { return !writer_ && active_readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

bool ReaderWriterLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (writer_ || active_readers_ != 0) return false;
  writer_ = true;
  return true;
}

void ReaderWriterLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    writer_ = false;
  }
  // A waiting writer goes first; readers only wake to find none waiting.
  writers_cv_.notify_one();
  readers_cv_.notify_all();
}

void ReaderWriterLock::lock_shared() {
  std::unique_lock guard(mutex_);
  readers_cv_.wait(guard, [this] { return !writer_ && waiting_writers_ == 0; });
  // Readers already holding the lock keep it, so a writer waits until active_readers_ drops to 0.
  ++active_readers_;
}

bool ReaderWriterLock::try_lock_shared() {
  std::lock_guard guard(mutex_);
  if (writer_ || waiting_writers_ != 0) return false;
  ++active_readers_;
  return true;
}

void ReaderWriterLock::unlock_shared() {
  bool last;
  {
    std::lock_guard guard(mutex_);
    last = --active_readers_ == 0;
  }
  // Only the last reader out can let a writer in, so only it notifies.
  if (last) writers_cv_.notify_one();
}

int ReaderWriterLock::waiting_writers() const {
  std::lock_guard guard(mutex_);
  return waiting_writers_;
}

}  // namespace orbiscape
