/*
 * Finds the system proxy for a URL and turns the stored proxy preferences into transfer options.
 * GNOME's GSettings proxy schema decides when it is installed; otherwise the conventional
 * environment variables are read. The schema source, backend and resolver come from overridable
 * globals guarded by one mutex, and each reader takes its own references under it and uses them
 * outside. Manual mode reads the child schema of the URL's scheme, then the SOCKS one; automatic
 * mode asks GIO's proxy resolver, whose answers, like environment values, go through
 * ParseProxyAddress.
 */
#include "net/proxy.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "net/gnome_proxy.h"

namespace orbiscape {
namespace {

constexpr const char* kGnomeProxySchema = "org.gnome.system.proxy";

const char* SchemeName(ProxyScheme scheme) {
  switch (scheme) {
    case ProxyScheme::kHttp: return "http";
    case ProxyScheme::kHttps: return "https";
    case ProxyScheme::kFtp: return "ftp";
    case ProxyScheme::kSocks: return "socks";
  }
  return "http";
}

// Guards the three overrides below, each a reference taken in SetGnomeProxySource or null for
// GLib's default.
std::mutex g_source_mutex;
GSettingsSchemaSource* g_source = nullptr;  // owned reference, or null for the default
GSettingsBackend* g_backend = nullptr;
GProxyResolver* g_resolver = nullptr;  // owned reference, or null for the default

// A GSettings object for `id`, or null when the schema is not installed.
GSettings* OpenSchema(const char* id, GSettingsSchema** schema_out) {
  GSettingsSchemaSource* source;
  GSettingsBackend* backend;
  {
    std::lock_guard lock(g_source_mutex);
    // References are taken under the lock so that a concurrent SetGnomeProxySource cannot free
    // them while the schema is opened.
    source = g_source ? g_settings_schema_source_ref(g_source) : nullptr;
    backend = g_backend ? static_cast<GSettingsBackend*>(g_object_ref(g_backend)) : nullptr;
  }
  if (source == nullptr) {
    // Borrowed from GLib, so it gets a reference of its own to balance the unref below.
    GSettingsSchemaSource* def = g_settings_schema_source_get_default();  // may be null
    if (def) source = g_settings_schema_source_ref(def);
  }
  GSettings* settings = nullptr;
  if (source) {
    // TRUE makes the lookup also search the parent sources of a custom source.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (schema) {
      // With a null backend GSettings uses its default one; the schema reference passes to the
      // caller, which unrefs it.
      settings = g_settings_new_full(schema, backend, nullptr);
      *schema_out = schema;
    }
    g_settings_schema_source_unref(source);
  }
  if (backend) g_object_unref(backend);
  return settings;
}

struct Schema {
  GSettings* settings = nullptr;
  GSettingsSchema* schema = nullptr;
  explicit Schema(const char* id) { settings = OpenSchema(id, &schema); }
  ~Schema() {
    if (settings) g_object_unref(settings);
    if (schema) g_settings_schema_unref(schema);
  }
  // False whenever the schema did not open, so every reader below falls back without touching
  // GSettings.
  bool Has(const char* key) const { return settings && g_settings_schema_has_key(schema, key); }
  // Reads a key only when the schema has it with the expected type.
  bool TypeIs(const char* key, const char* type) const {
    // Reading a key with a getter of another type is a programmer error in GSettings, so a key of
    // another type counts as absent.
    if (!Has(key)) return false;
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
    bool same = g_variant_type_equal(g_settings_schema_key_get_value_type(k), G_VARIANT_TYPE(type));
    g_settings_schema_key_unref(k);
    return same;
  }
  std::optional<std::string> String(const char* key) const {
    if (!TypeIs(key, "s")) return std::nullopt;
    gchar* v = g_settings_get_string(settings, key);
    std::string s = v ? v : "";
    if (v) {
      // The value may be a password, so GLib's copy is zeroed before it is freed.
      explicit_bzero(v, s.size());
      g_free(v);
    }
    return s;
  }
  int Int(const char* key, int fallback) const {
    return TypeIs(key, "i") ? g_settings_get_int(settings, key) : fallback;
  }
  bool Bool(const char* key, bool fallback) const {
    return TypeIs(key, "b") ? g_settings_get_boolean(settings, key) != FALSE : fallback;
  }
  std::optional<std::string> Mode() const {
    // An enumeration in the real schema, a plain string in simpler ones; both read as text.
    if (!Has("mode")) return std::nullopt;
    if (TypeIs("mode", "s")) {
      gchar* v = g_settings_get_string(settings, "mode");
      std::string s = v ? v : "";
      g_free(v);
      return s;
    }
    // A mode of any other type gives none, which the caller reads as "none".
    return std::nullopt;
  }
  std::optional<std::string> JoinedList(const char* key) const {
    if (!TypeIs(key, "as")) return std::nullopt;
    gchar** list = g_settings_get_strv(settings, key);
    std::string joined;
    for (gchar** p = list; p && *p; ++p) {
      if (!joined.empty()) joined += ',';
      joined += *p;
    }
    g_strfreev(list);
    if (joined.empty()) return std::nullopt;
    return joined;
  }
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present and valid: "us%40r" becomes "us@r", while "a%4" or "%zz" is
    // kept as written.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

const char* NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::string ChildSchemaId(const char* scheme) { return std::string(kGnomeProxySchema) + "." + scheme; }

// The host and port of the child schema of `scheme` ("http", "socks", ...) in manual
// mode; none when it names no host.
std::optional<SystemProxy> ManualProxy(const char* scheme) {
  Schema child(ChildSchemaId(scheme).c_str());
  if (child.settings == nullptr) return std::nullopt;
  SystemProxy result;
  result.host = child.String("host").value_or("");
  if (result.host.empty()) return std::nullopt;
  const int port = child.Int("port", 0);
  // A port outside 1-65535, or a missing or mistyped key, leaves 0, the library's default port.
  result.port = port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
  return result;
}

// Automatic configuration (a PAC file, or WPAD): the answer of the system's proxy resolver
// for `url`. GIO's resolver evaluates the configuration where the desktop provides a PAC
// runner (glib-networking); where none is installed it answers "direct". The first entry
// the transfer library can speak decides; "direct://" is no proxy.
std::optional<SystemProxy> AutomaticProxy(std::string_view url) {
  GProxyResolver* resolver;
  {
    std::lock_guard lock(g_source_mutex);
    resolver = g_resolver ? static_cast<GProxyResolver*>(g_object_ref(g_resolver)) : nullptr;
  }
  // The default resolver is borrowed, so it is referenced to match the unref after the lookup.
  if (resolver == nullptr) resolver = static_cast<GProxyResolver*>(g_object_ref(g_proxy_resolver_get_default()));
  GError* error = nullptr;
  // A blocking lookup with no cancellable; a null answer with an error means no proxy.
  gchar** answers = g_proxy_resolver_lookup(resolver, std::string(url).c_str(), nullptr, &error);
  g_object_unref(resolver);
  if (answers == nullptr) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::optional<SystemProxy> result;
  for (gchar** p = answers; *p != nullptr; ++p) {
    std::string_view answer = *p;
    const std::size_t colon = answer.find("://");
    // Entries without a scheme are skipped, as are schemes the transfer cannot speak.
    if (colon == std::string_view::npos) continue;
    std::string scheme(answer.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    // "direct" ends the search, so a proxy listed after it is not used.
    if (scheme == "direct") break;
    std::string address;
    if (scheme == "http")
      address = answer;
    else if (scheme == "socks")  // GIO's "any SOCKS version"; the library's socks:// is version 4
      address = "socks5://" + std::string(answer.substr(colon + 3));
    else if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5")
      address = answer;
    else
      continue;
    // An answer that fails to parse leaves result empty and the loop goes on to the next one.
    result = ParseProxyAddress(address);
    if (result) break;
  }
  g_strfreev(answers);
  return result;
}

}  // namespace

EffectiveProxy::~EffectiveProxy() { WipeSecret(password); }
SystemProxy::~SystemProxy() { WipeSecret(password); }

void SetGnomeProxySource(GSettingsSchemaSource* source, GSettingsBackend* backend, GProxyResolver* resolver) {
  std::lock_guard lock(g_source_mutex);
  // The previous overrides are released before the new ones are referenced; passing nulls restores
  // the defaults.
  if (g_source) g_settings_schema_source_unref(g_source);
  if (g_backend) g_object_unref(g_backend);
  if (g_resolver) g_object_unref(g_resolver);
  g_source = source ? g_settings_schema_source_ref(source) : nullptr;
  g_backend = backend ? static_cast<GSettingsBackend*>(g_object_ref(backend)) : nullptr;
  g_resolver = resolver ? static_cast<GProxyResolver*>(g_object_ref(resolver)) : nullptr;
}

std::optional<SystemProxy> ReadGnomeProxy(std::string_view url, bool* consulted) {
  if (consulted) *consulted = false;
  Schema proxy(kGnomeProxySchema);
  // A missing top-level schema leaves *consulted false, so GetSystemProxy falls back to the
  // environment.
  if (proxy.settings == nullptr) return std::nullopt;
  if (consulted) *consulted = true;
  const std::string mode = proxy.Mode().value_or("none");
  if (mode == "auto") return AutomaticProxy(url);
  if (mode != "manual") return std::nullopt;

  // Only http and https come back, so the child read is "http" or "https".
  const ProxyScheme scheme = ProxySchemeForUrl(url);
  std::optional<SystemProxy> result = ManualProxy(SchemeName(scheme));
  if (result && scheme == ProxyScheme::kHttp) {
    Schema http(ChildSchemaId("http").c_str());
    // Credentials come only from the http child and only when use-authentication is true; a
    // missing key leaves that field none.
    if (http.Bool("use-authentication", false)) {
      result->user = http.String("authentication-user");
      result->password = http.String("authentication-password");
    }
  }
  // Without a proxy of its own scheme, an address goes through the SOCKS proxy when one
  // is named, which also resolves the host name (socks5h).
  if (!result) {
    result = ManualProxy("socks");
    if (result) result->host = "socks5h://" + result->host;
  }
  if (result) result->no_proxy = proxy.JoinedList("ignore-hosts");
  return result;
}

std::optional<SystemProxy> ParseProxyAddress(std::string_view address) {
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.front()))) address.remove_prefix(1);
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.remove_suffix(1);
  std::string scheme;
  if (auto p = address.find("://"); p != std::string_view::npos) {
    scheme = std::string(address.substr(0, p));
    address.remove_prefix(p + 3);
  }
  if (auto slash = address.find('/'); slash != std::string_view::npos) address = address.substr(0, slash);
  SystemProxy result;
  // The last '@' ends the user info, so an unencoded '@' in the password is kept; the user is set,
  // possibly empty, whenever an '@' is present.
  if (auto at = address.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = address.substr(0, at);
    address.remove_prefix(at + 1);
    auto colon = userinfo.find(':');
    result.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) result.password = PercentDecode(userinfo.substr(colon + 1));
  }
  std::string_view host = address, port;
  // "[::1]:3128" gives host "::1" and port 3128; anything after ']' other than ":port" rejects the
  // address.
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (auto colon = address.rfind(':'); colon != std::string_view::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so the value cannot wrap; "65536" is rejected.
      if (value > 65535) return std::nullopt;
    }
    result.port = static_cast<std::uint16_t>(value);
  }
  // A SOCKS proxy keeps its scheme so that the library speaks SOCKS to it.
  result.host = scheme.rfind("socks", 0) == 0 ? scheme + "://" + std::string(host) : std::string(host);
  return result;
}

std::optional<SystemProxy> EnvironmentProxy(ProxyScheme scheme) {
  const std::string lower = std::string(SchemeName(scheme)) + "_proxy";
  std::string upper = lower;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const char* value = NonEmptyEnv(lower.c_str());
  // For http only the lower-case http_proxy is read; the other schemes also try the upper-case
  // name.
  if (!value && scheme != ProxyScheme::kHttp) value = NonEmptyEnv(upper.c_str());
  if (!value) value = NonEmptyEnv("all_proxy");
  if (!value) value = NonEmptyEnv("ALL_PROXY");
  // The first non-empty variable wins even if it then fails to parse, which gives none rather than
  // trying the next.
  if (!value) return std::nullopt;
  std::optional<SystemProxy> result = ParseProxyAddress(value);
  if (!result) return std::nullopt;
  const char* bypass = NonEmptyEnv("no_proxy");
  if (!bypass) bypass = NonEmptyEnv("NO_PROXY");
  if (bypass) result->no_proxy = bypass;
  return result;
}

std::optional<SystemProxy> GetSystemProxy(std::string_view url) {
  bool consulted = false;
  std::optional<SystemProxy> gnome = ReadGnomeProxy(url, &consulted);
  // When the GNOME schema exists its answer is final, no proxy included.
  if (consulted) return gnome;
  return EnvironmentProxy(ProxySchemeForUrl(url));
}

ProxyScheme ProxySchemeForUrl(std::string_view url) {
  std::string head(url.substr(0, 8));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head == "https://" ? ProxyScheme::kHttps : ProxyScheme::kHttp;
}

void GetEffectiveProxy(const ProxySettings& settings, EffectiveProxy* out, std::string_view url) {
  if (out == nullptr) return;
  // Wiped before the reset so the old password's characters are not left in freed memory.
  WipeSecret(out->password);
  *out = EffectiveProxy();
  // System mode returns here, so the stored address and credentials are not used.
  if (settings.enabled && settings.use_system_settings) {
    if (std::optional<SystemProxy> system = GetSystemProxy(url)) {
      out->host = system->host;
      out->port = system->port;
      out->user = system->user;
      out->password = system->password;
      out->no_proxy = system->no_proxy;
    }
    return;
  }
  if (settings.enabled && settings.address && !settings.address->empty()) {
    out->host = *settings.address;
    // A port of 40000 stored as -25536 comes back as 40000.
    out->port = static_cast<std::uint16_t>(settings.port);  // stored as a signed 16-bit value
  }
  if (settings.requires_auth) {
    out->user = settings.user_name;
    out->password = settings.password;
  }
}

void MakeHttpOptions(HttpOptions* options, const EffectiveProxy& proxy) {
  if (options == nullptr) return;
  options->proxy_host = proxy.host;
  options->proxy_port = proxy.port;
  options->proxy_user = proxy.user;
  WipeSecret(options->proxy_password);
  options->proxy_password = proxy.password;
  options->no_proxy = proxy.no_proxy;
}

}  // namespace orbiscape
