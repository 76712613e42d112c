/*
 * Puts pictures on the desktop and reads them back through per-desktop back ends, with the X11
 * root pixmap as the fallback, and records and restores the user's own wallpaper in a key file.
 * The desktop kind comes from the environment and, failing that, from names owned on the session
 * bus. An install goes from InstallWallpaper through State::InstallWith: a span is cut into
 * per-monitor files when the back end cannot span, then applied, read back and compared. Reads go
 * through State::Read, which joins our per-monitor parts back into one spanning picture. All state
 * sits in State behind one mutex; back ends are made lazily and only once.
 */
#include "output/wallpaper.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "displays/monitor_enumerator.h"
#include "output/device_renderer.h"
#include "output/picture_files.h"
#include "output/wallpaper_backend.h"
#include "toolbox/files.h"
#include "toolbox/folders.h"
#include "toolbox/log.h"

namespace orbiscape {

// Zoom and span both map to proportional stretching; scaled (3) and any unknown code fall to
// centre through the default.
std::int32_t BackgroundPlacementOf(std::int32_t placement) {
  switch (placement) {
    case kPlacementTile: return kPlaceTile;
    case kPlacementStretch: return kPlaceStretch;
    case kPlacementZoom:
    case kPlacementSpan: return kPlaceStretchKeepingProportions;
    default: return kPlaceCentre;
  }
}

// g_filename_from_uri yields null for anything that is not a local file URI, which becomes an
// empty string; the error detail is dropped.
std::string PathOfFileUri(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string out = path != nullptr ? path : "";
  g_free(path);
  return out;
}

// A path GLib cannot turn into a URI (a relative one, for example) gives an empty string.
std::string FileUriOf(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

// Without DBUS_SESSION_BUS_ADDRESS no connection is tried, and the warning names the missing
// variable. The caller owns the returned reference, or gets null.
GDBusConnection* SessionBus(log4cpp::Category* log, const char* desktop) {
  GError* error = nullptr;
  GDBusConnection* bus =
      std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  if (bus == nullptr && log != nullptr)
    ORB_LOG(*log, log4cpp::Priority::WARN, kWallpaperSource, "No session bus for %s: %s\n", desktop,
            error != nullptr ? error->message : "DBUS_SESSION_BUS_ADDRESS is not set");
  g_clear_error(&error);
  return bus;
}

// A dot counts as the extension only when it follows the last slash, so dots in folder names are
// ignored. For example, "/a.b/X.JPG" with 2 gives "/a.b/X-2.JPG", and "/a.b/X" with 2 gives
// "/a.b/X-2".
std::string MonitorPartPath(const std::string& path, std::uint32_t number) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const std::size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size();
  return path.substr(0, cut) + "-" + std::to_string(number) + path.substr(cut);
}

namespace {

// The whole picture that `part` was cut from ("X-2.JPG" → "X.JPG"), when it is one of ours.
std::string WholePictureOf(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  const std::string name = part.substr(slash == std::string::npos ? 0 : slash + 1);
  // The part's own file name must pass IsPictureFileName; otherwise the result is empty, which
  // callers take as "not one of ours".
  if (!IsPictureFileName(name)) return {};
  // The dash must lie between the last slash and the last dot, so a dash inside a folder name is
  // not taken for the part number: "/p-q/X.JPG" gives empty.
  const std::size_t dash = part.rfind('-');
  const std::size_t dot = part.rfind('.');
  if (dash == std::string::npos || dot == std::string::npos || dash > dot || (slash != std::string::npos && dash < slash))
    return {};
  return part.substr(0, dash) + part.substr(dot);
}

// Only the file name after the last slash is tested, so folder names play no part.
bool IsOurPicture(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return !path.empty() && IsPictureFileName(std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1));
}

struct KindName {
  DesktopKind kind;
  const char* name;
};
// The canonical names: ORBISCAPE_DESKTOP is matched against these, and DesktopKindName returns
// them. Each kind appears once.
constexpr KindName kKindNames[] = {
    {DesktopKind::kGnome, "gnome"}, {DesktopKind::kCinnamon, "cinnamon"}, {DesktopKind::kMate, "mate"},
    {DesktopKind::kXfce, "xfce"},   {DesktopKind::kKde, "kde"},           {DesktopKind::kLxqt, "lxqt"},
    {DesktopKind::kSway, "sway"},   {DesktopKind::kX11, "x11"},
};

// The names desktops give themselves in XDG_CURRENT_DESKTOP and DESKTOP_SESSION.
constexpr KindName kSessionNames[] = {
    {DesktopKind::kGnome, "gnome"},       {DesktopKind::kGnome, "unity"},        {DesktopKind::kGnome, "budgie"},
    {DesktopKind::kGnome, "ubuntu"},      {DesktopKind::kGnome, "pantheon"},     {DesktopKind::kCinnamon, "x-cinnamon"},
    {DesktopKind::kCinnamon, "cinnamon"}, {DesktopKind::kMate, "mate"},          {DesktopKind::kXfce, "xfce"},
    {DesktopKind::kKde, "kde"},           {DesktopKind::kKde, "plasma"},         {DesktopKind::kKde, "plasmawayland"},
    {DesktopKind::kLxqt, "lxqt"},         {DesktopKind::kSway, "sway"},
};

// The bus names a running desktop owns, looked at when the environment says nothing.
constexpr KindName kBusNames[] = {
    {DesktopKind::kGnome, "org.gnome.Shell"},         {DesktopKind::kCinnamon, "org.Cinnamon"},
    {DesktopKind::kMate, "org.mate.SessionManager"}, {DesktopKind::kXfce, "org.xfce.SessionManager"},
    {DesktopKind::kKde, "org.kde.plasmashell"},       {DesktopKind::kLxqt, "org.lxqt.session"},
};

// Matching is case-insensitive but exact, because the table entries are lowercase. For example,
// "X-Cinnamon" becomes "x-cinnamon" and gives kCinnamon, while "GNOME-Flashback" gives kNone.
DesktopKind KindOfName(std::string_view name, std::span<const KindName> table) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const KindName& k : table)
    if (lower == k.name) return k.kind;
  return DesktopKind::kNone;
}

// The first known entry of a ':'-separated list.
DesktopKind KindOfList(const char* list, std::span<const KindName> table) {
  if (list == nullptr) return DesktopKind::kNone;
  std::string_view rest(list);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const DesktopKind k = KindOfName(rest.substr(0, colon), table);
    if (k != DesktopKind::kNone) return k;
    // The last entry has no colon; colon + 1 would wrap to 0 and the loop would repeat that entry
    // forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return DesktopKind::kNone;
}

// Asks the bus daemon NameHasOwner for each name in table order, with a 2000 ms timeout per call.
// The first owned name wins, so the table order decides between several running desktops. A failed
// call counts as not owned, and nothing is logged.
DesktopKind KindOfBusNames() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return DesktopKind::kNone;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return DesktopKind::kNone;
  DesktopKind found = DesktopKind::kNone;
  for (const KindName& k : kBusNames) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", k.name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (owned) {
      found = k.kind;
      break;
    }
  }
  g_object_unref(bus);
  return found;
}

// The shown monitors with the numbers their parts are named by (clones share one).
struct ShownMonitor {
  DisplayTarget target;
  // 0 means no enumerator name matched and no earlier clone was found; such a monitor's part is
  // then named "-0".
  std::uint32_t number = 0;
};

// Inactive targets and targets with an empty rectangle are left out, and the order of `targets` is
// kept. When the enumerator cannot be created, the result is empty.
std::vector<ShownMonitor> ShownMonitors(const std::vector<DisplayTarget>& targets) {
  Ref<IMonitorEnumerator> e;
  std::vector<ShownMonitor> shown;
  if (CreateMonitorEnumerator(targets, e.Put()) != S_OK) return shown;
  std::uint32_t count = 0;
  e->GetCount(&count);
  for (const DisplayTarget& t : targets) {
    if (!t.active || t.rect.empty()) continue;
    ShownMonitor m{t, 0};
    // Enumerator indices are tried from 1 to count, and the loop stops at the first device name
    // that matches.
    for (std::uint32_t i = 1; i <= count && m.number == 0; ++i) {
      std::uint32_t number = 0;
      char name[64] = "";
      if (e->GetMonitor(i, &number, name, sizeof name) == S_OK && t.device_name == name) m.number = number;
    }
    for (const ShownMonitor& other : shown)  // a clone: the number of the output it mirrors
      if (m.number == 0 && other.target.source == t.source) m.number = other.number;
    shown.push_back(m);
  }
  return shown;
}

// One picture on every monitor reads as one picture, however a back end lists it.
WallpaperSetting Normalized(WallpaperSetting s) {
  // For example, {("DP-1","/a"),("HDMI-1","/a")} becomes {("","/a")}, equal to a setting that
  // lists "/a" once for the whole desktop. An empty list and the placement are left as they are.
  const bool same = !s.pictures.empty() && std::all_of(s.pictures.begin(), s.pictures.end(), [&](const MonitorPicture& p) {
    return p.path == s.pictures.front().path;
  });
  if (same) s.pictures = {{"", s.pictures.front().path}};
  return s;
}

// "placement: connector=path, ..." for the log.
std::string Describe(const WallpaperSetting& s) {
  // For example, a span on two monitors gives "6: DP-1=/p/X-1.JPG HDMI-1=/p/X-2.JPG"; a
  // whole-desktop entry shows as " =path".
  std::string text = std::to_string(s.placement) + ":";
  for (const MonitorPicture& p : s.pictures) text += " " + p.connector + "=" + p.path;
  return text;
}

MonitorList TargetsOf(const std::vector<ShownMonitor>& shown) {
  MonitorList list;
  for (const ShownMonitor& m : shown) list.push_back(m.target);
  return list;
}

// Cuts each monitor's rectangle out of the desktop picture `path` (scaled to the virtual
// desktop first when its size differs) into its own file beside it.
HRESULT CutMonitorParts(const std::string& path, const std::vector<ShownMonitor>& shown,
                        std::vector<MonitorPicture>* parts) {
  // Monitor rectangles are in virtual-desktop coordinates, so each cut is offset by the desktop
  // origin. With a monitor at x=-1920 beside one at x=0, the second is cut from source x 1920.
  const DisplayRect desktop = VirtualDesktopRect(TargetsOf(shown));
  Ref<IDeviceRenderer> picture;
  if (HRESULT hr = CreateDeviceRenderer(picture.Put()); hr != S_OK) return hr;
  if (HRESULT hr = picture->LoadImageFile(path.c_str()); hr != S_OK) return hr;
  if (picture->GetWidth() != desktop.width || picture->GetHeight() != desktop.height) {
    Ref<IDeviceRenderer> scaled;
    if (HRESULT hr = CreateDeviceRenderer(scaled.Put()); hr != S_OK) return hr;
    if (HRESULT hr = scaled->CreateBuffer(desktop.width, desktop.height, 32); hr != S_OK) return hr;
    if (HRESULT hr = scaled->DrawImage(picture.get(), kSourceDevice, 0, 0, desktop.width, desktop.height, nullptr);
        hr != S_OK)
      return hr;
    picture = scaled;
  }
  // `parts` is cleared only once the picture is loaded, so an early failure leaves it untouched; a
  // failure inside the loop leaves the parts made so far.
  parts->clear();
  for (const ShownMonitor& m : shown) {
    const std::string part_path = MonitorPartPath(path, m.number);
    // Clones share a number and so share a part file: it is written once, but each clone still
    // gets its own entry below.
    const bool done = std::any_of(parts->begin(), parts->end(), [&](const MonitorPicture& p) { return p.path == part_path; });
    if (!done) {
      Ref<IDeviceRenderer> part;
      const DisplayRect& r = m.target.rect;
      if (HRESULT hr = CreateDeviceRenderer(part.Put()); hr != S_OK) return hr;
      if (HRESULT hr = part->CreateBuffer(r.width, r.height, 32); hr != S_OK) return hr;
      if (HRESULT hr = part->DrawImagePart(picture.get(), kSourceDevice, 0, 0, r.x - desktop.x, r.y - desktop.y,
                                           r.width, r.height, nullptr);
          hr != S_OK)
        return hr;
      if (HRESULT hr = part->SaveImageFile(part_path.c_str(), PictureMimeType()); hr != S_OK) return hr;
    }
    parts->push_back({m.target.connector, part_path});
  }
  return S_OK;
}

// Reads the user's picture folder from user-dirs.dirs ("$HOME/..." or an absolute path).
std::string PicturesFromUserDirs(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::vector<std::uint8_t> bytes;
  // The file is read up to 64 KiB, and a missing or unreadable file means no answer.
  if (ReadFile(file, 1 << 16, &bytes) != S_OK) return {};
  const std::string text(bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    // After the last line, `at` moves past the end of the text and the loop ends.
    at = end + 1;
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
    // The key comparison fails first on an empty line, so back() is reached only on a line at
    // least as long as the key. Leading spaces or quotes escaped inside the value are not handled.
    if (line.substr(0, kKey.size()) != kKey || line.back() != '"') continue;
    std::string value(line.substr(kKey.size(), line.size() - kKey.size() - 1));
    // For example, "$HOME/Bilder" with home "/home/u" gives "/home/u/Bilder". A value that is
    // still not absolute is skipped, and a later line may still match.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

// kNone has no table entry, so it falls through to "none".
const char* DesktopKindName(DesktopKind kind) {
  for (const KindName& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "none";
}

DesktopKind DetectDesktop() {
  // An ORBISCAPE_DESKTOP value that names no kind is ignored, and detection goes on as if it were
  // unset.
  if (const char* forced = std::getenv("ORBISCAPE_DESKTOP")) {
    const DesktopKind k = KindOfName(forced, kKindNames);
    if (k != DesktopKind::kNone) return k;
  }
  DesktopKind k = KindOfList(std::getenv("XDG_CURRENT_DESKTOP"), kSessionNames);
  if (k == DesktopKind::kNone) k = KindOfList(std::getenv("DESKTOP_SESSION"), kSessionNames);
  if (k == DesktopKind::kNone && std::getenv("SWAYSOCK") != nullptr) k = DesktopKind::kSway;
  // This can block for up to 2 s per bus name when the daemon does not answer.
  if (k == DesktopKind::kNone) k = KindOfBusNames();
  if (k == DesktopKind::kNone && std::getenv("DISPLAY") != nullptr) k = DesktopKind::kX11;
  return k;
}

std::string UserPicturesFolder() {
  // A relative XDG_PICTURES_DIR is ignored, as is a HOME that is not absolute.
  if (const char* dir = std::getenv("XDG_PICTURES_DIR"); dir != nullptr && dir[0] == '/') return dir;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  const std::string from_file = PicturesFromUserDirs(home);
  // ~/Pictures is returned whether or not it exists; KeepLastPicture makes it.
  return from_file.empty() ? std::string(home) + "/Pictures" : from_file;
}

// Every public method locks `mutex` before touching these members, and the helpers below assume it
// is held. The mutex is not recursive, so a helper must never call a public method.
struct WallpaperInstaller::State {
  DesktopKind desktop;
  log4cpp::Category* log;
  DisplaySource displays;
  mutable std::mutex mutex;
  // The flags make creation happen once even when it yields null, so a desktop without a back end
  // is not searched again on every call.
  bool desktop_made = false;
  bool fallback_made = false;
  std::unique_ptr<WallpaperBackend> desktop_backend;
  std::unique_ptr<WallpaperBackend> fallback;
  WallpaperBackend* last = nullptr;  // the back end of the last successful install
  std::string user_path;
  std::int32_t user_placement = 0;

  // kX11 gets no desktop back end, even though the table lists one; X11 is reached only through
  // Fallback.
  WallpaperBackend* Desktop() {
    if (!desktop_made) {
      desktop_made = true;
      for (const BackendEntry& e : WallpaperBackends())
        if (e.kind == desktop && desktop != DesktopKind::kX11) desktop_backend = e.make(log);
    }
    return desktop_backend.get();
  }
  WallpaperBackend* Fallback() {
    if (!fallback_made) {
      fallback_made = true;
      // DISPLAY is looked at only on the first call, so a later change has no effect.
      if (std::getenv("DISPLAY") != nullptr) fallback = MakeX11Backend(log);
    }
    return fallback.get();
  }
  // The back end that serves reads: the one that installed last, else by the flag.
  WallpaperBackend* Reader(bool use_desktop) {
    // `last` is also set by RestoreUserWallpaper. Once it is set, `use_desktop` no longer matters.
    if (last != nullptr) return last;
    WallpaperBackend* d = use_desktop ? Desktop() : nullptr;
    return d != nullptr ? d : Fallback();
  }

  std::vector<ShownMonitor> Monitors() {
    std::vector<DisplayTarget> targets;
    // When the source fails, no targets are passed on, which gives no shown monitors.
    if (displays && displays(&targets) != S_OK) targets.clear();
    return ShownMonitors(targets);
  }

  // The format takes two strings and an HRESULT; callers with only one string pass "" as `b`.
  void LogError(const char* format, const char* a, const char* b, HRESULT hr) {
    if (log != nullptr) ORB_LOG_ERROR(*log, kWallpaperSource, format, a, b, hr);
  }

  HRESULT InstallWith(WallpaperBackend* backend, const std::string& path, std::int32_t placement) {
    const std::vector<ShownMonitor> shown = Monitors();
    const MonitorList monitors = TargetsOf(shown);
    WallpaperSetting setting;
    setting.placement = placement;
    if (placement == kPlacementSpan && !backend->CanSpan() && !path.empty()) {
      // With one shown monitor, or none when monitors cannot be read, nothing is cut. The whole
      // picture is then stretched, so a one-monitor span reads back as placement 2.
      if (shown.size() > 1) {
        if (HRESULT hr = CutMonitorParts(path, shown, &setting.pictures); hr != S_OK) {
          LogError("Failed to cut %s per monitor for %s: error %d.\n", path.c_str(), backend->Name(), hr);
          return hr;
        }
      }
      // Each monitor's own part fills it exactly.
      setting.placement = kPlacementStretch;
    }
    // A single entry with an empty connector stands for the whole desktop, including the empty
    // path that clears the picture.
    if (setting.pictures.empty()) setting.pictures.push_back({"", path});
    HRESULT hr = backend->Apply(setting, monitors);
    WallpaperSetting back;
    if (hr == S_OK) hr = backend->Read(monitors, &back);
    // Both sides are normalized, so a back end that reports the same picture per monitor still
    // matches a whole-desktop setting.
    if (hr == S_OK && !(Normalized(back) == Normalized(setting))) {
      hr = E_FAIL;
      LogError("The desktop shows %s instead of %s (%d).\n", Describe(back).c_str(), Describe(setting).c_str(), hr);
    } else if (hr != S_OK) {
      LogError("Failed to install %s with %s: error %d.\n", path.c_str(), backend->Name(), hr);
    }
    // A failed install leaves `last` as it was, so reads keep going to the previously working back
    // end.
    if (hr == S_OK) last = backend;
    return hr;
  }

  HRESULT Read(WallpaperBackend* backend, std::string* path, std::int32_t* placement) {
    WallpaperSetting setting;
    const HRESULT hr = backend->Read(TargetsOf(Monitors()), &setting);
    if (hr != S_OK) return hr;
    *placement = setting.placement;
    // For example, DP-1=/p/X-1.JPG and HDMI-1=/p/X-2.JPG, with /p/X.JPG on disk, are reported as
    // /p/X.JPG with placement 6.
    if (setting.pictures.size() > 1 || (setting.pictures.size() == 1 && !setting.pictures[0].connector.empty())) {
      // Parts of one of our pictures read as that picture spanning the desktop.
      const std::string whole = WholePictureOf(setting.pictures.front().path);
      const bool same = !whole.empty() && std::all_of(setting.pictures.begin(), setting.pictures.end(), [&](auto& p) {
        return WholePictureOf(p.path) == whole;
      });
      // If the whole picture is gone, the first part's path is reported with the back end's
      // placement.
      if (same && IsFile(whole)) {
        *path = whole;
        *placement = kPlacementSpan;
        return S_OK;
      }
    }
    *path = setting.pictures.empty() ? std::string() : setting.pictures.front().path;
    return S_OK;
  }
};

// No back end is made here; Desktop and Fallback make them on first use.
WallpaperInstaller::WallpaperInstaller(DesktopKind desktop, log4cpp::Category* log, DisplaySource displays)
    : state_(std::make_unique<State>()) {
  state_->desktop = desktop;
  state_->log = log;
  state_->displays = std::move(displays);
}

WallpaperInstaller::~WallpaperInstaller() = default;

// The fallback is tried when the flag is off, when there is no desktop back end, or when its
// install failed; its result is then returned. E_FAIL when neither back end exists.
HRESULT WallpaperInstaller::InstallWallpaper(const std::string& path, std::int32_t placement,
                                             bool use_desktop_interface) {
  std::lock_guard lock(state_->mutex);
  HRESULT hr = E_FAIL;
  if (use_desktop_interface) {
    if (WallpaperBackend* d = state_->Desktop()) {
      hr = state_->InstallWith(d, path, placement);
      if (hr == S_OK) return hr;
    }
  }
  if (WallpaperBackend* f = state_->Fallback()) hr = state_->InstallWith(f, path, placement);
  return hr;
}

HRESULT WallpaperInstaller::GetCurrentWallpaper(std::string* path, std::int32_t* placement,
                                                bool use_desktop_interface) {
  // The outputs are cleared before locking, so any failure leaves an empty path and placement 0.
  if (path == nullptr) return E_INVALIDARG;
  std::int32_t ignored = 0;
  if (placement == nullptr) placement = &ignored;
  path->clear();
  *placement = 0;
  std::lock_guard lock(state_->mutex);
  WallpaperBackend* backend = state_->Reader(use_desktop_interface);
  return backend != nullptr ? state_->Read(backend, path, placement) : E_FAIL;
}

// Nothing is stored; the arguments are ignored.
HRESULT WallpaperInstaller::SetWallpaperOrigin(std::int32_t, std::int32_t) { return S_OK; }

// Makes the desktop back end on the first call.
bool WallpaperInstaller::IsActiveDesktopEnabled() {
  std::lock_guard lock(state_->mutex);
  return state_->Desktop() != nullptr;
}

std::string WallpaperInstaller::LastBackend() const {
  std::lock_guard lock(state_->mutex);
  return state_->last != nullptr ? state_->last->Name() : "";
}

namespace {

// The group for the back end name, path and placement; the back end's own values go in a group
// named after the back end.
constexpr const char* kRecordGroup = "wallpaper";

// Reads the record file into a key file; null when there is none or it cannot be read.
GKeyFile* LoadRecord(const std::string& data_folder) {
  std::vector<std::uint8_t> bytes;
  if (ReadFile(data_folder + kUserWallpaperFileName, 1 << 20, &bytes) != S_OK) return nullptr;
  GKeyFile* file = g_key_file_new();
  if (!g_key_file_load_from_data(file, reinterpret_cast<const char*>(bytes.data()), bytes.size(), G_KEY_FILE_NONE,
                                 nullptr)) {
    g_key_file_free(file);
    return nullptr;
  }
  return file;
}

std::string KeyString(GKeyFile* file, const char* group, const char* key) {
  // A missing group or key gives an empty string.
  gchar* value = g_key_file_get_string(file, group, key, nullptr);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

}  // namespace

HRESULT WallpaperInstaller::RecordUserWallpaper(const std::string& data_folder) {
  std::lock_guard lock(state_->mutex);
  // The desktop back end is asked first, whatever `last` is.
  WallpaperBackend* backend = state_->Desktop();
  if (backend == nullptr) backend = state_->Fallback();
  if (backend == nullptr) return E_FAIL;
  std::string path;
  std::int32_t placement = 0;
  if (HRESULT hr = state_->Read(backend, &path, &placement); hr != S_OK) return hr;

  if (IsOurPicture(path)) {
    // A run that never put the desktop back: the record it made at its start still holds.
    GKeyFile* file = LoadRecord(data_folder);
    if (file == nullptr) return kErrNothing;
    state_->user_path = KeyString(file, kRecordGroup, "path");
    // A missing placement key reads as 0.
    state_->user_placement = g_key_file_get_integer(file, kRecordGroup, "placement", nullptr);
    g_key_file_free(file);
    return S_OK;
  }

  WallpaperState values;
  if (HRESULT hr = backend->SaveState(TargetsOf(state_->Monitors()), data_folder, &values); hr != S_OK) return hr;
  GKeyFile* file = g_key_file_new();
  g_key_file_set_string(file, kRecordGroup, "backend", backend->Name());
  g_key_file_set_string(file, kRecordGroup, "path", path.c_str());
  g_key_file_set_integer(file, kRecordGroup, "placement", placement);
  // These go under the back end's name, the group RestoreUserWallpaper reads by the recorded
  // "backend" value.
  for (const auto& [name, value] : values) g_key_file_set_string(file, backend->Name(), name.c_str(), value.c_str());
  gsize size = 0;
  gchar* text = g_key_file_to_data(file, &size, nullptr);
  g_key_file_free(file);
  const HRESULT hr =
      ReplaceFile(data_folder + kUserWallpaperFileName, {reinterpret_cast<const std::uint8_t*>(text), size});
  g_free(text);
  if (hr != S_OK) {
    state_->LogError("Failed to record the wallpaper in %s%s: error %d.\n", data_folder.c_str(),
                     kUserWallpaperFileName, hr);
    return hr;
  }
  // The fields change only after the file is written, so a failed write keeps the earlier values.
  state_->user_path = path;
  state_->user_placement = placement;
  return S_OK;
}

void WallpaperInstaller::GetUserWallpaper(std::string* path, std::int32_t* placement) const {
  std::lock_guard lock(state_->mutex);
  // Before any successful record, these are an empty path and 0.
  if (path != nullptr) *path = state_->user_path;
  if (placement != nullptr) *placement = state_->user_placement;
}

// Only the back end's saved values are replayed through RestoreState; the recorded path and
// placement are not used here.
HRESULT WallpaperInstaller::RestoreUserWallpaper(const std::string& data_folder) {
  std::lock_guard lock(state_->mutex);
  GKeyFile* file = LoadRecord(data_folder);
  if (file == nullptr) return kErrNothing;
  const std::string name = KeyString(file, kRecordGroup, "backend");
  WallpaperBackend* backend = nullptr;
  // The desktop back end comes first, so it wins when both share the recorded name. For example,
  // an "x11" record in a GNOME session is served by the fallback when DISPLAY is set.
  for (WallpaperBackend* b : {state_->Desktop(), state_->Fallback()})
    if (backend == nullptr && b != nullptr && name == b->Name()) backend = b;
  WallpaperState values;
  gsize count = 0;
  gchar** keys = g_key_file_get_keys(file, name.c_str(), &count, nullptr);
  // The values are collected before the back end is checked, so the key file is freed on every
  // path.
  for (gsize i = 0; i < count; ++i) values.emplace_back(keys[i], KeyString(file, name.c_str(), keys[i]));
  g_strfreev(keys);
  g_key_file_free(file);
  if (backend == nullptr) {
    state_->LogError("The wallpaper was recorded for %s%s, not this desktop: error %d.\n", name.c_str(), "", E_FAIL);
    return E_FAIL;
  }
  const HRESULT hr = backend->RestoreState(values);
  if (hr != S_OK) state_->LogError("Failed to restore the wallpaper with %s%s: error %d.\n", name.c_str(), "", hr);
  else state_->last = backend;
  return hr;
}

HRESULT WallpaperInstaller::KeepLastPicture(bool use_desktop_interface) {
  // The pictures folder is made when the user has none yet, as a file manager would.
  const std::string folder = UserPicturesFolder();
  if (folder.empty() || !MakeFolders(folder)) return S_FALSE;
  std::string path;
  std::int32_t placement = 0;
  // The placement read is kept, so a joined span picture is installed again as a span and cut
  // afresh.
  if (GetCurrentWallpaper(&path, &placement, use_desktop_interface) != S_OK || path.empty()) return S_FALSE;
  std::vector<std::uint8_t> bytes;
  if (HRESULT hr = ReadFile(path, static_cast<std::size_t>(kMaxImageFileBytes), &bytes); hr != S_OK) return hr;
  const std::string copy = folder + "/" + kKeptPictureName;
  // Each call overwrites the same copy, kKeptPictureName.
  if (HRESULT hr = ReplaceFile(copy, bytes); hr != S_OK) return hr;
  return InstallWallpaper(copy, placement, use_desktop_interface);
}

std::unique_ptr<WallpaperInstaller> CreateSessionInstaller(log4cpp::Category* log) {
  // Monitors come from the default DisplaySource.
  return std::make_unique<WallpaperInstaller>(DetectDesktop(), log);
}

std::span<const BackendEntry> WallpaperBackends() {
  // The kX11 entry is listed, but Desktop() never makes it; MakeX11Backend is called directly by
  // Fallback.
  static constexpr BackendEntry kBackends[] = {
      {DesktopKind::kGnome, MakeGnomeBackend},
      {DesktopKind::kCinnamon, MakeCinnamonBackend},
      {DesktopKind::kMate, MakeMateBackend},
      {DesktopKind::kXfce, MakeXfceBackend},
      {DesktopKind::kKde, MakeKdeBackend},
      {DesktopKind::kLxqt, MakeLxqtBackend},
      {DesktopKind::kSway, MakeSwayBackend},
      {DesktopKind::kX11, MakeX11Backend},
  };
  return kBackends;
}

}  // namespace orbiscape
