// Deciding the proxy: addresses, the environment, GNOME's settings and the stored choice.
#include "net/proxy.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "local_servers.h"
#include "net/gnome_proxy.h"

namespace orbiscape {
namespace {

TEST(ProxyAddressTest, Parts) {
  struct Case {
    const char* address;
    bool ok;
    const char* host;
    std::uint16_t port;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {"hostC:3128", true, "hostC", 3128, std::nullopt, std::nullopt},
      {"proxy.example", true, "proxy.example", 0, std::nullopt, std::nullopt},
      {"http://proxy.example:8080/", true, "proxy.example", 8080, std::nullopt, std::nullopt},
      {"http://bob:p%40ss%3Aword@proxy.example:3128", true, "proxy.example", 3128, "bob", "p@ss:word"},
      {"http://bob@proxy.example:3128", true, "proxy.example", 3128, "bob", std::nullopt},
      {"[::1]:8888", true, "::1", 8888, std::nullopt, std::nullopt},
      {"socks5://127.0.0.1:1080", true, "socks5://127.0.0.1", 1080, std::nullopt, std::nullopt},
      {"  hostD:1  ", true, "hostD", 1, std::nullopt, std::nullopt},
      {"", false, "", 0, std::nullopt, std::nullopt},
      {"host:99999", false, "", 0, std::nullopt, std::nullopt},
      {"host:80x", false, "", 0, std::nullopt, std::nullopt},
      {"[::1", false, "", 0, std::nullopt, std::nullopt},
      {":8080", false, "", 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::optional<SystemProxy> p = ParseProxyAddress(c.address);
    ASSERT_EQ(p.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->password, c.password);
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProxyEnvironmentTest, SchemeVariablesThenAllProxy) {
  struct Case {
    const char *http, *https, *HTTPS, *all, *no;
    ProxyScheme scheme;
    const char* host;  // nullptr: none
    std::uint16_t port;
  };
  const Case cases[] = {
      {"hostA:8080", "hostB:8443", nullptr, nullptr, nullptr, ProxyScheme::kHttp, "hostA", 8080},
      {"hostA:8080", "hostB:8443", nullptr, nullptr, nullptr, ProxyScheme::kHttps, "hostB", 8443},
      {nullptr, nullptr, "hostU:1", nullptr, nullptr, ProxyScheme::kHttps, "hostU", 1},
      {nullptr, nullptr, nullptr, "hostC:3128", "localhost", ProxyScheme::kHttp, "hostC", 3128},
      {nullptr, nullptr, nullptr, "hostC:3128", nullptr, ProxyScheme::kFtp, "hostC", 3128},
      {nullptr, nullptr, nullptr, nullptr, nullptr, ProxyScheme::kHttp, nullptr, 0},
      {"", nullptr, nullptr, nullptr, nullptr, ProxyScheme::kHttp, nullptr, 0},
  };
  for (const Case& c : cases) {
    ScopedEnv e1("http_proxy", c.http), e2("https_proxy", c.https), e3("HTTPS_PROXY", c.HTTPS),
        e4("all_proxy", c.all), e5("ALL_PROXY", nullptr), e6("no_proxy", c.no), e7("NO_PROXY", nullptr),
        e8("HTTP_PROXY", "ignored:1");  // may come from a request header under CGI
    std::optional<SystemProxy> p = EnvironmentProxy(c.scheme);
    ASSERT_EQ(p.has_value(), c.host != nullptr);
    if (!p) continue;
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->no_proxy, c.no ? std::optional<std::string>(c.no) : std::nullopt);
  }
}

// GNOME's schema, as far as it is read, compiled into a private folder; values in memory.
constexpr char kSchema[] = R"(<schemalist>
  <schema id="org.gnome.system.proxy" path="/system/proxy/">
    <key name="mode" type="s"><default>'none'</default></key>
    <key name="ignore-hosts" type="as"><default>['localhost', '127.0.0.0/8']</default></key>
  </schema>
  <schema id="org.gnome.system.proxy.http" path="/system/proxy/http/">
    <key name="host" type="s"><default>''</default></key>
    <key name="port" type="i"><default>8080</default></key>
    <key name="use-authentication" type="b"><default>false</default></key>
    <key name="authentication-user" type="s"><default>''</default></key>
    <key name="authentication-password" type="s"><default>''</default></key>
  </schema>
  <schema id="org.gnome.system.proxy.https" path="/system/proxy/https/">
    <key name="host" type="s"><default>''</default></key>
  </schema>
</schemalist>
)";

class GnomeProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFile(folder_.path() + "org.gnome.system.proxy.gschema.xml", kSchema);
    ASSERT_EQ(std::system(("glib-compile-schemas '" + folder_.path() + "'").c_str()), 0);
    source_ = g_settings_schema_source_new_from_directory(folder_.path().c_str(), nullptr, FALSE, nullptr);
    ASSERT_NE(source_, nullptr);
    backend_ = g_memory_settings_backend_new();
    SetGnomeProxySource(source_, backend_);
  }
  void TearDown() override {
    SetGnomeProxySource(nullptr, nullptr);
    g_object_unref(backend_);
    g_settings_schema_source_unref(source_);
  }
  GSettings* Open(const char* id) {
    GSettingsSchema* schema = g_settings_schema_source_lookup(source_, id, FALSE);
    GSettings* s = g_settings_new_full(schema, backend_, nullptr);
    g_settings_schema_unref(schema);
    return s;
  }
  testing::TempFolder folder_;
  GSettingsSchemaSource* source_ = nullptr;
  GSettingsBackend* backend_ = nullptr;
};

TEST_F(GnomeProxyTest, ManualModeNamesTheProxy) {
  ScopedEnv env("http_proxy", "envhost:1");
  GSettings* proxy = Open("org.gnome.system.proxy");
  GSettings* http = Open("org.gnome.system.proxy.http");
  g_settings_set_string(http, "host", "gnomehost");
  g_settings_set_int(http, "port", 3128);
  g_settings_set_boolean(http, "use-authentication", TRUE);
  g_settings_set_string(http, "authentication-user", "carol");
  g_settings_set_string(http, "authentication-password", "pw");

  bool consulted = false;
  // Mode "none": GNOME names no proxy and the environment decides.
  EXPECT_FALSE(ReadGnomeProxy(ProxyScheme::kHttp, &consulted));
  EXPECT_TRUE(consulted);
  EXPECT_EQ(GetSystemProxy(ProxyScheme::kHttp)->host, "envhost");

  g_settings_set_string(proxy, "mode", "manual");
  std::optional<SystemProxy> p = GetSystemProxy(ProxyScheme::kHttp);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "gnomehost");
  EXPECT_EQ(p->port, 3128);
  EXPECT_EQ(p->user, "carol");
  EXPECT_EQ(p->password, "pw");
  EXPECT_EQ(p->no_proxy, "localhost,127.0.0.0/8");
  // The https child has no port key and no host: nothing for https from GNOME.
  EXPECT_FALSE(ReadGnomeProxy(ProxyScheme::kHttps));
  // No schema at all for ftp: no proxy, no abort.
  EXPECT_FALSE(ReadGnomeProxy(ProxyScheme::kFtp));

  ProxySettings settings;
  settings.enabled = true;
  settings.use_system_settings = true;
  EffectiveProxy effective;
  GetEffectiveProxy(settings, &effective, ProxySchemeForUrl("http://mirror.example/a.xml"));
  EXPECT_EQ(effective.host, "gnomehost");
  EXPECT_EQ(effective.user, "carol");
  // An https address asks for the https proxy: GNOME names none, the environment decides.
  ScopedEnv https("https_proxy", "envtls:8443");
  GetEffectiveProxy(settings, &effective, ProxySchemeForUrl("HTTPS://mirror.example/clouds.jpg"));
  EXPECT_EQ(effective.host, "envtls");
  EXPECT_EQ(effective.port, 8443);
  EXPECT_FALSE(effective.user);
  g_object_unref(http);
  g_object_unref(proxy);
}

TEST(GnomeProxyMissingTest, AMissingSchemaIsNoProxy) {
  testing::TempFolder empty;
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(empty.path().c_str(), nullptr, FALSE, nullptr);
  // An empty folder may not even make a source; both mean "not installed".
  SetGnomeProxySource(source, nullptr);
  bool consulted = true;
  EXPECT_FALSE(ReadGnomeProxy(ProxyScheme::kHttp, &consulted));
  if (source) {
    EXPECT_FALSE(consulted);
  }
  SetGnomeProxySource(nullptr, nullptr);
  if (source) g_settings_schema_source_unref(source);
}

TEST(EffectiveProxyTest, FromTheStoredChoice) {
  ScopedEnv env("http_proxy", nullptr), all("all_proxy", nullptr);
  struct Case {
    bool enabled, system, auth;
    const char* address;
    std::int16_t port;
    std::optional<std::string> host;
    std::uint16_t port_out;
    std::optional<std::string> user, password;
  };
  const Case cases[] = {
      {true, false, false, "proxy.lan", 3128, "proxy.lan", 3128, std::nullopt, std::nullopt},
      {true, false, true, "proxy.lan", 3128, "proxy.lan", 3128, "dave", "pw"},
      // Ports above 32767 are stored as negative 16-bit numbers.
      {true, false, false, "proxy.lan", static_cast<std::int16_t>(-1), "proxy.lan", 65535, std::nullopt, std::nullopt},
      {false, false, true, "proxy.lan", 3128, std::nullopt, 0, "dave", "pw"},
      {false, false, false, "proxy.lan", 3128, std::nullopt, 0, std::nullopt, std::nullopt},
      {true, false, false, "", 3128, std::nullopt, 0, std::nullopt, std::nullopt},
      // System settings with no system proxy: none, and the stored credentials stay out.
      {true, true, true, "proxy.lan", 3128, std::nullopt, 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ProxySettings s;
    s.enabled = c.enabled;
    s.use_system_settings = c.system;
    s.requires_auth = c.auth;
    s.address = c.address;
    s.port = c.port;
    s.user_name = "dave";
    s.password = "pw";
    EffectiveProxy p;
    GetEffectiveProxy(s, &p);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port_out);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.password, c.password);
    HttpOptions options;
    MakeHttpOptions(&options, p);
    EXPECT_EQ(options.proxy_host, c.host);
    EXPECT_EQ(options.proxy_password, c.password);
    ClearHttpOptions(&options);
    EXPECT_FALSE(options.proxy_password);
  }
}

}  // namespace
}  // namespace orbiscape
