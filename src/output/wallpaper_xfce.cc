// XFCE: xfdesktop's backdrop properties in the xfconf channel "xfce4-desktop", reached over
// D-Bus (org.xfce.Xfconf). Every naming era xfdesktop has had is served where its properties
// exist: /backdrop/screen0/monitor<NAME>/workspace<N>/ (4.14 and later, NAME the RandR
// output), monitor<INDEX>/workspace<N>/ (4.12) and monitor<INDEX>/image-path (4.10). The
// current form is always written, created when missing, for every workspace (or the one of
// single-workspace mode). xfdesktop shows no span: the core cuts the picture per monitor.
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "output/wallpaper_backend.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

constexpr const char* kService = "org.xfce.Xfconf";
constexpr const char* kPath = "/org/xfce/Xfconf";
constexpr const char* kInterface = "org.xfce.Xfconf";
constexpr const char* kChannel = "xfce4-desktop";
constexpr const char* kScreen = "/backdrop/screen0/";
constexpr int kCallTimeoutMs = 5000;

// image-style: 0 none, 1 centred, 2 tiled, 3 stretched, 4 scaled, 5 zoomed (6 spanning).
constexpr PlacementName<std::int32_t> kStyles[] = {
    {kPlacementCentre, 1}, {kPlacementTile, 2}, {kPlacementStretch, 3}, {kPlacementScaled, 4}, {kPlacementZoom, 5},
};

// The channel's properties under /backdrop, by name, each an owned variant.
class Properties {
 public:
  ~Properties() {
    for (auto& [name, value] : values_) g_variant_unref(value);
  }
  std::map<std::string, GVariant*>& values() { return values_; }
  const std::map<std::string, GVariant*>& values() const { return values_; }
  GVariant* Find(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : it->second;
  }
  std::string String(const std::string& name) const {
    GVariant* v = Find(name);
    return v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
  }
  bool Has(const std::string& name) const { return Find(name) != nullptr; }

 private:
  std::map<std::string, GVariant*> values_;
};

// The properties one monitor's picture is written to: "last-image" (or the 4.10 era's
// "image-path") and "image-style" under each base.
struct PictureKeys {
  std::string connector;
  std::vector<std::string> bases;  // ".../workspace0/" or ".../monitor0/"
  std::vector<std::string> image_keys;
};

class XfceBackend final : public WallpaperBackend {
 public:
  XfceBackend(GDBusConnection* bus, log4cpp::Category* log) : bus_(bus), log_(log) {}
  ~XfceBackend() override { g_object_unref(bus_); }

  const char* Name() const override { return "xfce"; }
  bool CanSpan() const override { return false; }

  HRESULT Apply(const WallpaperSetting& setting, const MonitorList& monitors) override {
    Properties props;
    if (HRESULT hr = ReadAll(&props); hr != S_OK) return hr;
    const std::int32_t style = ValueOfPlacement(kStyles, setting.placement, 5);
    for (const PictureKeys& keys : KeysOf(props, monitors)) {
      std::string path;
      for (const MonitorPicture& p : setting.pictures)
        if (p.connector.empty() || p.connector == keys.connector) path = p.path;
      for (std::size_t i = 0; i < keys.bases.size(); ++i) {
        const std::string& base = keys.bases[i];
        if (HRESULT hr = Set(base + keys.image_keys[i], g_variant_new_string(path.c_str())); hr != S_OK) return hr;
        if (HRESULT hr = Set(base + "image-style", g_variant_new_int32(path.empty() ? 0 : style)); hr != S_OK)
          return hr;
        // A slideshow would replace our picture: paused, and put back with the rest.
        GVariant* cycle = props.Find(base + "backdrop-cycle-enable");
        if (cycle != nullptr && g_variant_is_of_type(cycle, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(cycle))
          if (HRESULT hr = Set(base + "backdrop-cycle-enable", g_variant_new_boolean(FALSE)); hr != S_OK) return hr;
      }
    }
    return S_OK;
  }

  HRESULT Read(const MonitorList& monitors, WallpaperSetting* setting) override {
    Properties props;
    if (HRESULT hr = ReadAll(&props); hr != S_OK) return hr;
    *setting = {};
    for (const PictureKeys& keys : KeysOf(props, monitors)) {
      // The first workspace's picture in the current form stands for the monitor.
      const std::string& base = keys.bases.front();
      setting->pictures.push_back({keys.connector, props.String(base + keys.image_keys.front())});
      GVariant* style = props.Find(base + "image-style");
      if (style != nullptr && g_variant_is_of_type(style, G_VARIANT_TYPE_INT32))
        setting->placement = PlacementOfValue(kStyles, g_variant_get_int32(style));
    }
    return S_OK;
  }

  HRESULT SaveState(const MonitorList& monitors, const std::string&, WallpaperState* state) override {
    Properties props;
    if (HRESULT hr = ReadAll(&props); hr != S_OK) return hr;
    state->clear();
    for (const PictureKeys& keys : KeysOf(props, monitors)) {
      for (std::size_t i = 0; i < keys.bases.size(); ++i) {
        for (const std::string& name : {keys.bases[i] + keys.image_keys[i], keys.bases[i] + "image-style",
                                        keys.bases[i] + "backdrop-cycle-enable"}) {
          GVariant* v = props.Find(name);
          gchar* text = v != nullptr ? g_variant_print(v, TRUE) : nullptr;
          state->emplace_back(name, text != nullptr ? text : kStateAbsent);
          g_free(text);
        }
      }
    }
    return S_OK;
  }

  HRESULT RestoreState(const WallpaperState& state) override {
    HRESULT result = S_OK;
    for (const auto& [name, value] : state) {
      if (name.rfind("/backdrop/", 0) != 0) continue;
      HRESULT hr;
      if (value == kStateAbsent) {
        hr = Reset(name);
      } else {
        GVariant* v = g_variant_parse(nullptr, value.c_str(), nullptr, nullptr, nullptr);
        hr = v != nullptr ? Set(name, v) : E_FAIL;
      }
      if (hr != S_OK) result = hr;
    }
    return result;
  }

 private:
  // Every property of the channel under /backdrop.
  HRESULT ReadAll(Properties* props) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, kService, kPath, kInterface, "GetAllProperties",
                                    g_variant_new("(ss)", kChannel, "/backdrop"), G_VARIANT_TYPE("(a{sv})"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      // A channel without backdrop properties yet answers that they do not exist.
      const bool empty = error != nullptr && std::string(error->message).find("does not exist") != std::string::npos;
      if (!empty) LogFailure("read", "/backdrop", error);
      g_clear_error(&error);
      return empty ? S_OK : E_FAIL;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a{sv})", &iter);
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(iter, "{&sv}", &name, &value)) props->values()[name] = value;
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return S_OK;
  }

  // Takes a floating `value`.
  HRESULT Set(const std::string& property, GVariant* value) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kService, kPath, kInterface, "SetProperty",
                                                  g_variant_new("(ssv)", kChannel, property.c_str(), value), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      LogFailure("set", property, error);
      g_clear_error(&error);
      return E_FAIL;
    }
    g_variant_unref(reply);
    return S_OK;
  }

  HRESULT Reset(const std::string& property) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kService, kPath, kInterface, "ResetProperty",
                                                  g_variant_new("(ssb)", kChannel, property.c_str(), FALSE), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      // One that never came to exist is as absent as it should be.
      const bool absent = std::string(error->message).find("does not exist") != std::string::npos;
      if (!absent) LogFailure("reset", property, error);
      g_clear_error(&error);
      return absent ? S_OK : E_FAIL;
    }
    g_variant_unref(reply);
    return S_OK;
  }

  void LogFailure(const char* what, const std::string& property, const GError* error) {
    if (log_ != nullptr)
      ORB_LOG_ERROR(*log_, kWallpaperSource, "xfconf could not %s %s: %s\n", what, property.c_str(),
                    error != nullptr ? error->message : "");
  }

  // The workspaces to write: single-workspace mode's one, else all up to the highest that any
  // monitor has properties for or the window manager counts, at least the first.
  std::vector<int> Workspaces(const Properties& props) {
    GVariant* single = props.Find("/backdrop/single-workspace-mode");
    if (single != nullptr && g_variant_is_of_type(single, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(single)) {
      GVariant* number = props.Find("/backdrop/single-workspace-number");
      const int n = number != nullptr && g_variant_is_of_type(number, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(number) : 0;
      return {std::max(0, n)};
    }
    int last = WindowManagerWorkspaces() - 1;
    for (const auto& [name, value] : props.values()) {
      const std::size_t at = name.find("/workspace");
      if (at != std::string::npos) last = std::max(last, std::atoi(name.c_str() + at + 10));
    }
    std::vector<int> all;
    for (int i = 0; i <= std::min(last, 63); ++i) all.push_back(i);
    if (all.empty()) all.push_back(0);
    return all;
  }

  int WindowManagerWorkspaces() {
    GVariant* reply = g_dbus_connection_call_sync(bus_, kService, kPath, kInterface, "GetProperty",
                                                  g_variant_new("(ss)", "xfwm4", "/general/workspace_count"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr);
    if (reply == nullptr) return 0;
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    const int count = g_variant_is_of_type(v, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(v) : 0;
    g_variant_unref(v);
    g_variant_unref(reply);
    return count;
  }

  // Per shown monitor (in the server's order, INDEX its position), the properties to write:
  // the current form first, then the older forms where they exist.
  std::vector<PictureKeys> KeysOf(const Properties& props, const MonitorList& monitors) {
    const std::vector<int> workspaces = Workspaces(props);
    std::vector<PictureKeys> all;
    for (std::size_t index = 0; index < monitors.size(); ++index) {
      PictureKeys keys;
      keys.connector = monitors[index].connector;
      const std::string by_name = std::string(kScreen) + "monitor" + keys.connector + "/";
      const std::string by_index = std::string(kScreen) + "monitor" + std::to_string(index) + "/";
      for (int w : workspaces) {
        keys.bases.push_back(by_name + "workspace" + std::to_string(w) + "/");
        keys.image_keys.push_back("last-image");
      }
      for (int w : workspaces) {
        const std::string base = by_index + "workspace" + std::to_string(w) + "/";
        if (props.Has(base + "last-image")) {
          keys.bases.push_back(base);
          keys.image_keys.push_back("last-image");
        }
      }
      if (props.Has(by_index + "image-path")) {
        keys.bases.push_back(by_index);
        keys.image_keys.push_back("image-path");
      }
      all.push_back(std::move(keys));
    }
    return all;
  }

  GDBusConnection* const bus_;
  log4cpp::Category* const log_;
};

}  // namespace

std::unique_ptr<WallpaperBackend> MakeXfceBackend(log4cpp::Category* log) {
  GDBusConnection* bus = SessionBus(log, "xfconf");
  if (bus == nullptr) return nullptr;
  return std::make_unique<XfceBackend>(bus, log);
}

}  // namespace orbiscape
