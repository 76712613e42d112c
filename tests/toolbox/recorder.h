// Collects values reported from a worker thread and lets the test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orbiscape::testing {

template <class T>
class Recorder {
 public:
  void Add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(value);
    cv_.notify_all();
  }
  // Waits until `count` values are there (a minute at most) and hands out the first `count`.
  std::vector<T> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return values_.size() >= count; });
    std::vector<T> out = values_;
    if (out.size() > count) out.resize(count);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }
  std::vector<T> Values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> values_;
};

}  // namespace orbiscape::testing
