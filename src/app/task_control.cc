/*
 * Each control request goes through one queue. A caller pushes a Request under the mutex and wakes
 * the control thread. That thread pops requests in order, applies each with Carry and hands the
 * result to the request's callback. Wait turns the callback into a blocking call through a
 * promise.
 */
#include "app/task_control.h"

#include <future>

namespace orbiscape {

TaskControl::TaskControl(IOrbiscapeRenderingTask* task) : task_(task) {
  thread_ = std::thread([this] { Loop(); });
}

TaskControl::~TaskControl() { Finish(); }

void TaskControl::Queue(Op op, std::function<void(HRESULT)> done) {
  {
    std::lock_guard lock(mutex_);
    // Once kFinish is queued, later requests are dropped and their callbacks are told S_OK at
    // once, so a Wait never blocks on a thread that has ended.
    if (finished_) {
      if (done) done(S_OK);
      return;
    }
    if (op == Op::kFinish) finished_ = true;
    queue_.push_back({op, std::move(done)});
  }
  cv_.notify_one();
}

HRESULT TaskControl::Wait(Op op) {
  auto promise = std::make_shared<std::promise<HRESULT>>();
  auto answer = promise->get_future();
  Queue(op, [promise](HRESULT hr) { promise->set_value(hr); });
  return answer.get();
}

HRESULT TaskControl::StartAndWait() { return Wait(Op::kStart); }
void TaskControl::Restart() { Queue(Op::kRestart); }
void TaskControl::Pause() { Queue(Op::kPause); }
void TaskControl::Resume() { Queue(Op::kResume); }
void TaskControl::PauseAndWait() { Wait(Op::kPause); }
void TaskControl::ResumeAndWait() { Wait(Op::kResume); }

void TaskControl::Finish() {
  if (!thread_.joinable()) return;
  Queue(Op::kFinish);
  thread_.join();
}

int TaskControl::PauseDepth() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return 0;
  }
  // The count comes back through the HRESULT that Carry returns for kQuery.
  return Wait(Op::kQuery);
}

HRESULT TaskControl::Carry(Op op) {
  switch (op) {
    case Op::kStart:
      if (depth_ > 0) {
        start_pending_ = true;
        return S_OK;
      }
      return task_->Start();
    case Op::kRestart:
      if (depth_ > 0) {
        start_pending_ = true;
        return S_OK;
      }
      task_->Restart();
      return S_OK;
    case Op::kPause:
      // Only the first of nested pauses reaches the task: two Pause requests take depth from 0 to
      // 1 (the task pauses), then from 1 to 2.
      if (depth_++ == 0) task_->Pause();
      return S_OK;
    case Op::kResume:
      // A Resume with no matching Pause is ignored, so the depth never goes below zero.
      if (depth_ == 0) return S_OK;
      if (--depth_ == 0) {
        // The task's Resume starts a run with every setting read anew: a Start or Restart
        // asked for during the pause is carried out by it.
        start_pending_ = false;
        task_->Resume();
      }
      return S_OK;
    case Op::kQuery:
      return depth_;
    case Op::kFinish:
      task_->Stop(true);
      if (depth_ > 0) {
        depth_ = 0;
        task_->Resume();  // lets go of the lock; a finished task starts nothing
      }
      return S_OK;
  }
  return S_OK;
}

void TaskControl::Loop() {
  while (true) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !queue_.empty(); });
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    const HRESULT hr = Carry(request.op);
    if (request.done) request.done(hr);
    // The thread ends after the Finish request, which lets Finish's join return.
    if (request.op == Op::kFinish) return;
  }
}

}  // namespace orbiscape
