/*
 * Implements the single-instance claim and command channel in two forms behind ILocalServer.
 * BusServer owns a private session-bus connection: it claims the well-known name with RequestName,
 * sends commands to the owner as D-Bus method calls, and exports the application object with its
 * properties and signal from the BusLoop thread. FolderServer uses a lock file held with flock as
 * the claim, and a Unix socket served by a thread of its own for commands. CreateLocalServer
 * prefers the bus when the session announces one and falls back to the folder form.
 */
#include "system/local_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gio/gio.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace orbiscape {
namespace {

// Parsed by Publish; its single interface is the one registered, so the vtable callbacks need not
// check the interface name.
constexpr char kIntrospection[] =
    "<node>"
    " <interface name='com.quillfern.orbiscape.Application'>"
    "  <method name='Command'><arg type='u' name='command' direction='in'/></method>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='Icon' type='i' access='read'/>"
    "  <property name='PictureInstalled' type='b' access='read'/>"
    "  <property name='WallpaperPath' type='s' access='read'/>"
    "  <property name='Running' type='b' access='read'/>"
    "  <signal name='PictureInstalled'><arg type='s' name='path'/></signal>"
    " </interface>"
    "</node>";

// org.freedesktop.DBus.RequestName: DBUS_NAME_FLAG_DO_NOT_QUEUE and the primary-owner reply.
constexpr guint32 kDoNotQueue = 4;
// RequestName replies; with kDoNotQueue any other answer means another connection owns the name,
// and this one is not queued for it.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
constexpr int kCallTimeoutMs = 10000;

// ---- the session bus ------------------------------------------------------------------------

class BusServer final : public ILocalServer {
 public:
  // Takes over the connection's reference, which the destructor gives back.
  BusServer(BusLoop* loop, GDBusConnection* connection) : loop_(loop), connection_(connection) {
    // A closed session bus means the session ends: the program quits in order (the
    // connection does not end the process itself).
    loop_->Run([this] {
      closed_id_ = g_signal_connect(connection_, "closed", G_CALLBACK(&BusServer::OnClosed), this);
    });
  }

  // The object and the name go first; the closed handler is then disconnected on the loop thread
  // before the connection is dropped.
  ~BusServer() override {
    Withdraw();
    loop_->Run([this] { g_signal_handler_disconnect(connection_, closed_id_); });
    g_object_unref(connection_);
  }

  const char* Kind() const override { return "session bus"; }

  InstanceClaim Claim() override {
    GError* error = nullptr;
    // Synchronous, for at most kCallTimeoutMs; a call that gets no reply cannot decide the claim.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kBusName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return InstanceClaim::kFailed;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // owner_ makes Withdraw release the name later.
    if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
      owner_ = true;
      return InstanceClaim::kFirst;
    }
    return InstanceClaim::kRunning;
  }

  SendResult Send(std::uint32_t command, std::string* message) override {
    GError* error = nullptr;
    // NO_AUTO_START keeps the bus from activating a service for the name, so only an instance
    // already running can take the command.
    GVariant* reply = g_dbus_connection_call_sync(connection_, kBusName, kObjectPath, kAppInterface, "Command",
                                                  g_variant_new("(u)", command), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return SendResult::kSent;
    }
    // Remote error names map to results; local failures such as a timeout carry no remote name and
    // stay kFailed. For example UnknownObject means the name is owned but its owner has not
    // registered the object yet.
    SendResult result = SendResult::kFailed;
    gchar* remote = g_dbus_error_get_remote_error(error);
    const std::string name = remote ? remote : "";
    g_free(remote);
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
      result = SendResult::kNoInstance;
    else if (name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.freedesktop.DBus.Error.UnknownMethod" ||
             name == "org.freedesktop.DBus.Error.UnknownInterface")
      result = SendResult::kNotReady;
    else if (name == kErrorDisabled || name == kErrorUnknownCommand)
      result = SendResult::kRefused;
    if (message) {
      // Stripping removes the remote error name from the message, leaving the sender's own text.
      g_dbus_error_strip_remote_error(error);
      *message = error->message;
    }
    g_clear_error(&error);
    return result;
  }

  bool InstanceRuns() override {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kBusName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                  nullptr);
    // Any failure to ask the bus counts as no instance.
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  HRESULT Publish(std::function<CommandAnswer(std::uint32_t)> handler) override {
    HRESULT result = S_OK;
    // Registering from the loop thread makes its context the one where method calls and property
    // reads are dispatched.
    loop_->Run([&] {
      // A second Publish while exported keeps the first handler and still answers S_OK.
      if (registration_ != 0) return;
      handler_ = std::move(handler);
      GError* error = nullptr;
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
      if (node == nullptr) {
        g_clear_error(&error);
        result = E_FAIL;
        return;
      }
      // Static because GDBus keeps using the vtable pointer while the object stays registered.
      static const GDBusInterfaceVTable vtable = {&BusServer::OnMethod, &BusServer::OnGetProperty, nullptr, {}};
      registration_ =
          g_dbus_connection_register_object(connection_, kObjectPath, node->interfaces[0], &vtable, this, nullptr, &error);
      g_dbus_node_info_unref(node);
      if (registration_ == 0) {
        g_clear_error(&error);
        result = E_FAIL;
      }
    });
    return result;
  }

  void Unpublish() override {
    loop_->Run([this] {
      if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
      registration_ = 0;
    });
  }

  void Withdraw() override {
    // The object is removed before the name is released; the ReleaseName answer is ignored.
    Unpublish();
    if (owner_) {
      owner_ = false;
      GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kBusName),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
  }

  void SetStatus(const std::string& text) override {
    // std::exchange stores the new value and returns the old one, so the signal goes out only on a
    // real change: SetIcon(3) with icon_ at -1 emits, and a second SetIcon(3) does not.
    if (Update([&] { return std::exchange(status_, text) != text; }))
      Changed("Status", g_variant_new_string(text.c_str()));
  }
  void SetIcon(std::int32_t icon) override {
    if (Update([&] { return std::exchange(icon_, icon) != icon; })) Changed("Icon", g_variant_new_int32(icon));
  }
  void SetRunning(bool running) override {
    if (Update([&] { return std::exchange(running_, running) != running; }))
      Changed("Running", g_variant_new_boolean(running));
  }
  void PictureInstalled(const std::string& path) override {
    // PictureInstalled changes from false only on the first call; WallpaperPath and the signal go
    // out on every call, even for the same path.
    const bool first = Update([&] { return !std::exchange(installed_, true); });
    Update([&] { return std::exchange(path_, path) != path; });
    if (first) Changed("PictureInstalled", g_variant_new_boolean(TRUE));
    Changed("WallpaperPath", g_variant_new_string(path.c_str()));
    g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, kAppInterface, "PictureInstalled",
                                  g_variant_new("(s)", path.c_str()), nullptr);
  }

  void OnSessionEnd(std::function<void()> handler) override {
    std::lock_guard lock(mutex_);
    session_end_ = std::move(handler);
  }

 private:
  // Runs change under mutex_, the same lock that OnGetProperty reads under.
  template <class F>
  bool Update(F change) {
    std::lock_guard lock(mutex_);
    return change();
  }

  // PropertiesChanged for one property; `value` is floating and consumed.
  void Changed(const char* property, GVariant* value) {
    // The changed-properties dictionary holds the one entry, and the list of invalidated
    // properties is empty.
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", property, value);
    g_dbus_connection_emit_signal(connection_, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged", g_variant_new("(sa{sv}as)", kAppInterface, &changed, nullptr),
                                  nullptr);
  }

  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BusServer*>(data);
    // Property reads reach OnGetProperty instead; any other method name gets UnknownMethod.
    if (std::strcmp(method, "Command") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
      return;
    }
    guint32 command = 0;
    g_variant_get(parameters, "(u)", &command);
    // Runs on the loop thread; without a handler a command is refused rather than unknown.
    switch (self->handler_ ? self->handler_(command) : CommandAnswer::kRefused) {
      case CommandAnswer::kDone:
        g_dbus_method_invocation_return_value(invocation, nullptr);
        break;
      case CommandAnswer::kRefused:
        g_dbus_method_invocation_return_dbus_error(invocation, kErrorDisabled, "The command is not enabled now.");
        break;
      case CommandAnswer::kUnknown:
        g_dbus_method_invocation_return_dbus_error(invocation, kErrorUnknownCommand, "No such command.");
        break;
    }
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer data) {
    auto* self = static_cast<BusServer*>(data);
    std::lock_guard lock(self->mutex_);
    if (std::strcmp(property, "Status") == 0) return g_variant_new_string(self->status_.c_str());
    if (std::strcmp(property, "Icon") == 0) return g_variant_new_int32(self->icon_);
    if (std::strcmp(property, "PictureInstalled") == 0) return g_variant_new_boolean(self->installed_);
    if (std::strcmp(property, "WallpaperPath") == 0) return g_variant_new_string(self->path_.c_str());
    if (std::strcmp(property, "Running") == 0) return g_variant_new_boolean(self->running_);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }

  // The handler is copied under mutex_ and called outside it, so it may call OnSessionEnd or a
  // setter without deadlocking on the non-recursive mutex.
  static void OnClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* self = static_cast<BusServer*>(data);
    std::function<void()> handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->session_end_;
    }
    if (handler) handler();
  }

  BusLoop* const loop_;
  GDBusConnection* const connection_;
  // closed_id_ is the "closed" handler's id; registration_ is 0 while no object is exported.
  gulong closed_id_ = 0;
  guint registration_ = 0;
  bool owner_ = false;
  std::function<CommandAnswer(std::uint32_t)> handler_;  // set before the object is exported

  std::mutex mutex_;  // the properties and the session-end handler
  // Answered by OnGetProperty until the setters change them.
  std::string status_ = "Orbiscape";
  std::int32_t icon_ = -1;
  bool installed_ = false;
  std::string path_;
  bool running_ = false;
  std::function<void()> session_end_;
};

// ---- the runtime folder ---------------------------------------------------------------------

// A lock file held with flock for the life of the instance, and a Unix socket that takes one
// line "Command N" per connection and answers "ok", "refused" or "unknown".
class FolderServer final : public ILocalServer {
 public:
  // folder must end with '/', as CreateRuntimeFolderServer ensures.
  explicit FolderServer(std::string folder)
      : lock_path_(folder + "orbiscape.lock"), socket_path_(folder + "orbiscape.socket") {}

  ~FolderServer() override { Withdraw(); }

  const char* Kind() const override { return "runtime folder"; }

  InstanceClaim Claim() override {
    // The flock lasts while lock_fd_ stays open and ends with the process, so a lock file left
    // behind by a dead instance does not block a new claim.
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return InstanceClaim::kFailed;
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return InstanceClaim::kFirst;
    const int error = errno;
    ::close(lock_fd_);
    lock_fd_ = -1;
    // EWOULDBLOCK is the non-blocking lock's answer when another open file holds it; any other
    // error cannot decide the claim.
    return error == EWOULDBLOCK ? InstanceClaim::kRunning : InstanceClaim::kFailed;
  }

  SendResult Send(std::uint32_t command, std::string* message) override {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SendResult::kFailed;
    sockaddr_un address = Address();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      // Nobody listens: an instance holding the lock has not published yet, otherwise none runs.
      return LockHeld() ? SendResult::kNotReady : SendResult::kNoInstance;
    }
    const std::string line = "Command " + std::to_string(command) + "\n";
    std::string answer;
    // The answer is read until the server closes the connection, which it does after its one line.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      char buffer[64];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A reply of "refused" or "unknown" and a newline gives that word as message and kRefused; no
    // reply at all gives kFailed.
    if (answer == "ok\n") return SendResult::kSent;
    if (message) *message = answer.empty() ? "no answer" : answer.substr(0, answer.find('\n'));
    return answer.empty() ? SendResult::kFailed : SendResult::kRefused;
  }

  // Holding the lock here short-circuits; LockHeld's own open would conflict with it anyway, since
  // flock locks belong to each open file description.
  bool InstanceRuns() override { return lock_fd_ >= 0 || LockHeld(); }

  HRESULT Publish(std::function<CommandAnswer(std::uint32_t)> handler) override {
    // Publishing needs the claim, and only one listener exists at a time.
    if (lock_fd_ < 0 || listen_fd_ >= 0) return E_FAIL;
    handler_ = std::move(handler);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return SystemError(errno);
    // The lock is ours, so a socket file left there is a dead instance's.
    ::unlink(socket_path_.c_str());
    sockaddr_un address = Address();
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 4) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(listen_fd_);
      listen_fd_ = -1;
      return SystemError(error);
    }
    // handler_ is set before the thread starts, so Serve reads it without a lock.
    thread_ = std::thread([this] { Serve(); });
    return S_OK;
  }

  void Unpublish() override {
    if (thread_.joinable()) {
      // One byte on the wake pipe makes Serve return; it is joined before the listening socket is
      // closed, so Serve never polls a closed descriptor.
      const char stop = 1;
      (void)!::write(wake_[1], &stop, 1);
      thread_.join();
    }
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());
      listen_fd_ = -1;
    }
    // Leaves every descriptor at -1, so a later Publish starts from nothing.
    for (int& fd : wake_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  void Withdraw() override {
    Unpublish();
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);
      lock_fd_ = -1;
    }
  }

  // Properties and the session-end handler belong to the bus form; here they are dropped.
  void SetStatus(const std::string&) override {}
  void SetIcon(std::int32_t) override {}
  void SetRunning(bool) override {}
  void PictureInstalled(const std::string&) override {}
  void OnSessionEnd(std::function<void()>) override {}

 private:
  sockaddr_un Address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address is zeroed and at most size-1 bytes are copied, so sun_path stays NUL-terminated.
    std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  bool LockHeld() const {
    // Without O_CREAT a missing lock file means no instance; a free lock is taken and given up
    // again by close.
    const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }

  void Serve() {
    while (true) {
      // Both descriptors are watched with no timeout, and one client is served at a time.
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake pipe is checked first, so a stop wins over a waiting client.
      if (fds[1].revents) return;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // One short line; a client that sends nothing within a second is dropped.
      pollfd in{client, POLLIN, 0};
      std::string line;
      char buffer[64];
      // Reading stops at a newline, after 64 bytes, at end of file, or after a second with no
      // data.
      while (line.find('\n') == std::string::npos && line.size() < 64 && ::poll(&in, 1, 1000) > 0) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
      }
      const char* answer = "unknown\n";
      unsigned long command = 0;
      // For example "Command 12" passes 12 to the handler on this thread; text that does not match
      // is answered "unknown" without calling it.
      if (std::sscanf(line.c_str(), "Command %lu", &command) == 1) {
        switch (handler_ ? handler_(static_cast<std::uint32_t>(command)) : CommandAnswer::kRefused) {
          case CommandAnswer::kDone: answer = "ok\n"; break;
          case CommandAnswer::kRefused: answer = "refused\n"; break;
          case CommandAnswer::kUnknown: break;
        }
      }
      (void)!::send(client, answer, std::strlen(answer), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  const std::string lock_path_;
  const std::string socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::function<CommandAnswer(std::uint32_t)> handler_;
};

}  // namespace

std::unique_ptr<ILocalServer> CreateRuntimeFolderServer(const std::string& folder) {
  std::string f = folder;
  // An empty folder means $XDG_RUNTIME_DIR, which must be absolute; for example /tmp/rt becomes
  // /tmp/rt/, holding orbiscape.lock and orbiscape.socket.
  if (f.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return nullptr;
    f = runtime;
  }
  if (f.back() != '/') f += '/';
  return std::make_unique<FolderServer>(f);
}

bool SessionBusAnnounced() {
  const char* announced = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // For the runtime folder only the existence of its "bus" entry is tested.
  return (announced != nullptr && *announced != '\0') ||
         (runtime != nullptr && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0);
}

std::unique_ptr<ILocalServer> CreateLocalServer(BusLoop* loop) {
  // A private connection: its "closed" signal is this program's alone. Only a bus the
  // session announces is used.
  GDBusConnection* connection = SessionBusAnnounced() ? OpenPrivateBus(false) : nullptr;
  // When no announced bus can be opened, the folder form is tried, which is null itself without a
  // runtime folder.
  if (connection != nullptr) return std::make_unique<BusServer>(loop, connection);
  return CreateRuntimeFolderServer();
}

}  // namespace orbiscape
