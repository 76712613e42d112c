// GNOME (also Unity and Budgie), Cinnamon and MATE: the background keys in GSettings. Each
// schema and key is looked up before use, since GLib aborts the process on a missing one.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <atomic>
#include <cstring>

#include "output/wallpaper_backend.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

// One desktop's keys.
struct SchemaKeys {
  const char* desktop;
  const char* schema;
  const char* picture_key;       // the picture: a file:// URI, or a plain path for MATE
  bool picture_is_uri;
  const char* dark_key;          // the dark-style picture, where the schema has one
  const char* slideshow_schema;  // a slideshow switch paused while our pictures show
  const char* slideshow_key;
};

constexpr SchemaKeys kGnome{"gnome", "org.gnome.desktop.background", "picture-uri", true, "picture-uri-dark",
                            nullptr, nullptr};
constexpr SchemaKeys kCinnamon{"cinnamon", "org.cinnamon.desktop.background", "picture-uri", true, nullptr,
                               "org.cinnamon.desktop.background.slideshow", "slideshow-enabled"};
constexpr SchemaKeys kMate{"mate", "org.mate.background", "picture-filename", false, nullptr, nullptr, nullptr};

constexpr const char* kOptionsKey = "picture-options";

// The "picture-options" nicks by placement code; every schema has them all but "none".
constexpr PlacementName<std::string_view> kOptions[] = {
    {kPlacementCentre, "centered"}, {kPlacementTile, "wallpaper"}, {kPlacementStretch, "stretched"},
    {kPlacementScaled, "scaled"},   {kPlacementZoom, "zoom"},      {kPlacementSpan, "spanned"},
};

const char* NickOf(std::int32_t placement) {
  return ValueOfPlacement(kOptions, placement, std::string_view("zoom")).data();
}

// A main context of the calling thread's own for the time of one operation: what GSettings
// sends to the thread's context (change notices, each holding its settings object) is
// dispatched and freed at the end, on threads that run no main loop as well.
class OwnContext {
 public:
  OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~OwnContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;

 private:
  GMainContext* context_;
};

// A settings object for a schema that was looked up first; empty when the schema is missing.
class Schema {
 public:
  explicit Schema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source != nullptr && id != nullptr) schema_ = g_settings_schema_source_lookup(source, id, TRUE);
    if (schema_ != nullptr) settings_ = g_settings_new_full(schema_, nullptr, nullptr);
  }
  ~Schema() {
    if (settings_ != nullptr) g_object_unref(settings_);
    if (schema_ != nullptr) g_settings_schema_unref(schema_);
  }
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  explicit operator bool() const { return settings_ != nullptr; }
  GSettings* get() const { return settings_; }

  // Whether the key exists with the value type `type` (a GVariant type string).
  bool Has(const char* key, const char* type) const {
    if (schema_ == nullptr || key == nullptr || !g_settings_schema_has_key(schema_, key)) return false;
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema_, key);
    const bool same = g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE(type));
    g_settings_schema_key_unref(k);
    return same;
  }
  // Whether the string key takes `text` (an enumeration's nick, for instance).
  bool Accepts(const char* key, const char* text) const {
    if (!Has(key, "s")) return false;
    GVariant* value = g_variant_ref_sink(g_variant_new_string(text));
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema_, key);
    const bool ok = g_settings_schema_key_range_check(k, value);
    g_settings_schema_key_unref(k);
    g_variant_unref(value);
    return ok;
  }

 private:
  GSettingsSchema* schema_ = nullptr;
  GSettings* settings_ = nullptr;
};

// GSettings without dconf keeps its values in a keyfile or in memory that the desktop never
// reads: said once in the log.
void CheckSettingsBackend(log4cpp::Category* log) {
  static std::atomic<bool> told{false};
  GSettingsBackend* backend = g_settings_backend_get_default();
  const char* type = backend != nullptr ? G_OBJECT_TYPE_NAME(backend) : "none";
  if (std::strstr(type, "DConf") == nullptr && !told.exchange(true) && log != nullptr)
    ORB_LOG(*log, log4cpp::Priority::WARN, kWallpaperSource,
            "GSettings stores in %s, not dconf: the desktop will not see the wallpaper.\n", type);
}

class SchemaBackend final : public WallpaperBackend {
 public:
  SchemaBackend(const SchemaKeys& keys, log4cpp::Category* log) : keys_(keys), log_(log) {}

  const char* Name() const override { return keys_.desktop; }
  bool CanSpan() const override { return true; }

  HRESULT Apply(const WallpaperSetting& setting, const MonitorList&) override {
    OwnContext context;
    Schema s(keys_.schema);
    if (!s) return E_FAIL;
    const std::string path = setting.pictures.empty() ? std::string() : setting.pictures.front().path;
    const std::string value = keys_.picture_is_uri && !path.empty() ? FileUriOf(path) : path;
    const char* options = path.empty() && s.Accepts(kOptionsKey, "none") ? "none" : NickOf(setting.placement);
    bool ok = s.Accepts(kOptionsKey, options) && s.Has(keys_.picture_key, "s");
    // The keys change as one: the desktop sees them together.
    g_settings_delay(s.get());
    if (ok) ok = g_settings_set_string(s.get(), kOptionsKey, options);
    if (ok) ok = g_settings_set_string(s.get(), keys_.picture_key, value.c_str());
    if (ok && s.Has(keys_.dark_key, "s")) ok = g_settings_set_string(s.get(), keys_.dark_key, value.c_str());
    if (ok) g_settings_apply(s.get());
    else g_settings_revert(s.get());
    if (ok && !path.empty()) PauseSlideshow();
    g_settings_sync();
    CheckSettingsBackend(log_);
    return ok ? S_OK : E_FAIL;
  }

  HRESULT Read(const MonitorList&, WallpaperSetting* setting) override {
    OwnContext context;
    Schema s(keys_.schema);
    if (!s || !s.Has(keys_.picture_key, "s") || !s.Has(kOptionsKey, "s")) return E_FAIL;
    gchar* picture = g_settings_get_string(s.get(), keys_.picture_key);
    gchar* options = g_settings_get_string(s.get(), kOptionsKey);
    // The light style's picture: the one shown unless the user chose the dark style.
    const std::string path = keys_.picture_is_uri ? PathOfFileUri(picture) : picture;
    const bool none = std::strcmp(options, "none") == 0;
    *setting = {};
    setting->pictures.push_back({"", none ? std::string() : path});
    setting->placement = PlacementOfValue(kOptions, std::string_view(options));
    g_free(picture);
    g_free(options);
    return S_OK;
  }

  HRESULT SaveState(const MonitorList&, const std::string&, WallpaperState* state) override {
    OwnContext context;
    state->clear();
    Schema s(keys_.schema);
    if (!s) return E_FAIL;
    for (const char* key : {keys_.picture_key, keys_.dark_key, kOptionsKey}) Save(s, key, state);
    if (keys_.slideshow_schema != nullptr) {
      Schema slideshow(keys_.slideshow_schema);
      if (slideshow) Save(slideshow, keys_.slideshow_key, state, keys_.slideshow_schema);
    }
    return S_OK;
  }

  HRESULT RestoreState(const WallpaperState& state) override {
    OwnContext context;
    Schema s(keys_.schema);
    if (!s) return E_FAIL;
    bool ok = true;
    g_settings_delay(s.get());
    for (const auto& [name, value] : state) {
      if (name.find('/') != std::string::npos) continue;
      ok = Restore(s, name, value) && ok;
    }
    if (ok) g_settings_apply(s.get());
    else g_settings_revert(s.get());
    if (keys_.slideshow_schema != nullptr) {
      Schema slideshow(keys_.slideshow_schema);
      const std::string prefix = std::string(keys_.slideshow_schema) + "/";
      for (const auto& [name, value] : state)
        if (slideshow && name.rfind(prefix, 0) == 0) ok = Restore(slideshow, name.substr(prefix.size()), value) && ok;
    }
    g_settings_sync();
    return ok ? S_OK : E_FAIL;
  }

 private:
  // The value of `key` in its GVariant text form, under the name "schema/key" for another
  // schema than the desktop's own.
  static void Save(const Schema& s, const char* key, WallpaperState* state, const char* schema = nullptr) {
    if (key == nullptr || s.get() == nullptr) return;
    GSettingsSchema* schema_object = nullptr;
    g_object_get(s.get(), "settings-schema", &schema_object, nullptr);
    const bool has = schema_object != nullptr && g_settings_schema_has_key(schema_object, key);
    if (schema_object != nullptr) g_settings_schema_unref(schema_object);
    if (!has) return;
    GVariant* v = g_settings_get_value(s.get(), key);
    gchar* text = g_variant_print(v, TRUE);
    state->emplace_back(schema ? std::string(schema) + "/" + key : std::string(key), text);
    g_free(text);
    g_variant_unref(v);
  }

  // Sets `key` from its text form when the schema has the key and takes the value.
  static bool Restore(const Schema& s, const std::string& key, const std::string& text) {
    GSettingsSchema* schema_object = nullptr;
    g_object_get(s.get(), "settings-schema", &schema_object, nullptr);
    bool ok = schema_object != nullptr && g_settings_schema_has_key(schema_object, key.c_str());
    GVariant* v = nullptr;
    if (ok) {
      GSettingsSchemaKey* k = g_settings_schema_get_key(schema_object, key.c_str());
      v = g_variant_parse(g_settings_schema_key_get_value_type(k), text.c_str(), nullptr, nullptr, nullptr);
      ok = v != nullptr && g_settings_schema_key_range_check(k, v);
      g_settings_schema_key_unref(k);
    }
    if (schema_object != nullptr) g_settings_schema_unref(schema_object);
    if (v != nullptr) g_variant_ref_sink(v);
    if (ok) ok = g_settings_set_value(s.get(), key.c_str(), v);
    if (v != nullptr) g_variant_unref(v);
    return ok;
  }

  void PauseSlideshow() {
    if (keys_.slideshow_schema == nullptr) return;
    Schema slideshow(keys_.slideshow_schema);
    if (slideshow && slideshow.Has(keys_.slideshow_key, "b") &&
        g_settings_get_boolean(slideshow.get(), keys_.slideshow_key))
      g_settings_set_boolean(slideshow.get(), keys_.slideshow_key, FALSE);
  }

  const SchemaKeys& keys_;
  log4cpp::Category* const log_;
};

std::unique_ptr<WallpaperBackend> Make(const SchemaKeys& keys, log4cpp::Category* log) {
  Schema s(keys.schema);
  if (!s || !s.Has(keys.picture_key, "s") || !s.Has(kOptionsKey, "s")) {
    if (log != nullptr)
      ORB_LOG(*log, log4cpp::Priority::WARN, kWallpaperSource, "The schema %s is not installed.\n", keys.schema);
    return nullptr;
  }
  return std::make_unique<SchemaBackend>(keys, log);
}

}  // namespace

std::unique_ptr<WallpaperBackend> MakeGnomeBackend(log4cpp::Category* log) { return Make(kGnome, log); }
std::unique_ptr<WallpaperBackend> MakeCinnamonBackend(log4cpp::Category* log) { return Make(kCinnamon, log); }
std::unique_ptr<WallpaperBackend> MakeMateBackend(log4cpp::Category* log) { return Make(kMate, log); }

}  // namespace orbiscape
