/*
 * Performs one GET into a byte vector with libcurl's easy interface. The options become curl
 * settings, a write callback appends the body under a size bound, and an optional progress
 * function is forwarded. Afterwards a write error caused by the bound becomes the file-size code,
 * and an HTTP status of 400 or more becomes kHttpErrStatus.
 */
#include "net/http.h"

#include <curl/curl.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "toolbox/secret.h"

namespace orbiscape {
namespace {

struct Sink {
  std::vector<std::uint8_t>* bytes;
  std::size_t max_bytes;
  bool too_large = false;
};

size_t Append(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // The room left is max_bytes minus the bytes held, floored at 0 so it cannot wrap: with a bound
  // of 100, 90 bytes held and 20 arriving, 20 > 10 and the chunk is refused.
  if (sink->max_bytes != 0 && n > sink->max_bytes - std::min(sink->max_bytes, sink->bytes->size())) {
    sink->too_large = true;
    return 0;  // makes the library stop with a write error
  }
  try {
    sink->bytes->insert(sink->bytes->end(), data, data + n);
  } catch (...) {
    return 0;
  }
  return n;
}

struct Progress {
  HttpProgressFunction function;
  void* context;
};

int OnProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
  auto* p = static_cast<Progress*>(user);
  // A nonzero answer makes libcurl abort the transfer.
  return p->function(p->context, static_cast<std::int64_t>(expected),
                     static_cast<std::int64_t>(received));
}

// An IPv6 literal must be bracketed for the library's proxy string.
std::string ProxyString(const std::string& host) {
  if (host.find(':') != std::string::npos && host.find('[') == std::string::npos &&
      host.find("://") == std::string::npos)
    return "[" + host + "]";
  return host;
}

}  // namespace

HttpOptions::~HttpOptions() { WipeSecret(proxy_password); }

void WipeSecret(std::string& secret) { WipeString(secret); }

void WipeSecret(std::optional<std::string>& secret) {
  if (secret) WipeString(*secret);
  secret.reset();
}

void ClearHttpOptions(HttpOptions* options) {
  if (options == nullptr) return;
  // Wiped before the assignment, which would otherwise drop the old string without zeroing it.
  WipeSecret(options->proxy_password);
  *options = HttpOptions();
}

void SetHttpTimeout(HttpOptions* options, long seconds) {
  if (options) options->connect_timeout_s = seconds;
}

void SetHttpProgress(HttpOptions* options, HttpProgressFunction function, void* context) {
  if (options == nullptr) return;
  options->progress = function;
  options->progress_context = context;
}

void HttpGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int HttpGetToMemory(const char* url, std::vector<std::uint8_t>* bytes, const HttpOptions& options,
                    long* status) {
  // Zeroed first so every early return reports no status.
  if (status) *status = 0;
  if (url == nullptr || bytes == nullptr) return -50;
  bytes->clear();
  HttpGlobalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return kHttpErrNoHandle;

  Sink sink{bytes, options.max_bytes};
  Progress progress{options.progress, options.progress_context};
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Addresses come from a downloaded document: never let one read local files or speak
  // another protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Without this, libcurl may use signals for its DNS time-outs, which does not work across
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  // An empty proxy string keeps the library from taking one from the environment: the
  // caller has already decided.
  std::string proxy = options.proxy_host ? ProxyString(*options.proxy_host) : std::string();
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (options.proxy_host) {
    if (options.proxy_port != 0) curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(options.proxy_port));
    if (options.no_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, options.no_proxy->c_str());
    // Both a user name and a password (which may be empty) are needed to send credentials.
    if (options.proxy_user && options.proxy_password) {
      // CURLAUTH_ANY lets libcurl choose among the methods the proxy offers.
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, options.proxy_user->c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, options.proxy_password->c_str());
    }
  }
  if (options.progress) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    // libcurl calls the progress function only when NOPROGRESS is off.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (options.connect_timeout_s > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // Both values are needed: a transfer slower than low_speed_bytes per second for
  // low_speed_seconds fails with a time-out.
  if (options.low_speed_bytes > 0 && options.low_speed_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  }
  if (options.total_timeout_s > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.total_timeout_s);
  if (options.max_bytes > 0)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);

  int result = curl_easy_perform(curl);
  if (result == CURLE_WRITE_ERROR && sink.too_large) result = CURLE_FILESIZE_EXCEEDED;
  long code = 0;
  // Read even after a failure, so the caller sees the last status received.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (status) *status = code;
  // A transfer that succeeded but got, for example, 404 answers kHttpErrStatus, with 404 in
  // *status.
  if (result == CURLE_OK && code >= 400) result = kHttpErrStatus;
  // The library keeps a copy of the credentials in the handle; cleaning up frees it.
  curl_easy_cleanup(curl);
  return result;
}

std::string HttpErrorText(int code) {
  std::string text = curl_easy_strerror(static_cast<CURLcode>(code));
  // The cast to unsigned char keeps toupper's argument in its defined range.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace orbiscape
