// One HTTP GET of a whole resource into memory, on libcurl's easy interface, with the proxy,
// proxy credentials, time-outs, a size bound and a progress function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbiscape {

// The transfer succeeded but the server answered with an HTTP status of 400 or more.
inline constexpr int kHttpErrStatus = 88;
// libcurl's codes that the callers look at.
inline constexpr int kHttpErrTimedOut = 28;         // CURLE_OPERATION_TIMEDOUT
inline constexpr int kHttpErrTooLarge = 63;         // CURLE_FILESIZE_EXCEEDED
inline constexpr int kHttpErrAborted = 42;          // CURLE_ABORTED_BY_CALLBACK
inline constexpr int kHttpErrNoHandle = 2;          // CURLE_FAILED_INIT

// Called during the transfer with the expected size (0 while unknown) and the bytes received
// so far; answers 0 to go on, anything else aborts the transfer.
using HttpProgressFunction = int (*)(void* context, std::int64_t expected, std::int64_t received);

// Bounds of one transfer. Nothing we fetch is large (a cloud image is a few megabytes, the
// mirror document a few kilobytes), and a stalled server must not hold a worker for ever.
inline constexpr std::size_t kHttpDefaultMaxBytes = 64u << 20;  // 64 MiB
inline constexpr long kHttpDefaultLowSpeedBytes = 64;           // below 64 bytes/s ...
inline constexpr long kHttpDefaultLowSpeedSeconds = 120;        // ... for two minutes
inline constexpr long kHttpDefaultTotalSeconds = 30 * 60;       // half an hour in all

// The options of one transfer. The password is a secret: it is wiped when the options are
// cleared or destroyed and never logged.
struct HttpOptions {
  std::optional<std::string> proxy_host;  // none: no proxy at all (the environment's neither)
  std::uint16_t proxy_port = 0;           // 0: the library's default for the proxy
  std::optional<std::string> proxy_user;
  std::optional<std::string> proxy_password;
  std::optional<std::string> no_proxy;    // hosts that bypass the proxy (comma-separated)
  long connect_timeout_s = 0;             // 0: the library's default
  HttpProgressFunction progress = nullptr;
  void* progress_context = nullptr;
  std::size_t max_bytes = kHttpDefaultMaxBytes;      // 0: no bound
  long low_speed_bytes = kHttpDefaultLowSpeedBytes;  // 0: no low-speed limit
  long low_speed_seconds = kHttpDefaultLowSpeedSeconds;
  long total_timeout_s = kHttpDefaultTotalSeconds;   // 0: no overall limit

  HttpOptions() = default;
  HttpOptions(const HttpOptions& other) = default;
  HttpOptions& operator=(const HttpOptions& other) = default;
  ~HttpOptions();
};

// Overwrites a secret's characters, up to its capacity, with zeros and empties it.
void WipeSecret(std::string& secret);
void WipeSecret(std::optional<std::string>& secret);

// Every field back to its default; the password is wiped first.
void ClearHttpOptions(HttpOptions* options);
void SetHttpTimeout(HttpOptions* options, long seconds);
void SetHttpProgress(HttpOptions* options, HttpProgressFunction function, void* context);

// GETs `url` (http or https only; redirects followed, within those two) into `bytes`, which
// gets what was received whatever the result. Answers 0, -50 for a missing argument, a
// libcurl code (see above; 63 when the body would pass `max_bytes`, 28 for a time-out or a
// stalled server), or 88 when the server answered 400 or above. `status` (when given) gets
// the last HTTP status (0 when none).
int HttpGetToMemory(const char* url, std::vector<std::uint8_t>* bytes, const HttpOptions& options,
                    long* status = nullptr);

// libcurl's text for a code, with its first letter in upper case.
std::string HttpErrorText(int code);

// Once per process, before any thread makes a transfer (the application calls it at start;
// HttpGetToMemory calls it too, which is safe while no other thread uses libcurl).
void HttpGlobalInit();

}  // namespace orbiscape
