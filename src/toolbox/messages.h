// Thread message queues and thread timers: a queue per thread, made on first use; messages
// posted to a thread id; get and peek with a message-number range; timers that deliver
// WM_TIMER into the queue of the thread that set them.
#pragma once

#include <cstdint>

namespace orbiscape {

using ThreadId = std::uint32_t;

inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_USER = 0x0400;

struct Message {
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

enum class PeekMode { kNoRemove, kRemove };

// The calling thread's id: unique for the life of the process, never 0.
ThreadId GetCurrentThreadId();

// Makes the calling thread's queue if it has none yet (a non-removing peek does the same).
void EnsureMessageQueue();

// Appends a message to the queue of thread `thread`. False when that thread has no queue
// (never made one, or has ended).
bool PostThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wparam,
                       std::intptr_t lparam);

// Posts WM_QUIT with `exit_code` to the calling thread.
void PostQuitMessage(int exit_code);

// Waits for the first message whose number lies in [min, max] (both 0: any message; WM_QUIT
// is taken whatever the range) and removes it. Returns false for WM_QUIT, true otherwise.
// Posted messages come before timer messages; a due timer yields one WM_TIMER at a time.
bool GetMessage(Message* out, std::uint32_t min, std::uint32_t max);

// Like GetMessage but returns at once: true when a message in the range was there. With
// kNoRemove the message stays in the queue.
bool PeekMessage(Message* out, std::uint32_t min, std::uint32_t max, PeekMode mode);

// Waits up to `timeout_ms` (0xFFFFFFFF: no limit) for any message or due timer to be in the
// calling thread's queue; true when one is there.
bool WaitForMessage(std::uint32_t timeout_ms);

// Sets (or, with an id the thread already uses, resets) a timer of the calling thread that
// puts WM_TIMER (wparam = the timer id) into its queue every `interval_ms`. With id 0 a new
// id is chosen. Returns the id.
std::uintptr_t SetTimer(std::uintptr_t id, std::uint32_t interval_ms);

// Stops a timer of the calling thread; a WM_TIMER not yet taken is dropped. False when the
// thread has no such timer.
bool KillTimer(std::uintptr_t id);

enum class ThreadPriority { kIdle, kNormal, kHighest };

// A hint for the calling thread: idle runs only when nothing else wants the processor
// (SCHED_IDLE); highest is best effort. False when the system refused.
bool SetCurrentThreadPriority(ThreadPriority priority);

}  // namespace orbiscape
