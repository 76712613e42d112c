/*
 * Runs a GLib main loop on a thread of its own and lets other threads hand it work synchronously.
 * The constructor starts the thread and returns only once the loop is running. Run queues a
 * one-shot idle source on the loop's context and blocks until it has run, or calls the work
 * directly when already on the loop thread. The destructor quits the loop, drains what is still
 * queued and joins the thread. OpenPrivateBus makes a separate D-Bus connection for use with such
 * a loop.
 */
#include "system/bus_loop.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orbiscape {

// Shared by the owner and the loop thread; id is the loop thread's, which Run compares against to
// detect a call from inside the loop.
struct BusLoop::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::thread::id id;
};

BusLoop::BusLoop() : state_(std::make_unique<State>()) {
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  // The constructor returns once the loop runs: a quit before g_main_loop_run would be lost.
  struct Start {
    std::mutex mutex;
    std::condition_variable cv;
    bool running = false;
  } start;
  // This idle source fires only once g_main_loop_run dispatches the context on the new thread, so
  // its callback proves the loop is running.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        {
          std::lock_guard lock(s->mutex);
          s->running = true;
        }
        s->cv.notify_one();
        return G_SOURCE_REMOVE;
      },
      &start, nullptr);
  g_source_attach(idle, state_->context);
  g_source_unref(idle);
  state_->thread = std::thread([s = state_.get()] {
    g_main_context_push_thread_default(s->context);
    // id is written before the loop runs, and the constructor's wait below orders that write
    // before any Run call reads it.
    s->id = std::this_thread::get_id();
    g_main_loop_run(s->loop);
    // What was queued before the stop still runs, so no caller of Run waits for ever.
    while (g_main_context_iteration(s->context, FALSE)) {
    }
    g_main_context_pop_thread_default(s->context);
  });
  // start lives on this stack frame; waiting here keeps it alive until the idle callback has used
  // it.
  std::unique_lock lock(start.mutex);
  start.cv.wait(lock, [&] { return start.running; });
}

BusLoop::~BusLoop() {
  g_main_loop_quit(state_->loop);
  // The wakeup makes the thread notice the quit even when its context has nothing to dispatch.
  g_main_context_wakeup(state_->context);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

GMainContext* BusLoop::context() const { return state_->context; }

namespace {
struct Job {
  const std::function<void()>* work;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

gboolean RunJob(gpointer data) {
  auto* job = static_cast<Job*>(data);
  (*job->work)();
  {
    std::lock_guard lock(job->mutex);
    job->done = true;
  }
  job->cv.notify_one();
  return G_SOURCE_REMOVE;
}
}  // namespace

void BusLoop::Run(const std::function<void()>& work) {
  // Waiting for a job on the loop's own thread would never end, so such work runs inline.
  if (std::this_thread::get_id() == state_->id) {
    work();
    return;
  }
  // job and work stay on this stack frame; the wait below keeps them valid until RunJob has
  // finished with them.
  Job job;
  job.work = &work;
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, RunJob, &job, nullptr);
  g_source_attach(source, state_->context);
  g_source_unref(source);
  std::unique_lock lock(job.mutex);
  job.cv.wait(lock, [&] { return job.done; });
}

GDBusConnection* OpenPrivateBus(bool system) {
  GError* error = nullptr;
  GDBusConnection* connection = nullptr;
  if (gchar* address = g_dbus_address_get_for_bus_sync(system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, &error)) {
    // Unlike g_bus_get, this yields a connection shared with no one else; the message-bus flag
    // makes it register with the bus before returning.
    connection = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  // A failure in either step ends here as a null connection; the error text is discarded.
  g_clear_error(&error);
  if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace orbiscape
