#include "clouds/xml_preferences.h"

#include <log4cpp/Category.hh>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "net/http.h"
#include "net/proxy.h"
#include "prefs/preferences.h"
#include "prefs/xml_parser.h"
#include "toolbox/files.h"
#include "toolbox/log.h"
#include "toolbox/worker.h"

namespace orbiscape {
namespace {

constexpr const char* kSource = "CXMLPreferences";
constexpr long kConnectTimeoutSeconds = 30;
constexpr std::size_t kMaxDocumentBytes = 1u << 20;  // the document is a few kilobytes

WorkerSchedule LoopSchedule(const MirrorListOptions& options) {
  WorkerSchedule schedule;
  schedule.interval_ms = options.schedule.success_ms;
  schedule.retry_ms = options.schedule.retry_ms;
  schedule.retry_limit = options.schedule.retry_limit;
  schedule.rest_ms = options.schedule.rest_ms;
  schedule.timed = !options.document_url.empty();  // without an address only requests run
  return schedule;
}

// The answer to a request that wanted one: WM_USER with the result.
void Reply(const Message& request, HRESULT result) {
  if (request.wparam != 0)
    PostThreadMessage(static_cast<ThreadId>(request.lparam), WM_USER, static_cast<std::uintptr_t>(result), 0);
}

class CXMLPreferences final : public ComObject<IXMLPreferences> {
 public:
  CXMLPreferences(MirrorListOptions options, Ref<IXMLPrefParser> parser, std::string local_copy)
      : options_(std::move(options)),
        parser_(std::move(parser)),
        local_copy_(std::move(local_copy)),
        worker_(LoopSchedule(options_), WorkerMessages{kMirrorMsgQuit, kMirrorMsgUpdate}, Hooks()) {}

  // A document named by the caller is the only one read at start; else the local copy,
  // else the shipped one.
  HRESULT Start() {
    if (!options_.given_copy.empty()) {
      document_ = ReadDocument(options_.given_copy);
    } else {
      document_ = ReadDocument(local_copy_);
      if (!document_ && !options_.shipped_copy.empty()) document_ = ReadDocument(options_.shipped_copy);
    }
    return worker_.Start();
  }

  HRESULT RequestUpdate(bool reply_wanted) override {
    if (reply_wanted) EnsureMessageQueue();
    return worker_.RunNow(reply_wanted ? 1 : 0, static_cast<std::intptr_t>(GetCurrentThreadId())) ? S_OK
                                                                                                  : kErrNoWorker;
  }

  CFDictionaryRef CopyDocument() override {
    std::lock_guard lock(mutex_);
    return document_ ? static_cast<CFDictionaryRef>(orbiscape::Retain(document_.get())) : nullptr;
  }

  ThreadId GetWorkerThreadId() override { return worker_.thread_id(); }

  void SetUpdateCallback(ICallback* callback) override {
    std::lock_guard lock(mutex_);
    callback_ = Ref<ICallback>::Share(callback);
  }

 private:
  log4cpp::Category& Log() {
    return options_.log ? *options_.log : log4cpp::Category::getInstance("main");
  }

  WorkerHooks Hooks() {
    WorkerHooks hooks;
    hooks.run = [this](const Message* request) {
      const HRESULT result = Fetch();
      if (request != nullptr) Reply(*request, result);
      return result;
    };
    hooks.scheduled = options_.on_schedule;
    hooks.dropped = [](const Message& request) { Reply(request, kErrCancelled); };
    return hooks;
  }

  // The document in the file at `path`, or none: read whole within the bound of a mirror
  // document, then parsed.
  CFHolder<__CFDictionary> ReadDocument(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (ReadFile(path, kMaxDocumentBytes, &bytes) != S_OK) return {};
    CFDictionaryRef raw = nullptr;
    const int rc = parser_->ParseBuffer(bytes.data(), bytes.size(), &raw);
    CFHolder<__CFDictionary> document(raw);
    if (rc != 0) document.reset();
    return document;
  }

  // Lets a transfer end early when the worker is told to quit.
  static int QuitPending(void* context, std::int64_t, std::int64_t) {
    return static_cast<CXMLPreferences*>(context)->worker_.QuitRequested() ? kErrCancelled : 0;
  }

  // One attempt: fetch, parse, save, publish. S_OK or the failure.
  HRESULT Fetch() {
    const std::string& url = options_.document_url;
    if (url.empty()) return kErrNothing;
    EffectiveProxy proxy;
    if (options_.proxy) GetEffectiveProxy(options_.proxy(), &proxy, url);
    HttpOptions http;
    MakeHttpOptions(&http, proxy);
    SetHttpTimeout(&http, kConnectTimeoutSeconds);
    SetHttpProgress(&http, QuitPending, this);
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
    if (HRESULT saved = ReplaceFile(local_copy_, bytes); saved != S_OK)
      ORB_LOG_ERROR(Log(), kSource, "Failed to save xml prefs with error %d.\n", saved);
    Ref<ICallback> callback;
    {
      std::lock_guard lock(mutex_);
      document_ = std::move(doc);
      callback = callback_;
    }
    if (callback) callback->Invoke(0, nullptr);
    return S_OK;
  }

  const MirrorListOptions options_;
  Ref<IXMLPrefParser> parser_;  // used by the worker only once it runs
  const std::string local_copy_;
  std::mutex mutex_;  // guards document_ and callback_
  CFHolder<__CFDictionary> document_;
  Ref<ICallback> callback_;
  // Last: ended first, before anything its runs use.
  WorkerLoop worker_;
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
