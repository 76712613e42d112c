/*
 * Tests the per-thread message queue. This covers EnsureMessageQueue, PostThreadMessage,
 * GetMessage and PeekMessage with a message range, PostQuitMessage, thread timers through SetTimer
 * and KillTimer, WaitForMessage, and the idle thread priority. Queues and timers belong to the
 * calling thread, so most tests run their body on a new thread through OnFreshThread. A range of 0
 * to 0 accepts every message, while WM_QUIT is taken whatever the range. Messages that are posted
 * come before a timer that is due.
 */
#include "toolbox/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "toolbox/sync.h"

namespace orbiscape {
namespace {

// Each test runs on a thread of its own so that queues and timers never leak between tests.
template <class F>
void OnFreshThread(F f) {
  // The thread is joined before returning, so the queue and timers it made end with it.
  std::thread t(f);
  t.join();
}

TEST(MessageQueue, RangeFilterTakesOnlyMatchingMessagesInPostingOrder) {
  OnFreshThread([] {
    ThreadId me = GetCurrentThreadId();
    EnsureMessageQueue();
    // The messages are posted with offsets 5, 1, 2, 1 and wparams 1 to 4. A filter picks by range
    // but keeps posting order inside that range.
    ASSERT_TRUE(PostThreadMessage(me, WM_USER + 5, 1, 0));
    ASSERT_TRUE(PostThreadMessage(me, WM_USER + 1, 2, 0));
    ASSERT_TRUE(PostThreadMessage(me, WM_USER + 2, 3, 0));
    ASSERT_TRUE(PostThreadMessage(me, WM_USER + 1, 4, 0));

    Message m;
    // Non-removing peek leaves the message where it is.
    ASSERT_TRUE(PeekMessage(&m, WM_USER + 1, WM_USER + 2, PeekMode::kNoRemove));
    EXPECT_EQ(m.wparam, 2u);
    ASSERT_TRUE(PeekMessage(&m, WM_USER + 1, WM_USER + 2, PeekMode::kNoRemove));
    EXPECT_EQ(m.wparam, 2u);

    struct Expect {
      std::uint32_t min, max;
      std::uintptr_t wparam;
    };
    // Range 1..2 yields wparam 2 and then 3. Range 1..1 yields the second WM_USER+1 (4). Range
    // 0..0 then takes the remaining WM_USER+5 (1).
    for (Expect e : {Expect{WM_USER + 1, WM_USER + 2, 2}, Expect{WM_USER + 1, WM_USER + 2, 3},
                     Expect{WM_USER + 1, WM_USER + 1, 4}, Expect{0, 0, 1}}) {
      ASSERT_TRUE(GetMessage(&m, e.min, e.max));
      EXPECT_EQ(m.wparam, e.wparam);
    }
    // All four messages were removed, so nothing is left.
    EXPECT_FALSE(PeekMessage(&m, 0, 0, PeekMode::kRemove));
  });
}

TEST(MessageQueue, QuitIsTakenWhateverTheRangeAndEndsGetMessage) {
  OnFreshThread([] {
    ThreadId me = GetCurrentThreadId();
    EnsureMessageQueue();
    PostThreadMessage(me, WM_USER + 9, 0, 0);
    PostQuitMessage(-128);
    Message m;
    // GetMessage returns false for WM_QUIT even though its range excludes it, and the earlier
    // WM_USER+9 stays queued.
    EXPECT_FALSE(GetMessage(&m, WM_USER, WM_USER + 3));
    EXPECT_EQ(m.message, WM_QUIT);
    // wparam is unsigned, so it is cast back through intptr_t to recover the negative exit code.
    EXPECT_EQ(static_cast<int>(static_cast<std::intptr_t>(m.wparam)), -128);
    // The message outside the range is still there.
    ASSERT_TRUE(PeekMessage(&m, 0, 0, PeekMode::kRemove));
    EXPECT_EQ(m.message, WM_USER + 9);
  });
}

TEST(MessageQueue, PostingReachesAnotherThreadAndFailsForThreadsWithoutQueue) {
  // The event is manual-reset and starts clear.
  Event ready(true, false);
  std::atomic<ThreadId> worker_id{0};
  std::vector<std::uintptr_t> received;
  std::thread worker([&] {
    worker_id = GetCurrentThreadId();
    EnsureMessageQueue();
    ready.Set();
    Message m;
    while (GetMessage(&m, 0, 0)) received.push_back(m.wparam);
  });
  // Waits until the worker has made its queue, because posting to a thread without one fails.
  ready.Wait();
  for (std::uintptr_t i = 1; i <= 100; ++i) ASSERT_TRUE(PostThreadMessage(worker_id, WM_USER, i, 0));
  // Posting WM_QUIT directly ends the worker's GetMessage loop, after it has received the 100 user
  // messages in order.
  ASSERT_TRUE(PostThreadMessage(worker_id, WM_QUIT, 0, 0));
  worker.join();
  ASSERT_EQ(received.size(), 100u);
  for (std::uintptr_t i = 0; i < 100; ++i) EXPECT_EQ(received[i], i + 1);

  // The thread has ended: its queue is gone.
  EXPECT_FALSE(PostThreadMessage(worker_id, WM_USER, 0, 0));
  // A thread that never made a queue cannot be posted to either.
  std::atomic<ThreadId> idle_id{0};
  Event posted(true, false);
  std::thread idle([&] {
    idle_id = GetCurrentThreadId();
    posted.Wait();
  });
  while (idle_id == 0) std::this_thread::yield();
  // The idle thread has published its id but never made a queue, so posting to it fails.
  EXPECT_FALSE(PostThreadMessage(idle_id, WM_USER, 0, 0));
  posted.Set();
  idle.join();
}

TEST(MessageQueue, TimersDeliverWmTimerToTheirThreadUntilKilled) {
  OnFreshThread([] {
    // An id of 0 asks for a new timer. Each call returns a distinct nonzero id.
    std::uintptr_t a = SetTimer(0, 5);
    std::uintptr_t b = SetTimer(0, 5);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(KillTimer(b));
    // A second kill of the same id fails.
    EXPECT_FALSE(KillTimer(b));

    Message m;
    for (int i = 0; i < 3; ++i) {  // periodic: fires again after being taken
      ASSERT_TRUE(GetMessage(&m, 0, 0));
      EXPECT_EQ(m.message, WM_TIMER);
      EXPECT_EQ(m.wparam, a);
    }
    // A filter that excludes WM_TIMER does not see it.
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 7, 0);
    // 15 ms is three 5 ms periods, so the timer is due, yet a range that excludes WM_TIMER still
    // returns only the posted message.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    ASSERT_TRUE(GetMessage(&m, WM_USER, WM_USER + 4));
    EXPECT_EQ(m.message, WM_USER + 1);
    // Posted messages come before a due timer.
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 2, 8, 0);
    ASSERT_TRUE(GetMessage(&m, 0, 0));
    EXPECT_EQ(m.message, WM_USER + 2);

    EXPECT_TRUE(KillTimer(a));
    // After KillTimer, nothing arrives within 30 ms and the queue stays empty.
    EXPECT_FALSE(WaitForMessage(30));
    EXPECT_FALSE(PeekMessage(&m, 0, 0, PeekMode::kRemove));
  });
}

TEST(MessageQueue, SettingAnExistingTimerRestartsItWithTheNewInterval) {
  OnFreshThread([] {
    std::uintptr_t id = SetTimer(0, 60000);
    // Passing an existing id returns that same id and replaces the 60 s interval with 5 ms, so
    // WM_TIMER arrives quickly.
    EXPECT_EQ(SetTimer(id, 5), id);
    Message m;
    ASSERT_TRUE(GetMessage(&m, WM_TIMER, WM_TIMER));
    EXPECT_EQ(m.wparam, id);
    KillTimer(id);
  });
}

TEST(ThreadPriority, IdleHintIsAccepted) {
  OnFreshThread([] { EXPECT_TRUE(SetCurrentThreadPriority(ThreadPriority::kIdle)); });
}

}  // namespace
}  // namespace orbiscape
