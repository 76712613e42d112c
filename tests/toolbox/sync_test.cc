/*
 * Tests Event, a waitable flag with auto- or manual-reset, and ReaderWriterLock, which works with
 * std::unique_lock and std::shared_lock and also offers try forms and a count of waiting writers.
 * An auto-reset event lets one waiter through per Set and clears on that wait, while a
 * manual-reset one stays set until Reset. The lock tests check that readers share, writers
 * exclude, and a waiting writer keeps out new readers.
 */
#include "toolbox/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace orbiscape {
namespace {

TEST(Event, AutoResetLetsOneWaiterThroughPerSignal) {
  Event e(/*manual_reset=*/false, /*initially_set=*/false);
  // A timeout of 0 only polls, and returns false while the event is clear.
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(10));  // reset by the successful wait

  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // A waiter increments passed only when its wait succeeds.
      if (e.Wait(kInfinite)) ++passed;
    });
  e.Set();
  while (passed.load() < 1) std::this_thread::yield();
  // Gives the other two waiters time to get through wrongly, since only one may pass per Set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(passed.load(), 1);
  // Two sets in a row may coalesce into one; keep signalling until both others passed.
  while (passed.load() < 3) {
    e.Set();
    std::this_thread::yield();
  }
  for (auto& t : waiters) t.join();
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event e(/*manual_reset=*/true, /*initially_set=*/true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  std::thread t([&] { EXPECT_TRUE(e.Wait(kInfinite)); });
  t.join();
  e.Reset();
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(5));
}

TEST(ReaderWriterLock, WaitingWriterIsServedBeforeNewReaders) {
  ReaderWriterLock lock;
  lock.lock_shared();  // a reader is in

  std::atomic<bool> writer_in{false};
  // The writer blocks behind the reader, and the loop below waits until the lock counts it as
  // waiting.
  std::thread writer([&] {
    std::unique_lock guard(lock);
    writer_in = true;
  });
  while (lock.waiting_writers() == 0) std::this_thread::yield();

  // A new reader must not overtake the waiting writer.
  EXPECT_FALSE(lock.try_lock_shared());
  std::atomic<bool> reader_in{false};
  std::thread reader([&] {
    std::shared_lock guard(lock);
    reader_in = true;
    // Checked inside the reader, which must get in only after the writer has finished.
    EXPECT_TRUE(writer_in.load());  // the writer went first
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writer_in.load());
  EXPECT_FALSE(reader_in.load());

  // Releasing the first reader lets the writer in, and after it the new reader.
  lock.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_TRUE(reader_in.load());
}

TEST(ReaderWriterLock, ReadersShareAndWritersExclude) {
  ReaderWriterLock lock;
  ASSERT_TRUE(lock.try_lock_shared());
  EXPECT_TRUE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_shared();
  lock.unlock_shared();
  ASSERT_TRUE(lock.try_lock());
  // While a writer holds the lock, neither a reader nor a second writer can enter.
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();

  // Counters under contention stay consistent.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // One pass in four takes the write lock: 2000 / 4 = 500 increments per thread, so 2000
        // across 4 threads.
        if (i % 4 == 0) {
          std::unique_lock g(lock);
          ++counter;
        } else {
          std::shared_lock g(lock);
          (void)counter;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 500);
}

}  // namespace
}  // namespace orbiscape
