// Which proxy a transfer goes through: the user's own proxy from the settings, or the
// system's (GNOME's proxy settings when that schema is installed, whatever their mode; else
// the http_proxy / https_proxy / no_proxy environment variables).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"
#include "prefs/settings.h"

namespace orbiscape {

// What the settings amount to; any part may be none. The password is a secret.
struct EffectiveProxy {
  std::optional<std::string> host;
  std::uint16_t port = 0;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> no_proxy;  // hosts that bypass it (system settings only)

  ~EffectiveProxy();
};

// One proxy of the system's settings.
struct SystemProxy {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> no_proxy;

  ~SystemProxy();
};

// The proxy schemes, as the system's settings name them.
enum class ProxyScheme { kHttp, kHttps, kFtp, kSocks };

// The scheme whose system proxy serves `url`: https for "https://" addresses, else http.
ProxyScheme ProxySchemeForUrl(std::string_view url);

// Decides the proxy from the settings:
//  - proxy enabled, system settings: the system's proxy for `url` (the address about to be
//    fetched) with its credentials;
//  - proxy enabled, own settings: `address` and `port`;
//  - otherwise no proxy.
// With own settings (or none), the user name and password when authentication is required.
void GetEffectiveProxy(const ProxySettings& settings, EffectiveProxy* out, std::string_view url);

// The system's proxy for `url`: GNOME's answer when its settings are installed, else the
// environment's for the url's scheme; none when the system names none.
std::optional<SystemProxy> GetSystemProxy(std::string_view url);

// The parts of a proxy given as an address: "host", "host:port", "[v6]:port",
// "scheme://user:password@host:port/" (user and password percent-decoded). None for an
// empty or malformed address.
std::optional<SystemProxy> ParseProxyAddress(std::string_view address);

// The proxy of the environment for `scheme`: <scheme>_proxy, then its upper-case form (not
// for http, whose upper-case form a web server may set from a request header), then
// all_proxy / ALL_PROXY; no_proxy / NO_PROXY as the bypass list.
std::optional<SystemProxy> EnvironmentProxy(ProxyScheme scheme);

// The options of a transfer through `proxy` (the first four fields and the bypass list).
void MakeHttpOptions(HttpOptions* options, const EffectiveProxy& proxy);

}  // namespace orbiscape
