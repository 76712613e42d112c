/*
 * Turns the logind lock state and screen-saver activity seen over D-Bus into logon event values.
 * SubscribeLogonEvents builds a BusSubscription and runs its Start on the BusLoop's thread. Start
 * opens private system and session bus connections, finds this process's logind session,
 * subscribes to its signals and to each listed saver's ActiveChanged, then reads the current
 * states. Every signal callback and every initial read passes a state to
 * SessionEventSources::Report, which keeps one flag per source and hands only changes that are in
 * the mask to the receiver. CSensLogonSpy is a separate subscriber that filters delivered events
 * by a mask set through SetReceiver.
 */
#include "system/session_events.h"

#include <unistd.h>

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/local_server.h"

namespace orbiscape {

// Only the flag update is under the mutex; the receiver is called after the lock is released, so a
// receiver that reports again does not deadlock. Example: logind reporting true while its flag is
// false gives kLogonEventDisplayLock (8), which kLogonEventMask (120 = 8+16+32+64) lets through.
void SessionEventSources::Report(Source source, bool on) {
  {
    std::lock_guard lock(mutex_);
    // A repeat of the current state returns here, so two Lock signals in a row yield a single
    // event.
    if (on_[source] == on) return;
    on_[source] = on;
  }
  std::uint32_t event;
  // Every screen-saver source maps to the same start and stop values, but each keeps its own flag,
  // so two savers turning active give two start events.
  if (source == kLogind)
    event = on ? kLogonEventDisplayLock : kLogonEventDisplayUnlock;
  else
    event = on ? kLogonEventScreenSaverStart : kLogonEventScreenSaverStop;
  // mask_ and receiver_ are const and read without the lock; an event outside the mask is dropped
  // although the flag has already changed.
  if ((mask_ & event) != 0 && receiver_) receiver_(event);
}

namespace {

// Mask and receiver are replaced together under one lock; the mask starts at 0, so nothing is
// forwarded before SetReceiver.
class CSensLogonSpy final : public ComObject<ISensLogonSpy> {
 public:
  void SetReceiver(std::uint32_t mask, LogonReceiver receiver) override {
    std::lock_guard lock(mutex_);
    mask_ = mask;
    receiver_ = std::move(receiver);
  }
  void Deliver(std::uint32_t event) override {
    LogonReceiver receiver;
    {
      std::lock_guard lock(mutex_);
      if ((mask_ & event) == 0) return;
      // Copied under the lock and called outside it, so a SetReceiver running meanwhile, even from
      // inside the receiver, neither deadlocks nor destroys the function being called.
      receiver = receiver_;
    }
    if (receiver) receiver(event);
  }

 private:
  std::mutex mutex_;
  std::uint32_t mask_ = 0;
  LogonReceiver receiver_;
};

}  // namespace

// After the argument check *out is set to null before any other failure, so a caller sees null on
// CLASS_E_NOAGGREGATION; any outer object is refused.
HRESULT CreateSensLogonSpy(IUnknown* outer, IUnknown** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  *out = static_cast<ISensLogonSpy*>(new CSensLogonSpy);
  return S_OK;
}

namespace {

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";
// Each synchronous call waits at most 5000 ms, so LogindSessionPath, which may make three calls,
// can hold its thread for up to 15 seconds.
constexpr int kCallTimeoutMs = 5000;

// Its name serves as bus name and interface for the signal match and for GetActive; Start derives
// the object path from it.
struct Saver {
  const char* name;  // the bus name, also the interface
  SessionEventSources::Source source;
};
constexpr Saver kSavers[] = {
    {"org.freedesktop.ScreenSaver", SessionEventSources::kFreedesktopSaver},
    {"org.gnome.ScreenSaver", SessionEventSources::kGnomeSaver},
    {"org.cinnamon.ScreenSaver", SessionEventSources::kCinnamonSaver},
    {"org.mate.ScreenSaver", SessionEventSources::kMateSaver},
};

// The object path of this process's logind session: by $XDG_SESSION_ID, else by process id,
// else logind's "auto" session. Empty when logind does not answer.
std::string LogindSessionPath(GDBusConnection* system) {
  // Returns an empty string for any failed call, whether an error reply or a timeout;
  // NO_AUTO_START keeps the call from starting logind when it is not running.
  auto ask = [system](const char* method, GVariant* args) -> std::string {
    GVariant* reply = g_dbus_connection_call_sync(system, kLogind, "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", method, args, G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    // &o borrows the path from the reply, so it is copied into result before the reply is
    // released.
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
  };
  std::string path;
  // An unset or empty XDG_SESSION_ID goes straight to the process-id lookup.
  if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr && *id != '\0')
    path = ask("GetSession", g_variant_new("(s)", id));
  if (path.empty()) path = ask("GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())));
  if (path.empty()) path = ask("GetSession", g_variant_new("(s)", "auto"));
  return path;
}

bool ReadLockedHint(GDBusConnection* system, const std::string& path, bool* locked) {
  GVariant* reply = g_dbus_connection_call_sync(system, kLogind, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kSessionInterface, "LockedHint"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                                                nullptr, nullptr);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Only a boolean counts; a missing reply or any other type returns false and leaves *locked as
  // it was, so Start reports nothing.
  const bool ok = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN);
  if (ok) *locked = g_variant_get_boolean(value);
  // Both the unboxed value and the reply carry their own references, so both are released.
  g_variant_unref(value);
  g_variant_unref(reply);
  return ok;
}

bool ReadSaverActive(GDBusConnection* session, const Saver& saver, const char* path, bool* active) {
  GVariant* reply = g_dbus_connection_call_sync(session, saver.name, path, saver.name, "GetActive", nullptr,
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                                                nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean on = FALSE;
  g_variant_get(reply, "(b)", &on);
  g_variant_unref(reply);
  *active = on;
  return true;
}

class BusSubscription final : public LogonSubscription {
 public:
  BusSubscription(BusLoop* loop, std::uint32_t mask, LogonReceiver receiver)
      : loop_(loop), sources_(mask, std::move(receiver)) {}

  // The subscriptions are removed on the loop's thread, where Start added them, and only then are
  // the connections released, since each id belongs to its connection and each callback gets this
  // as user data.
  ~BusSubscription() override {
    loop_->Run([this] {
      for (auto& [connection, id] : subscriptions_) g_dbus_connection_signal_unsubscribe(connection, id);
      subscriptions_.clear();
    });
    if (system_) g_object_unref(system_);
    if (session_) g_object_unref(session_);
  }

  // On the loop's thread.
  bool Start() {
    system_ = OpenPrivateBus(true);
    if (SessionBusAnnounced()) session_ = OpenPrivateBus(false);
    if (system_) {
      session_path_ = LogindSessionPath(system_);
      if (!session_path_.empty()) {
        // arg0 set to the Session interface lets only PropertiesChanged for that interface
        // through.
        Subscribe(system_, kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged", session_path_.c_str(),
                  kSessionInterface, &BusSubscription::OnLogindProperties);
        // A null member matches every Session signal at the path; OnLogindSignal acts only on Lock
        // and Unlock.
        Subscribe(system_, kLogind, kSessionInterface, nullptr, session_path_.c_str(), nullptr,
                  &BusSubscription::OnLogindSignal);
        if (bool locked = false; ReadLockedHint(system_, session_path_, &locked) && locked)
          sources_.Report(SessionEventSources::kLogind, true);
      }
    }
    if (session_) {
      for (const Saver& saver : kSavers) {
        Subscribe(session_, saver.name, saver.name, "ActiveChanged", nullptr, nullptr, &BusSubscription::OnSaverSignal);
        // A screen saver that is already running when the program starts counts as started.
        std::string path = "/" + std::string(saver.name);
        // Dots become slashes after the leading slash is added: org.gnome.ScreenSaver gives
        // /org/gnome/ScreenSaver.
        for (char& c : path) c = c == '.' ? '/' : c;
        if (bool active = false; ReadSaverActive(session_, saver, path.c_str(), &active) && active)
          sources_.Report(saver.source, true);
      }
    }
    return system_ != nullptr || session_ != nullptr;
  }

 private:
  // Records each connection and id for the destructor; this is passed as user data with no destroy
  // notify, which is why the destructor removes every subscription first.
  void Subscribe(GDBusConnection* connection, const char* sender, const char* interface, const char* member,
                 const char* path, const char* arg0, GDBusSignalCallback callback) {
    const guint id = g_dbus_connection_signal_subscribe(connection, sender, interface, member, path, arg0,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
    subscriptions_.emplace_back(connection, id);
  }

  static void OnLogindProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data) {
    // Parameters are the interface, the changed properties and the invalidated names; another
    // shape is ignored, and a LockedHint listed only as invalidated produces no report.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    gboolean locked = FALSE;
    // A change that leaves LockedHint out, such as another session property, changes nothing.
    if (g_variant_lookup(changed, "LockedHint", "b", &locked))
      static_cast<BusSubscription*>(data)->sources_.Report(SessionEventSources::kLogind, locked);
    g_variant_unref(changed);
  }

  static void OnLogindSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                             gpointer data) {
    auto* self = static_cast<BusSubscription*>(data);
    if (std::strcmp(signal, "Lock") == 0) self->sources_.Report(SessionEventSources::kLogind, true);
    if (std::strcmp(signal, "Unlock") == 0) self->sources_.Report(SessionEventSources::kLogind, false);
  }

  static void OnSaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar*,
                            GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    // The source is found by matching the signal's interface against the table; an interface not
    // listed reports nothing.
    for (const Saver& saver : kSavers)
      if (std::strcmp(interface, saver.name) == 0) static_cast<BusSubscription*>(data)->sources_.Report(saver.source, active);
  }

  BusLoop* const loop_;
  SessionEventSources sources_;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* session_ = nullptr;
  // Empty when logind did not answer, in which case no system-bus subscription is made.
  std::string session_path_;
  std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
};

}  // namespace

// On failure *out is left unchanged and the subscription is destroyed, which removes whatever
// Start had subscribed. started is read right after Run, so this relies on Run having executed the
// lambda before it returns.
HRESULT SubscribeLogonEvents(BusLoop* loop, std::uint32_t mask, LogonReceiver receiver,
                             std::unique_ptr<LogonSubscription>* out) {
  if (loop == nullptr || out == nullptr) return E_INVALIDARG;
  auto subscription = std::make_unique<BusSubscription>(loop, mask, std::move(receiver));
  bool started = false;
  loop->Run([&] { started = subscription->Start(); });
  if (!started) return E_FAIL;
  *out = std::move(subscription);
  return S_OK;
}

}  // namespace orbiscape
