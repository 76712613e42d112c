// KDE Plasma: a script run by the shell (org.kde.PlasmaShell.evaluateScript), per screen: the
// desktop of the screen that shows a connector gets the image plugin, its Image (a file URI)
// and FillMode. Read back by a script that prints them. Plasma shows no span: the core cuts
// the picture per screen. Locked widgets refuse every script ("Widgets are locked").
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "output/wallpaper_backend.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

constexpr int kCallTimeoutMs = 10000;
constexpr const char* kImagePlugin = "org.kde.image";

// FillMode (Qt's Image.fillMode): 0 stretch, 1 fit, 2 crop, 3 tile, 6 pad (centred).
constexpr PlacementName<int> kFills[] = {
    {kPlacementCentre, 6}, {kPlacementTile, 3}, {kPlacementStretch, 0}, {kPlacementScaled, 1}, {kPlacementZoom, 2},
};
// The image plugin's FillMode when none is written.
constexpr int kDefaultFill = 2;

// `text` as a JavaScript string literal: quotes, backslashes, control characters and the
// two line separators JavaScript knows besides the line end are escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The script's functions: the desktop of a connector's screen (an error when there is none)
// and the image plugin's settings group.
constexpr const char* kPrelude =
    "function desk(c) { var s = screenForConnector(c); var d = s >= 0 ? desktopForScreen(s) : null;\n"
    "  if (!d) throw new Error(\"no desktop shows \" + c); return d; }\n"
    "function imageGroup(d) { d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"]; }\n";

// One screen's wallpaper as a script reads it.
struct ScreenWallpaper {
  std::string connector;
  std::string plugin;
  std::string image;  // the Image setting: a URI
  std::string fill;   // the FillMode setting, "" when unset
};

class KdeBackend final : public WallpaperBackend {
 public:
  KdeBackend(GDBusConnection* bus, log4cpp::Category* log) : bus_(bus), log_(log) {}
  ~KdeBackend() override { g_object_unref(bus_); }

  const char* Name() const override { return "kde"; }
  bool CanSpan() const override { return false; }

  HRESULT Apply(const WallpaperSetting& setting, const MonitorList& monitors) override {
    std::string script = kPrelude;
    for (const DisplayTarget& m : monitors) {
      std::string path;
      for (const MonitorPicture& p : setting.pictures)
        if (p.connector.empty() || p.connector == m.connector) path = p.path;
      script += "{ var d = desk(" + Quoted(m.connector) + "); d.wallpaperPlugin = \"" + kImagePlugin +
                "\"; imageGroup(d); d.writeConfig(\"Image\", " + Quoted(path.empty() ? "" : FileUriOf(path)) +
                "); d.writeConfig(\"FillMode\", " + std::to_string(ValueOfPlacement(kFills, setting.placement, kDefaultFill)) + "); }\n";
    }
    std::string output;
    return Evaluate(script, &output);
  }

  HRESULT Read(const MonitorList& monitors, WallpaperSetting* setting) override {
    std::vector<ScreenWallpaper> screens;
    if (HRESULT hr = ReadScreens(monitors, &screens); hr != S_OK) return hr;
    *setting = {};
    for (const ScreenWallpaper& s : screens) {
      const bool image = s.plugin == kImagePlugin;
      setting->pictures.push_back({s.connector, image ? PathOfFileUri(s.image) : std::string()});
      if (image) setting->placement = PlacementOfValue(kFills, s.fill.empty() ? kDefaultFill : std::atoi(s.fill.c_str()));
    }
    return S_OK;
  }

  HRESULT SaveState(const MonitorList& monitors, const std::string&, WallpaperState* state) override {
    std::vector<ScreenWallpaper> screens;
    if (HRESULT hr = ReadScreens(monitors, &screens); hr != S_OK) return hr;
    state->clear();
    for (const ScreenWallpaper& s : screens) {
      state->emplace_back("plugin " + s.connector, s.plugin);
      state->emplace_back("image " + s.connector, s.image);
      state->emplace_back("fill " + s.connector, s.fill.empty() ? kStateAbsent : s.fill);
    }
    return S_OK;
  }

  HRESULT RestoreState(const WallpaperState& state) override {
    std::string script = kPrelude;
    for (const auto& [name, value] : state) {
      const std::size_t space = name.find(' ');
      if (space == std::string::npos) continue;
      const std::string what = name.substr(0, space), desk = "desk(" + Quoted(name.substr(space + 1)) + ")";
      if (what == "plugin") {
        script += "{ var d = " + desk + "; d.wallpaperPlugin = " + Quoted(value) + "; }\n";
      } else if (what == "image") {
        script += "{ var d = " + desk + "; imageGroup(d); d.writeConfig(\"Image\", " + Quoted(value) + "); }\n";
      } else if (what == "fill" && value != kStateAbsent) {
        script += "{ var d = " + desk + "; imageGroup(d); d.writeConfig(\"FillMode\", " +
                  std::to_string(std::atoi(value.c_str())) + "); }\n";
      }
    }
    std::string output;
    return Evaluate(script, &output);
  }

 private:
  HRESULT ReadScreens(const MonitorList& monitors, std::vector<ScreenWallpaper>* screens) {
    std::string script = kPrelude;
    for (const DisplayTarget& m : monitors)
      script += "{ var d = desk(" + Quoted(m.connector) + "); var p = d.wallpaperPlugin; imageGroup(d);\n"
                "  print(encodeURIComponent(p) + \"\\t\" + encodeURIComponent(d.readConfig(\"Image\")) + \"\\t\" +\n"
                "        encodeURIComponent(d.readConfig(\"FillMode\")) + \"\\n\"); }\n";
    std::string output;
    if (HRESULT hr = Evaluate(script, &output); hr != S_OK) return hr;
    screens->clear();
    std::size_t at = 0;
    for (const DisplayTarget& m : monitors) {
      const std::size_t end = output.find('\n', at);
      if (end == std::string::npos) return E_FAIL;
      const std::string line = output.substr(at, end - at);
      at = end + 1;
      const std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
      if (tab1 == std::string::npos || tab2 == std::string::npos) return E_FAIL;
      screens->push_back({m.connector, Unescape(line.substr(0, tab1)), Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                          Unescape(line.substr(tab2 + 1))});
    }
    return S_OK;
  }

  // What encodeURIComponent made, back to the text.
  static std::string Unescape(const std::string& text) {
    gchar* plain = g_uri_unescape_string(text.c_str(), nullptr);
    std::string out = plain != nullptr ? plain : "";
    g_free(plain);
    return out;
  }

  HRESULT Evaluate(const std::string& script, std::string* output) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                                  "evaluateScript", g_variant_new("(s)", script.c_str()),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    if (reply == nullptr) {
      // "Widgets are locked" among them: the user's lock is a failure, never overridden.
      gchar* remote = error != nullptr ? g_dbus_error_get_remote_error(error) : nullptr;
      if (error != nullptr) g_dbus_error_strip_remote_error(error);
      if (log_ != nullptr)
        ORB_LOG_ERROR(*log_, kWallpaperSource, "Plasma refused the wallpaper script: %s (%s)\n",
                      error != nullptr ? error->message : "", remote != nullptr ? remote : "");
      g_free(remote);
      g_clear_error(&error);
      return E_FAIL;
    }
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    *output = text;
    g_variant_unref(reply);
    return S_OK;
  }

  GDBusConnection* const bus_;
  log4cpp::Category* const log_;
};

}  // namespace

std::unique_ptr<WallpaperBackend> MakeKdeBackend(log4cpp::Category* log) {
  GDBusConnection* bus = SessionBus(log, "Plasma");
  if (bus == nullptr) return nullptr;
  return std::make_unique<KdeBackend>(bus, log);
}

}  // namespace orbiscape
