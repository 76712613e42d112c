// LXQt: the desktop of pcmanfm-qt, told by running "pcmanfm-qt --set-wallpaper FILE
// --wallpaper-mode MODE", which hands both over D-Bus (org.pcmanfm.PCManFM) to the running
// desktop instance. That instance saves the picture in its profile's settings.conf
// ($XDG_CONFIG_HOME/pcmanfm-qt/lxqt/settings.conf, group [Desktop], keys Wallpaper and
// WallpaperMode, in QSettings' escaped form), which is where it is read back.
//
// pcmanfm-qt 1.2.1 shows the mode it is given but never saves it: the WallpaperMode of the
// file stays the one it started with. The picture path, saved by the same call that carried
// the mode, is what proves the call was taken; so while the file holds exactly what it held
// right after our call, the placement read back is the one we asked for. A mode that the
// file changes to with our picture, and that is not ours, makes the read-back differ.
//
// One picture covers every monitor: a picture spanning the desktop is stretched over it,
// the nearest LXQt has.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "output/wallpaper_backend.h"
#include "toolbox/files.h"
#include "toolbox/log.h"

extern char** environ;

namespace orbiscape {
namespace {

constexpr const char* kProgram = "pcmanfm-qt";
constexpr const char* kService = "org.pcmanfm.PCManFM";
constexpr const char* kProfile = "lxqt";
constexpr const char* kGroup = "[Desktop]";
constexpr std::string_view kWallpaperKey = "Wallpaper";
constexpr std::string_view kModeKey = "WallpaperMode";
constexpr std::size_t kMaxSettingsBytes = 1 << 20;
// How long pcmanfm-qt may take to hand the picture over, and how long its file may take to show it.
constexpr auto kRunTimeout = std::chrono::seconds(20);
constexpr auto kSaveTimeout = std::chrono::seconds(2);

// pcmanfm-qt's modes. Zoom is stretched (1.2.1 ignores "zoom"; our pictures are made at the
// monitors' size, where the two are alike), a span stretched over the whole desktop. The
// first entry of a placement is the one written, the first of a mode the one read.
constexpr PlacementName<std::string_view> kModes[] = {
    {kPlacementCentre, "center"}, {kPlacementTile, "tile"},     {kPlacementStretch, "stretch"},
    {kPlacementScaled, "fit"},    {kPlacementZoom, "stretch"},  {kPlacementZoom, "zoom"},
    {kPlacementSpan, "stretch"},
};
// The mode that shows no picture, only the background colour. pcmanfm-qt takes a mode only
// with a new picture, and no empty one: a file that is there but no picture goes with it.
constexpr std::string_view kNoPicture = "color";
constexpr const char* kNoPictureFile = "/dev/null";

std::string SettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') base = config;
  else if (home != nullptr && home[0] == '/') base = std::string(home) + "/.config";
  else return {};
  return base + "/pcmanfm-qt/" + kProfile + "/settings.conf";
}

// The two values of the [Desktop] group as the file has them (escaped), when present.
struct DesktopValues {
  std::optional<std::string> wallpaper;
  std::optional<std::string> mode;
  friend bool operator==(const DesktopValues&, const DesktopValues&) = default;
};

// The lines of a text, each without its line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The key of a "key=value" line, and its value.
bool SplitEntry(std::string_view line, std::string_view* key, std::string_view* value) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  *key = Trimmed(line.substr(0, equals));
  *value = Trimmed(line.substr(equals + 1));
  return true;
}

bool IsGroup(std::string_view line) { return !line.empty() && line.front() == '['; }

HRESULT ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::vector<std::uint8_t> bytes;
  const HRESULT hr = ReadFile(path, kMaxSettingsBytes, &bytes);
  if (hr == SystemError(ENOENT)) {
    lines->clear();
    return S_OK;
  }
  if (hr != S_OK) return hr;
  *lines = Lines(std::string(bytes.begin(), bytes.end()));
  return S_OK;
}

DesktopValues ValuesOf(const std::vector<std::string>& lines) {
  DesktopValues values;
  bool desktop = false;
  for (const std::string& line : lines) {
    const std::string_view t = Trimmed(line);
    if (IsGroup(t)) desktop = t == kGroup;
    std::string_view key, value;
    if (!desktop || IsGroup(t) || !SplitEntry(t, &key, &value)) continue;
    if (key == kWallpaperKey) values.wallpaper = std::string(value);
    if (key == kModeKey) values.mode = std::string(value);
  }
  return values;
}

void AppendUtf8(std::uint32_t code, std::string* out) {
  char buffer[6];
  out->append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(code, buffer)));
}

// The text of a QSettings value: quotes dropped, escapes decoded (\xHHHH are UTF-16 units,
// pairs of surrogates joined), a leading "@@" read as "@", "@Invalid()" as nothing.
std::string Unescaped(std::string_view raw) {
  std::string out;
  std::uint32_t high = 0;  // a high surrogate waiting for its low half
  auto unit = [&](std::uint32_t u) {
    if (u >= 0xD800 && u < 0xDC00) {
      high = u;
      return;
    }
    if (u >= 0xDC00 && u < 0xE000 && high != 0) u = 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00);
    high = 0;
    if (u != 0 && (u < 0xD800 || u >= 0xE000)) AppendUtf8(u, &out);
  };
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') continue;
    if (c != '\\' || i + 1 >= raw.size()) {
      high = 0;
      out += c;
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'a': unit('\a'); break;
      case 'b': unit('\b'); break;
      case 'f': unit('\f'); break;
      case 'n': unit('\n'); break;
      case 'r': unit('\r'); break;
      case 't': unit('\t'); break;
      case 'v': unit('\v'); break;
      case 'x': {
        std::uint32_t u = 0;
        while (i + 1 < raw.size() && g_ascii_isxdigit(raw[i + 1]) && u < 0x10000)
          u = u * 16 + static_cast<std::uint32_t>(g_ascii_xdigit_value(raw[++i]));
        unit(u);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          std::uint32_t u = static_cast<std::uint32_t>(e - '0');
          while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7' && u < 0x1000)
            u = u * 8 + static_cast<std::uint32_t>(raw[++i] - '0');
          unit(u);
        } else {
          high = 0;
          out += e;  // \" \' \\ \; \, \= \?
        }
    }
  }
  if (out.rfind("@@", 0) == 0) return out.substr(1);
  if (out.rfind("@Invalid()", 0) == 0) return {};
  return out;
}

// The file's [Desktop] group with `values` in place of its Wallpaper and WallpaperMode (an
// absent value removes the line); every other line as it was.
std::string WithValues(const std::vector<std::string>& lines, const DesktopValues& values) {
  std::string out;
  bool desktop = false, seen = false;
  auto add = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) out.append(key).append("=").append(*value).append("\n");
  };
  for (const std::string& line : lines) {
    const std::string_view t = Trimmed(line);
    if (IsGroup(t)) {
      desktop = t == kGroup;
      if (desktop) {
        seen = true;
        out += line + "\n";
        add(kWallpaperKey, values.wallpaper);
        add(kModeKey, values.mode);
        continue;
      }
    }
    std::string_view key, value;
    if (desktop && SplitEntry(t, &key, &value) && (key == kWallpaperKey || key == kModeKey)) continue;
    out += line + "\n";
  }
  if (!seen && (values.wallpaper || values.mode)) {
    if (!out.empty()) out += "\n";
    out.append(kGroup).append("\n");
    add(kWallpaperKey, values.wallpaper);
    add(kModeKey, values.mode);
  }
  return out;
}

class LxqtBackend final : public WallpaperBackend {
 public:
  LxqtBackend(GDBusConnection* bus, log4cpp::Category* log) : bus_(bus), log_(log) {}
  ~LxqtBackend() override { g_object_unref(bus_); }

  const char* Name() const override { return "lxqt"; }
  // One picture over all monitors: pcmanfm-qt stretches it over the whole desktop.
  bool CanSpan() const override { return true; }

  HRESULT Apply(const WallpaperSetting& setting, const MonitorList&) override {
    std::string path = setting.pictures.empty() ? std::string() : setting.pictures.front().path;
    const std::string mode(path.empty() ? kNoPicture : ValueOfPlacement(kModes, setting.placement, std::string_view("stretch")));
    if (path.empty()) path = kNoPictureFile;
    DesktopValues before;
    if (HRESULT hr = Values(&before); hr != S_OK) return hr;
    after_.reset();
    if (HRESULT hr = Tell(path, mode); hr != S_OK) return hr;
    // The instance saves the picture before it answers; a moment more for a slow disk.
    DesktopValues now = before;
    for (auto end = std::chrono::steady_clock::now() + kSaveTimeout; std::chrono::steady_clock::now() < end;) {
      if (HRESULT hr = Values(&now); hr != S_OK) return hr;
      if (Unescaped(now.wallpaper.value_or("")) == path) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A mode recorded in place of another with our picture must be ours; an unchanged one was
    // never saved, and a profile's first save writes the mode the desktop started with.
    const bool mode_kept = !before.mode || now.mode == before.mode || (now.mode && Unescaped(*now.mode) == mode);
    if (Unescaped(now.wallpaper.value_or("")) == path && mode_kept) {
      after_ = now;
      applied_ = setting;
    }
    return S_OK;
  }

  HRESULT Read(const MonitorList&, WallpaperSetting* setting) override {
    DesktopValues values;
    if (HRESULT hr = Values(&values); hr != S_OK) return hr;
    if (after_ && values == *after_) {
      *setting = applied_;
      return S_OK;
    }
    *setting = {};
    const std::string path = Unescaped(values.wallpaper.value_or(""));
    setting->pictures.push_back({"", path == kNoPictureFile ? std::string() : path});
    setting->placement = PlacementOfValue(kModes, std::string_view(Unescaped(values.mode.value_or(""))));
    return S_OK;
  }

  HRESULT SaveState(const MonitorList&, const std::string&, WallpaperState* state) override {
    DesktopValues values;
    if (HRESULT hr = Values(&values); hr != S_OK) return hr;
    state->clear();
    state->emplace_back(kWallpaperKey, values.wallpaper.value_or(kStateAbsent));
    state->emplace_back(kModeKey, values.mode.value_or(kStateAbsent));
    return S_OK;
  }

  // The recorded picture and mode go to the running desktop (the plain colour when there was
  // no picture or it is gone), then the file gets back the values it had: pcmanfm-qt keeps
  // no mode, and saves the stand-in for no picture.
  HRESULT RestoreState(const WallpaperState& state) override {
    DesktopValues recorded;
    for (const auto& [name, value] : state) {
      std::optional<std::string> v;
      if (value != kStateAbsent) v = value;
      if (name == kWallpaperKey) recorded.wallpaper = v;
      if (name == kModeKey) recorded.mode = v;
    }
    const std::string path = Unescaped(recorded.wallpaper.value_or(""));
    const std::string mode = Unescaped(recorded.mode.value_or(""));
    const bool picture = !path.empty() && IsFile(path) && !mode.empty() && mode != "none" && mode != kNoPicture;
    const HRESULT told = picture ? Tell(path, mode) : Tell(kNoPictureFile, std::string(kNoPicture));
    after_.reset();

    const std::string file = SettingsPath();
    std::vector<std::string> lines;
    if (file.empty()) return kErrNothing;
    if (HRESULT hr = ReadLines(file, &lines); hr != S_OK) {
      LogError("could not read %s: error %d\n", file, hr);
      return hr;
    }
    if (ValuesOf(lines) != recorded) {
      const std::string text = WithValues(lines, recorded);
      if (HRESULT hr = ReplaceFile(file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); hr != S_OK) {
        LogError("could not write %s: error %d\n", file, hr);
        return hr;
      }
    }
    return told;
  }

 private:
  HRESULT Values(DesktopValues* values) {
    const std::string file = SettingsPath();
    if (file.empty()) return kErrNothing;
    std::vector<std::string> lines;
    if (HRESULT hr = ReadLines(file, &lines); hr != S_OK) {
      LogError("could not read %s: error %d\n", file, hr);
      return hr;
    }
    *values = ValuesOf(lines);
    return S_OK;
  }

  bool DesktopRuns() {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kService),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  // Runs pcmanfm-qt with the picture and the mode as arguments, no shell between. Without a
  // running instance it would take the call itself and drop it: refused first.
  HRESULT Tell(const std::string& path, const std::string& mode) {
    if (!DesktopRuns()) {
      LogError("no pcmanfm-qt desktop owns %s: error %d\n", kService, kErrNothing);
      return kErrNothing;
    }
    std::vector<std::string> args = {kProgram, "--set-wallpaper", path, "--wallpaper-mode", mode};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, kProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      LogError("could not start %s: error %d\n", kProgram, SystemError(error));
      return SystemError(error);
    }
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + kRunTimeout;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return SystemError(errno);
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        LogError("%s did not finish: error %d\n", kProgram, E_FAIL);
        return E_FAIL;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      LogError("%s failed: error %d\n", kProgram, E_FAIL);
      return E_FAIL;
    }
    return S_OK;
  }

  void LogError(const char* format, const std::string& what, HRESULT hr) {
    if (log_ != nullptr) ORB_LOG_ERROR(*log_, kWallpaperSource, format, what.c_str(), hr);
  }

  GDBusConnection* const bus_;
  log4cpp::Category* const log_;
  // The file's values right after our last call, and what that call asked for.
  std::optional<DesktopValues> after_;
  WallpaperSetting applied_;
};

}  // namespace

std::unique_ptr<WallpaperBackend> MakeLxqtBackend(log4cpp::Category* log) {
  GDBusConnection* bus = SessionBus(log, "pcmanfm-qt");
  if (bus == nullptr) return nullptr;
  return std::make_unique<LxqtBackend>(bus, log);
}

}  // namespace orbiscape
