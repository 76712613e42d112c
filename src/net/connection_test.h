// "Test Connection" of the preferences window: fetch the mirror document through the proxy
// that the window's controls describe, and give the verdict. Runs on the caller's thread
// (the window runs it on a short thread of its own).
#pragma once

#include <cstdint>
#include <string>

namespace orbiscape {

inline constexpr char kMirrorDocumentFileName[] = "com.quillfern.orbiscape.clouds.servers.xml";  // 5080

inline constexpr char kTestingText[] = "Testing...";                      // 6001
inline constexpr char kTestSuccessfulText[] = "Test successful.";         // 6002
inline constexpr char kUnexpectedResponseText[] = "Unexpected response. Check username/password.";  // 6003

// The proxy as the window's controls show it (not as stored).
struct ConnectionTestProxy {
  bool use_proxy = false;         // "Use proxy server"
  bool use_system = true;         // the system's proxy rather than the custom one
  std::string host;               // custom host (at most 1024 characters are used)
  std::uint16_t port = 0;
  bool requires_auth = false;     // "Proxy server requires authentication"
  std::string user;
  std::string password;           // a secret: wiped when the test ends

  ~ConnectionTestProxy();
};

struct ConnectionTestResult {
  int code = 0;         // 0, or the transfer's code
  long status = 0;      // the HTTP status, 0 when none came
  std::string text;     // the verdict to show
  bool saved = false;   // the answer was saved as the mirror document
};

// Fetches `url` and judges the answer: a transfer error gives the library's text (first
// letter upper case), an HTTP error status says which, a refusal of the credentials (407, or 401 as tinyproxy answers a wrong password) is the
// "check username/password" verdict; an answer longer than 5 bytes that
// begins "<?xml" (any case) is "Test successful.", and is saved to `save_path` (replacing
// the file safely) when it is a property list; anything else is "Unexpected response. Check
// username/password.".
ConnectionTestResult RunConnectionTest(const std::string& url, const ConnectionTestProxy& proxy,
                                       const std::string& save_path);

}  // namespace orbiscape
