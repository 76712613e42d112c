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

// GNOME's proxy schemas as gsettings-desktop-schemas ships them, as far as they are read.
constexpr char kSchema[] = R"(<schemalist>
  <enum id="org.gnome.desktop.GDesktopProxyMode">
    <value nick="none" value="0"/>
    <value nick="manual" value="1"/>
    <value nick="auto" value="2"/>
  </enum>
  <schema id="org.gnome.system.proxy" path="/system/proxy/">
    <key name="mode" enum="org.gnome.desktop.GDesktopProxyMode"><default>'none'</default></key>
    <key name="autoconfig-url" type="s"><default>''</default></key>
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
    <key name="port" type="i"><default>0</default></key>
  </schema>
  <schema id="org.gnome.system.proxy.socks" path="/system/proxy/socks/">
    <key name="host" type="s"><default>''</default></key>
    <key name="port" type="i"><default>0</default></key>
  </schema>
</schemalist>
)";

// The compiled schemas in a private folder and the user's settings in a key file, as the
// keyfile back end keeps them (one group per settings path).
class GnomeProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFile(folder_.path() + "org.gnome.system.proxy.gschema.xml", kSchema);
    ASSERT_EQ(std::system(("glib-compile-schemas '" + folder_.path() + "'").c_str()), 0);
    source_ = g_settings_schema_source_new_from_directory(folder_.path().c_str(), nullptr, FALSE, nullptr);
    ASSERT_NE(source_, nullptr);
  }
  void TearDown() override {
    SetGnomeProxySource(nullptr, nullptr);
    g_settings_schema_source_unref(source_);
  }
  // Reads the settings from a key file of `text`, resolving automatic configuration with
  // `resolver` (none: the system's own resolver).
  void UseSettings(const std::string& text, GProxyResolver* resolver) {
    const std::string keyfile = folder_.path() + "keyfile";
    testing::WriteFile(keyfile, text);
    GSettingsBackend* backend = g_keyfile_settings_backend_new(keyfile.c_str(), "/", "root");
    SetGnomeProxySource(source_, backend, resolver);
    g_object_unref(backend);
  }
  testing::TempFolder folder_;
  GSettingsSchemaSource* source_ = nullptr;
};

// Once GNOME's settings are there they decide, whatever their mode: the environment's
// proxies (set here for both schemes) never stand in for "none", an automatic configuration
// that answers "direct", or a manual mode without a host for the address.
TEST_F(GnomeProxyTest, TheModeDecides) {
  ScopedEnv http_env("http_proxy", "envhost:1"), https_env("https_proxy", "envtls:8443"),
      all_env("all_proxy", "envall:2");
  constexpr char kManualHttp[] =
      "[system/proxy]\nmode='manual'\n"
      "[system/proxy/http]\nhost='gnomehost'\nport=3128\nuse-authentication=true\n"
      "authentication-user='carol'\nauthentication-password='pw'\n";
  // Resolvers standing for a PAC runner's answers: one proxy (direct for the ignored hosts),
  // a SOCKS proxy, and "direct" for everything.
  const char* const ignored[] = {"localhost", nullptr};
  GProxyResolver* pac = g_simple_proxy_resolver_new("http://pac.example:3128", const_cast<gchar**>(ignored));
  GProxyResolver* pac_socks = g_simple_proxy_resolver_new("socks://sox.example:1080", nullptr);
  GProxyResolver* direct = g_simple_proxy_resolver_new(nullptr, nullptr);
  struct Case {
    const char* name;
    std::string keyfile;
    GProxyResolver* resolver;
    const char* url;
    std::optional<std::string> host;  // none: no proxy
    std::uint16_t port;
    std::optional<std::string> user, password, no_proxy;
  };
  const Case cases[] = {
      {"nothing set: mode none", "", nullptr, "http://mirror.example/a.xml", std::nullopt, 0, {}, {}, {}},
      {"none with a manual host kept", std::string(kManualHttp) + "[system/proxy]\nmode='none'\n", nullptr,
       "http://mirror.example/a.xml", std::nullopt, 0, {}, {}, {}},
      {"manual http", kManualHttp, nullptr, "http://mirror.example/a.xml", "gnomehost", 3128, "carol", "pw",
       "localhost,127.0.0.0/8"},
      {"manual, no https host", kManualHttp, nullptr, "HTTPS://mirror.example/clouds.jpg", std::nullopt, 0, {}, {},
       {}},
      {"manual https", std::string(kManualHttp) + "[system/proxy/https]\nhost='tls.example'\nport=8443\n", nullptr,
       "https://mirror.example/clouds.jpg", "tls.example", 8443, {}, {}, "localhost,127.0.0.0/8"},
      {"manual, SOCKS for the rest",
       "[system/proxy]\nmode='manual'\nignore-hosts=['*.lan']\n"
       "[system/proxy/socks]\nhost='sox.example'\nport=1080\n",
       nullptr, "https://mirror.example/clouds.jpg", "socks5h://sox.example", 1080, {}, {}, "*.lan"},
      {"auto, direct", "[system/proxy]\nmode='auto'\n", direct, "http://mirror.example/a.xml", std::nullopt, 0, {},
       {}, {}},
      {"auto, a proxy", "[system/proxy]\nmode='auto'\nautoconfig-url='http://wpad.example/wpad.dat'\n", pac,
       "http://mirror.example/a.xml", "pac.example", 3128, {}, {}, {}},
      {"auto, an ignored host", "[system/proxy]\nmode='auto'\n", pac, "http://localhost/a.xml", std::nullopt, 0, {},
       {}, {}},
      {"auto, any SOCKS", std::string(kManualHttp) + "[system/proxy]\nmode='auto'\n", pac_socks,
       "https://mirror.example/clouds.jpg", "socks5://sox.example", 1080, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseSettings(c.keyfile, c.resolver);
    bool consulted = false;
    std::optional<SystemProxy> gnome = ReadGnomeProxy(c.url, &consulted);
    EXPECT_TRUE(consulted);
    std::optional<SystemProxy> p = GetSystemProxy(c.url);
    ASSERT_EQ(p.has_value(), c.host.has_value()) << (p ? p->host : "");
    ASSERT_EQ(gnome.has_value(), c.host.has_value());
    if (!p) continue;
    EXPECT_EQ(p->host, *c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->password, c.password);
    EXPECT_EQ(p->no_proxy, c.no_proxy);
  }
  g_object_unref(pac);
  g_object_unref(pac_socks);
  g_object_unref(direct);
}

// The stored choice "system settings" takes GNOME's proxy for the address about to be
// fetched, with GNOME's credentials; the stored ones stay out.
TEST_F(GnomeProxyTest, SystemSettingsChoice) {
  ScopedEnv http_env("http_proxy", "envhost:1"), https_env("https_proxy", "envtls:8443");
  UseSettings(
      "[system/proxy]\nmode='manual'\n"
      "[system/proxy/http]\nhost='gnomehost'\nport=3128\nuse-authentication=true\n"
      "authentication-user='carol'\nauthentication-password='pw'\n",
      nullptr);
  ProxySettings settings;
  settings.enabled = true;
  settings.use_system_settings = true;
  settings.requires_auth = true;
  settings.user_name = "dave";
  settings.password = "stored";
  EffectiveProxy effective;
  GetEffectiveProxy(settings, &effective, "http://mirror.example/a.xml");
  EXPECT_EQ(effective.host, "gnomehost");
  EXPECT_EQ(effective.port, 3128);
  EXPECT_EQ(effective.user, "carol");
  EXPECT_EQ(effective.password, "pw");
  GetEffectiveProxy(settings, &effective, "https://mirror.example/clouds.jpg");
  EXPECT_FALSE(effective.host);
  EXPECT_FALSE(effective.user);
  EXPECT_FALSE(effective.password);
}

// A schema folder without GNOME's proxy schemas: the environment decides.
TEST(GnomeProxyMissingTest, AMissingSchemaLeavesItToTheEnvironment) {
  testing::TempFolder folder;
  testing::WriteFile(folder.path() + "org.example.other.gschema.xml",
                     R"(<schemalist><schema id="org.example.other" path="/org/example/other/">
                          <key name="mode" type="s"><default>'manual'</default></key>
                        </schema></schemalist>)");
  ASSERT_EQ(std::system(("glib-compile-schemas '" + folder.path() + "'").c_str()), 0);
  GSettingsSchemaSource* source =
      g_settings_schema_source_new_from_directory(folder.path().c_str(), nullptr, FALSE, nullptr);
  ASSERT_NE(source, nullptr);
  GSettingsBackend* backend = g_memory_settings_backend_new();
  SetGnomeProxySource(source, backend);
  ScopedEnv env("http_proxy", "envhost:1");
  bool consulted = true;
  EXPECT_FALSE(ReadGnomeProxy("http://mirror.example/a.xml", &consulted));
  EXPECT_FALSE(consulted);
  std::optional<SystemProxy> p = GetSystemProxy("http://mirror.example/a.xml");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "envhost");
  EXPECT_EQ(p->port, 1);
  SetGnomeProxySource(nullptr, nullptr);
  g_object_unref(backend);
  g_settings_schema_source_unref(source);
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
    GetEffectiveProxy(s, &p, "http://mirror.example/a.xml");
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
