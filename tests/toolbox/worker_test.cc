#include "toolbox/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "recorder.h"

namespace orbiscape {
namespace {

constexpr std::uint32_t kHour = 3'600'000;
constexpr WorkerMessages kMessages{WM_USER + 10, WM_USER + 11};

// A worker whose runs answer a script of results (S_OK once the script is used up) and
// record what they were asked with; every hook reports to a recorder.
class ScriptedWorker {
 public:
  ScriptedWorker(const WorkerSchedule& schedule, std::vector<HRESULT> script)
      : script_(script.begin(), script.end()), loop_(schedule, kMessages, Hooks()) {}

  WorkerLoop& loop() { return loop_; }

  testing::Recorder<std::intptr_t> requests;  // -1 for a run nobody asked for, else wparam
  testing::Recorder<HRESULT> finished;
  testing::Recorder<std::uint32_t> delays;
  testing::Recorder<std::uintptr_t> dropped;
  testing::Recorder<std::uint32_t> messages;
  // While set, a run waits until the worker is told to quit.
  std::atomic<bool> hold{false};

 private:
  WorkerHooks Hooks() {
    WorkerHooks hooks;
    hooks.run = [this](const Message* request) {
      requests.Add(request ? static_cast<std::intptr_t>(request->wparam) : -1);
      while (hold.load() && !loop_.QuitRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard lock(mutex_);
      if (script_.empty()) return S_OK;
      const HRESULT result = script_.front();
      script_.pop_front();
      return result;
    };
    hooks.finished = [this](HRESULT result) { finished.Add(result); };
    hooks.scheduled = [this](std::uint32_t delay) { delays.Add(delay); };
    hooks.dropped = [this](const Message& request) { dropped.Add(request.wparam); };
    hooks.message = [this](const Message& m) {
      messages.Add(m.message);
      loop_.Reschedule(static_cast<std::uint32_t>(m.wparam));
    };
    return hooks;
  }

  std::mutex mutex_;
  std::deque<HRESULT> script_;
  WorkerLoop loop_;
};

TEST(WorkerLoopTest, EveryResultButSuccessIsAFailureOnTheRetrySchedule) {
  // A system error of 1 (EPERM, the value of S_FALSE) is a failure like the others: it
  // never stops the worker.
  const std::vector<HRESULT> script = {SystemError(EPERM), kErrParam, SystemError(EACCES), kErrCancelled, S_OK,
                                       SystemError(EPERM)};
  ScriptedWorker worker({kHour, 1, 2, 3}, script);
  ASSERT_EQ(worker.loop().Start(), S_OK);
  EXPECT_NE(worker.loop().thread_id(), 0u);
  // Two failures retried, the third rests and starts the count again, the fourth is
  // retried; a good run waits the interval, and a request runs at once.
  EXPECT_EQ(worker.delays.WaitFor(5), (std::vector<std::uint32_t>{1, 1, 3, 1, kHour}));
  EXPECT_TRUE(worker.loop().RunNow(42));
  EXPECT_EQ(worker.delays.WaitFor(6).back(), 1u);
  EXPECT_EQ(worker.finished.WaitFor(6), script);
  EXPECT_EQ(worker.requests.WaitFor(6), (std::vector<std::intptr_t>{-1, -1, -1, -1, -1, 42}));
  EXPECT_TRUE(worker.loop().Stop());
  EXPECT_TRUE(worker.dropped.Values().empty());
}

TEST(WorkerLoopTest, TheIntervalAndTheOwnersMessages) {
  ScriptedWorker worker({kHour, 1, 10, 3}, {});
  ASSERT_EQ(worker.loop().Start(), S_OK);
  EXPECT_EQ(worker.delays.WaitFor(1), std::vector<std::uint32_t>{kHour});
  // The owner's message restarts the timer with a delay of its own: 5 ms, then a run.
  worker.loop().SetInterval(2 * kHour);
  EXPECT_EQ(worker.loop().GetInterval(), 2 * kHour);
  EXPECT_TRUE(worker.loop().Post(WM_USER + 20, 5));
  EXPECT_EQ(worker.messages.WaitFor(1), std::vector<std::uint32_t>{WM_USER + 20});
  EXPECT_EQ(worker.delays.WaitFor(3), (std::vector<std::uint32_t>{kHour, 5, 2 * kHour}));
  EXPECT_EQ(worker.requests.WaitFor(2), (std::vector<std::intptr_t>{-1, -1}));
}

TEST(WorkerLoopTest, AnUntimedWorkerRunsAtStartAndWhenAsked) {
  WorkerSchedule schedule{kHour, 1, 10, 3};
  schedule.timed = false;
  ScriptedWorker worker(schedule, {kErrNothing, kErrNothing});
  ASSERT_EQ(worker.loop().Start(), S_OK);
  EXPECT_TRUE(worker.loop().RunNow(7));
  EXPECT_EQ(worker.finished.WaitFor(2), (std::vector<HRESULT>{kErrNothing, kErrNothing}));
  EXPECT_EQ(worker.requests.WaitFor(2), (std::vector<std::intptr_t>{-1, 7}));
  worker.loop().Stop();
  EXPECT_TRUE(worker.delays.Values().empty());
}

TEST(WorkerLoopTest, QuittingEndsARunEarlyAndAnswersTheWaitingRequests) {
  struct Case {
    const char* name;
    bool by_stop;  // else the quit message posted to the thread
  };
  for (const Case& c : {Case{"Stop", true}, Case{"quit message", false}}) {
    SCOPED_TRACE(c.name);
    ScriptedWorker worker({kHour, 1, 10, 3}, {});
    worker.hold = true;
    ASSERT_EQ(worker.loop().Start(), S_OK);
    ASSERT_EQ(worker.requests.WaitFor(1).size(), 1u);  // the first run is under way
    EXPECT_TRUE(worker.loop().RunNow(1));
    EXPECT_TRUE(worker.loop().RunNow(2));
    if (c.by_stop) {
      EXPECT_TRUE(worker.loop().Stop());
    } else {
      ASSERT_TRUE(PostThreadMessage(worker.loop().thread_id(), kMessages.quit, 0, 0));
      EXPECT_EQ(worker.dropped.WaitFor(2).size(), 2u);
    }
    EXPECT_TRUE(worker.loop().Stop());  // again: waits for the end, does nothing more
    EXPECT_FALSE(worker.loop().RunNow(3));
    EXPECT_FALSE(worker.loop().Post(WM_USER + 20, 1));
    // The run that quitting cut short is neither finished nor followed by a schedule.
    EXPECT_TRUE(worker.finished.Values().empty());
    EXPECT_TRUE(worker.delays.Values().empty());
    EXPECT_EQ(worker.dropped.Values(), (std::vector<std::uintptr_t>{1, 2}));
    EXPECT_EQ(worker.requests.Values().size(), 1u);
  }
}

TEST(WorkerLoopTest, WithoutAThreadThereIsNothingToAsk) {
  ScriptedWorker worker({kHour, 1, 10, 3}, {});
  EXPECT_EQ(worker.loop().thread_id(), 0u);
  EXPECT_FALSE(worker.loop().RunNow());
  EXPECT_FALSE(worker.loop().Stop());
  WorkerLoop no_work({}, kMessages, WorkerHooks{});
  EXPECT_EQ(no_work.Start(), E_FAIL);
  ASSERT_EQ(worker.loop().Start(), S_OK);
  EXPECT_EQ(worker.loop().Start(), E_FAIL);  // once only
}

}  // namespace
}  // namespace orbiscape
