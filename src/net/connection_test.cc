/*
 * Runs one connection check: builds HTTP options from the window's proxy controls, fetches the URL
 * into memory, and turns the transfer code, HTTP status and body into a verdict text. A body that
 * starts like XML is a success, and it is written to the save path only when it also parses as a
 * property list.
 */
#include "net/connection_test.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "net/http.h"
#include "net/proxy.h"
#include "prefs/plist.h"
#include "prefs/xml_parser.h"
#include "toolbox/files.h"

namespace orbiscape {
namespace {

constexpr std::size_t kMaxHostLength = 1024;

bool LooksLikeXml(const std::vector<std::uint8_t>& bytes) {
  // More than five bytes are required, so a bare "<?xml" fails; '<' and '?' must match exactly and
  // only "xml" ignores case.
  if (bytes.size() <= 5 || bytes[0] != '<' || bytes[1] != '?') return false;
  return std::tolower(bytes[2]) == 'x' && std::tolower(bytes[3]) == 'm' && std::tolower(bytes[4]) == 'l';
}

bool IsPropertyList(const std::vector<std::uint8_t>& bytes) {
  Ref<IXMLPrefParser> parser;
  if (CreateXMLPrefParser(parser.Put()) != S_OK) return false;
  CFDictionaryRef raw = nullptr;
  int error = parser->ParseBuffer(bytes.data(), bytes.size(), &raw);
  // The holder owns the parsed dictionary and releases it whichever way the function returns.
  CFHolder<__CFDictionary> document(raw);
  return error == 0 && document;
}

}  // namespace

ConnectionTestProxy::~ConnectionTestProxy() { WipeSecret(password); }

ConnectionTestResult RunConnectionTest(const std::string& url, const ConnectionTestProxy& proxy,
                                       const std::string& save_path) {
  HttpOptions options;
  // With the proxy off, proxy_host stays empty and the transfer uses no proxy, not even one from
  // the environment.
  if (proxy.use_proxy) {
    if (proxy.use_system) {
      // Only the system proxy's host, port and bypass list are taken over; when none is found the
      // test runs without a proxy.
      if (std::optional<SystemProxy> system = GetSystemProxy(url)) {
        options.proxy_host = system->host;
        options.proxy_port = system->port;
        options.no_proxy = system->no_proxy;
      }
    } else if (!proxy.host.empty()) {
      options.proxy_host = proxy.host.substr(0, kMaxHostLength);
      options.proxy_port = proxy.port;
      // Both are set even when empty, which is what the transfer needs to send credentials.
      if (proxy.requires_auth) {
        options.proxy_user = proxy.user;
        options.proxy_password = proxy.password;
      }
    }
  }

  ConnectionTestResult result;
  std::vector<std::uint8_t> bytes;
  result.code = HttpGetToMemory(url.c_str(), &bytes, options, &result.status);
  // Tested before the general status branch, so 401 and 407 give the credentials verdict rather
  // than the status number.
  if (result.code == kHttpErrStatus && (result.status == 407 || result.status == 401)) {
    result.text = kUnexpectedResponseText;  // the credentials were refused
  } else if (result.code == kHttpErrStatus) {
    char text[96];
    std::snprintf(text, sizeof text, "The server answered with HTTP status %ld.", result.status);
    result.text = text;
  } else if (result.code != 0) {
    result.text = HttpErrorText(result.code);
  } else if (LooksLikeXml(bytes)) {
    result.text = kTestSuccessfulText;
    // A page that only looks like XML must not take the place of a good mirror document.
    if (!save_path.empty() && IsPropertyList(bytes))
      result.saved = ReplaceFile(save_path, bytes) == S_OK;
  } else {
    result.text = kUnexpectedResponseText;
  }
  return result;
}

}  // namespace orbiscape
