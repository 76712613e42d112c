// The rendering task's controls, carried out in order on a thread of their own. The task's
// Pause holds its lock until the matching Resume on the same thread and its Stop waits for
// the running pictures to end: called on the user interface's thread they would freeze it,
// and a Restart there while paused would start a picture while the session is locked. Here
// every caller only queues its request and returns (the cloud manager may wait for its
// pause); pauses from all sources nest, the task is paused at the first and resumed at the
// last, and a Restart or Start asked for meanwhile takes effect at that Resume, which reads
// every setting anew.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "output/rendering_task.h"

namespace orbiscape {

class TaskControl {
 public:
  // `task` outlives this object (until Finish has returned).
  explicit TaskControl(IOrbiscapeRenderingTask* task);
  ~TaskControl();  // Finish
  TaskControl(const TaskControl&) = delete;
  TaskControl& operator=(const TaskControl&) = delete;

  // Starts the task and waits for its answer (the main loop's start needs it); while paused
  // the start is kept for the Resume and the answer is 0.
  HRESULT StartAndWait();
  void Restart();
  void Pause();
  void Resume();
  // The same, returning once the task is paused or resumed (for the cloud manager's thread).
  void PauseAndWait();
  void ResumeAndWait();
  // Stop(true) on the task, then lets go of a pause still held; ends the thread. Waits.
  void Finish();

  // The pauses not yet resumed, once every queued request has been carried out.
  int PauseDepth();

 private:
  enum class Op { kStart, kRestart, kPause, kResume, kQuery, kFinish };
  struct Request {
    Op op;
    std::function<void(HRESULT)> done;  // told the result, on the control thread
  };
  void Queue(Op op, std::function<void(HRESULT)> done = nullptr);
  HRESULT Wait(Op op);
  void Loop();
  HRESULT Carry(Op op);

  IOrbiscapeRenderingTask* const task_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  bool finished_ = false;
  // Owned by the control thread.
  int depth_ = 0;
  bool start_pending_ = false;
  std::thread thread_;
};

}  // namespace orbiscape
