#include "clouds/xml_preferences.h"

#include <log4cpp/Category.hh>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "net/file_store.h"
#include "net/http.h"
#include "net/proxy.h"
#include "prefs/preferences.h"
#include "prefs/xml_parser.h"
#include "toolbox/log.h"
#include "toolbox/sync.h"

namespace orbiscape {
namespace {

constexpr const char* kSource = "CXMLPreferences";
constexpr long kConnectTimeoutSeconds = 30;
constexpr std::size_t kMaxDocumentBytes = 1u << 20;  // the document is a few kilobytes
constexpr std::uintptr_t kTimerId = 1;

// Lets a transfer end early when the worker is told to quit.
int QuitPending(void*, std::int64_t, std::int64_t) {
  Message m;
  return PeekMessage(&m, kMirrorMsgQuit, kMirrorMsgQuit, PeekMode::kNoRemove) ? kErrCancelled : 0;
}

class CXMLPreferences final : public ComObject<IXMLPreferences> {
 public:
  CXMLPreferences(MirrorListOptions options, Ref<IXMLPrefParser> parser, std::string local_copy)
      : options_(std::move(options)), parser_(std::move(parser)), local_copy_(std::move(local_copy)) {}

  HRESULT Start() {
    CFDictionaryRef doc = nullptr;
    if (parser_->ParseFile(local_copy_.c_str(), &doc) == 0 && doc) {
      document_.reset(doc);
    } else {
      if (doc) orbiscape::Release(doc);
      doc = nullptr;
      if (!options_.shipped_copy.empty() && parser_->ParseFile(options_.shipped_copy.c_str(), &doc) == 0 && doc)
        document_.reset(doc);
      else if (doc)
        orbiscape::Release(doc);
    }
    try {
      worker_ = std::thread([this] { Worker(); });
    } catch (...) {
      return E_FAIL;
    }
    started_.Wait();
    return S_OK;
  }

  ~CXMLPreferences() override {
    if (worker_.joinable()) {
      PostThreadMessage(worker_id_.load(), kMirrorMsgQuit, 0, 0);
      worker_.join();
    }
  }

  HRESULT RequestUpdate(bool reply_wanted) override {
    const ThreadId worker = worker_id_.load();
    if (worker == 0) return kErrNoWorker;
    if (reply_wanted) EnsureMessageQueue();
    return PostThreadMessage(worker, kMirrorMsgUpdate, reply_wanted ? 1 : 0,
                             static_cast<std::intptr_t>(GetCurrentThreadId()))
               ? S_OK
               : kErrNoWorker;
  }

  CFDictionaryRef CopyDocument() override {
    std::lock_guard lock(mutex_);
    return document_ ? static_cast<CFDictionaryRef>(orbiscape::Retain(document_.get())) : nullptr;
  }

  ThreadId GetWorkerThreadId() override { return worker_id_.load(); }

  void SetUpdateCallback(ICallback* callback) override {
    std::lock_guard lock(mutex_);
    callback_ = Ref<ICallback>::Share(callback);
  }

 private:
  log4cpp::Category& Log() {
    return options_.log ? *options_.log : log4cpp::Category::getInstance("main");
  }

  // One attempt: fetch, parse, save, publish. 0 or the failure.
  int Fetch() {
    const std::string& url = options_.document_url;
    if (url.empty()) return kErrNothing;
    EffectiveProxy proxy;
    if (options_.proxy) GetEffectiveProxy(options_.proxy(), &proxy, url);
    HttpOptions http;
    MakeHttpOptions(&http, proxy);
    SetHttpTimeout(&http, kConnectTimeoutSeconds);
    SetHttpProgress(&http, QuitPending, nullptr);
    http.max_bytes = kMaxDocumentBytes;
    std::vector<std::uint8_t> bytes;
    int rc = HttpGetToMemory(url.c_str(), &bytes, http);
    if (rc != 0) {
      if (rc != kHttpErrAborted) ORB_LOG_ERROR(Log(), kSource, "Failed to download xml prefs with error %d.\n", rc);
      return rc == kHttpErrAborted ? kErrCancelled : rc;
    }
    CFDictionaryRef raw = nullptr;
    rc = parser_->ParseBuffer(bytes.data(), bytes.size(), &raw);
    CFHolder<__CFDictionary> doc(raw);
    if (rc == 0 && !doc) rc = kXmlErrObjectFailed;
    if (rc != 0) {
      ORB_LOG_ERROR(Log(), kSource, "Failed to parse xml prefs with error %d.\n", rc);
      return rc;
    }
    if (int saved = ReplaceFileContents(local_copy_, bytes.data(), bytes.size()); saved != 0)
      ORB_LOG_ERROR(Log(), kSource, "Failed to save xml prefs with error %d.\n", saved);
    Ref<ICallback> callback;
    {
      std::lock_guard lock(mutex_);
      document_ = std::move(doc);
      callback = callback_;
    }
    if (callback) callback->Invoke(0, nullptr);
    return 0;
  }

  void Worker() {
    EnsureMessageQueue();
    worker_id_.store(GetCurrentThreadId());
    started_.Set();
    const MirrorListSchedule& s = options_.schedule;
    std::uint32_t failures = 0;
    bool attempt = true, reply = false;
    ThreadId reply_to = 0;
    for (;;) {
      if (attempt) {
        const int result = Fetch();
        Message m;
        if (result == kErrCancelled && PeekMessage(&m, kMirrorMsgQuit, kMirrorMsgQuit, PeekMode::kNoRemove)) {
          if (reply) PostThreadMessage(reply_to, WM_USER, static_cast<std::uintptr_t>(kErrCancelled), 0);
          reply = false;
        } else {
          if (reply) PostThreadMessage(reply_to, WM_USER, static_cast<std::uintptr_t>(result), 0);
          if (!options_.document_url.empty()) {
            std::uint32_t delay;
            if (result == 0) {
              delay = s.success_ms;
              failures = 0;
            } else if (++failures > s.retry_limit) {
              delay = s.rest_ms;
              failures = 0;
            } else {
              delay = s.retry_ms;
            }
            SetTimer(kTimerId, delay);
            if (options_.on_schedule) options_.on_schedule(delay);
          }
        }
      }
      attempt = false;
      Message m;
      const bool got = GetMessage(&m, 0, 0);
      if (!got || m.message == kMirrorMsgQuit) break;
      if (m.message == WM_TIMER && m.wparam == kTimerId) {
        KillTimer(kTimerId);
        attempt = true;
        reply = false;
      } else if (m.message == kMirrorMsgUpdate) {
        KillTimer(kTimerId);
        attempt = true;
        reply = m.wparam != 0;
        reply_to = static_cast<ThreadId>(m.lparam);
      }
    }
    KillTimer(kTimerId);
    // Requests that will not be served still get their answer.
    Message m;
    while (PeekMessage(&m, kMirrorMsgUpdate, kMirrorMsgUpdate, PeekMode::kRemove))
      if (m.wparam != 0)
        PostThreadMessage(static_cast<ThreadId>(m.lparam), WM_USER, static_cast<std::uintptr_t>(kErrCancelled), 0);
  }

  const MirrorListOptions options_;
  Ref<IXMLPrefParser> parser_;  // used by the worker only once it runs
  const std::string local_copy_;
  std::mutex mutex_;  // guards document_ and callback_
  CFHolder<__CFDictionary> document_;
  Ref<ICallback> callback_;
  Event started_{true, false};
  std::atomic<ThreadId> worker_id_{0};
  std::thread worker_;
};

}  // namespace

std::string MirrorDocumentUrl() {
  if (const char* url = std::getenv(kMirrorsUrlVariable)) return url;
  if (DefaultAllocator() == nullptr) return {};
  CFHolder<CFBase> general(PreferencesCopyAppValue(StringConstant(kGeneralPrefsKey), StringConstant(kPrefsDomain)));
  __CFDictionary* dict = CFCast<__CFDictionary>(general.get());
  if (dict == nullptr) return {};
  return GetStringValue(dict, kMirrorsUrlKey, 4096, "");
}

HRESULT CreateXMLPreferences(const MirrorListOptions& options, IXMLPreferences** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  std::string folder = options.data_folder.empty() ? GetDataFolder() : options.data_folder;
  if (folder.empty()) return E_FAIL;
  if (folder.back() != '/') folder += '/';
  Ref<IXMLPrefParser> parser;
  if (CreateXMLPrefParser(parser.Put()) != S_OK) return E_OUTOFMEMORY;
  // The local copy keeps its fixed name whatever the address ends with: a downloaded
  // address must not choose a path.
  Ref<CXMLPreferences> object = Ref<CXMLPreferences>::Adopt(
      new (std::nothrow) CXMLPreferences(options, std::move(parser), folder + kMirrorDocumentFileName));
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->Start();
  if (hr != S_OK) return hr;
  *out = object.Detach();
  return S_OK;
}

}  // namespace orbiscape
