// The application's wallpaper back end until the desktop back ends take its place: GNOME's
// GSettings org.gnome.desktop.background (picture-uri, picture-uri-dark where the key exists,
// picture-options), with the user's own values recorded at start and put back at quit.
#include "app/application.h"

#include <gio/gio.h>

#include <mutex>

namespace orbiscape {
namespace {

constexpr char kSchema[] = "org.gnome.desktop.background";

// Placement codes to picture-options: the task's tiled picture spans every monitor.
const char* OptionsOf(std::int32_t placement) {
  // Codes 3 and 5 give the same option, and every other code, 0 and 4 among them, falls back to
  // centred.
  switch (placement) {
    case 1: return "spanned";
    case 2: return "stretched";
    case 3:
    case 5: return "zoom";
    default: return "centered";
  }
}

// Not the inverse of OptionsOf. 1 goes to "spanned" and back to 1, but 3 goes to "zoom" and back
// as 5, and 4 goes to "centered" and back as 0.
std::int32_t PlacementOf(const std::string& options) {
  if (options == "wallpaper" || options == "spanned") return 1;
  if (options == "stretched") return 2;
  if (options == "zoom" || options == "scaled") return 5;
  return 0;
}

// mutex_ serialises each read and write of the settings. recorded_ holds key and value pairs in
// the order they were read.
class GSettingsWallpaper final : public IDesktopWallpaper {
 public:
  GSettingsWallpaper(GSettings* settings, bool has_dark) : settings_(settings), has_dark_(has_dark) {}
  ~GSettingsWallpaper() override { g_object_unref(settings_); }

  // A path that cannot become a file URI fails before any key is written. Each key is set even
  // after an earlier one fails, because the call sits left of `&& ok`. g_settings_sync flushes the
  // writes before the result is answered.
  HRESULT InstallWallpaper(const std::string& path, std::int32_t placement, bool) override {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    bool ok = g_settings_set_string(settings_, "picture-options", OptionsOf(placement));
    ok = g_settings_set_string(settings_, "picture-uri", uri) && ok;
    if (has_dark_) ok = g_settings_set_string(settings_, "picture-uri-dark", uri) && ok;
    g_free(uri);
    g_settings_sync();
    return ok ? S_OK : E_FAIL;
  }

  // A URI that is not a file URI gives an empty path. The answer is S_OK whatever was read.
  HRESULT GetCurrentWallpaper(std::string* path, std::int32_t* placement, bool) override {
    std::lock_guard lock(mutex_);
    gchar* uri = g_settings_get_string(settings_, "picture-uri");
    gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
    *path = file ? file : "";
    g_free(file);
    g_free(uri);
    gchar* options = g_settings_get_string(settings_, "picture-options");
    *placement = PlacementOf(options);
    g_free(options);
    return S_OK;
  }

  HRESULT SetWallpaperOrigin(std::int32_t, std::int32_t) override { return S_OK; }
  bool IsActiveDesktopEnabled() override { return true; }

  // Copies each string before freeing it. The dark key is skipped when the schema lacks it, so
  // restoring never writes a missing key. A second call appends another set of pairs.
  HRESULT RecordUserWallpaper() override {
    std::lock_guard lock(mutex_);
    for (const char* key : {"picture-uri", "picture-uri-dark", "picture-options"}) {
      if (!has_dark_ && std::string(key) == "picture-uri-dark") continue;
      gchar* value = g_settings_get_string(settings_, key);
      recorded_.push_back({key, value});
      g_free(value);
    }
    return S_OK;
  }

  // Writes back in recorded order and reports E_FAIL if any single write failed.
  HRESULT RestoreUserWallpaper() override {
    std::lock_guard lock(mutex_);
    if (recorded_.empty()) return S_FALSE;
    bool ok = true;
    for (const auto& [key, value] : recorded_) ok = g_settings_set_string(settings_, key.c_str(), value.c_str()) && ok;
    g_settings_sync();
    return ok ? S_OK : E_FAIL;
  }

 private:
  GSettings* const settings_;
  const bool has_dark_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> recorded_;
};

}  // namespace

std::unique_ptr<IDesktopWallpaper> CreateGSettingsWallpaper() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  // A missing schema makes g_settings_new abort: look it up first.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return nullptr;
  const bool usable = g_settings_schema_has_key(schema, "picture-uri") && g_settings_schema_has_key(schema, "picture-options");
  const bool has_dark = g_settings_schema_has_key(schema, "picture-uri-dark");
  g_settings_schema_unref(schema);
  if (!usable) return nullptr;
  // The new GSettings object is owned by the wallpaper and released in its destructor.
  return std::make_unique<GSettingsWallpaper>(g_settings_new(kSchema), has_dark);
}

}  // namespace orbiscape
