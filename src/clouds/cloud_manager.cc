/*
 * Keeps a cloud raster up to date from a worker loop that downloads a JPEG from a randomly chosen
 * mirror, checks and decodes it, saves it over the data folder's image and copies it into the
 * shared raster. CreateCloudManager builds the raster surface and the manager, whose Start seeds
 * the mirror choice, installs any image already on disk, then starts the worker. The worker's run
 * hook calls Attempt, and its message hook applies interval and timer messages. The raster is
 * guarded by a reader-writer lock: readers hold the shared side through LockShared, and
 * InstallRaster takes the exclusive side only for the copy, with the rendering task paused.
 * Callbacks are copied out under callback_mutex_ and invoked outside it.
 */
#include "clouds/cloud_manager.h"

#include <log4cpp/Category.hh>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

#include "clouds/cloud_raster.h"
#include "net/http.h"
#include "net/proxy.h"
#include "prefs/plist.h"
#include "prefs/preferences.h"
#include "toolbox/files.h"
#include "toolbox/log.h"
#include "toolbox/sync.h"
#include "toolbox/worker.h"

namespace orbiscape {
namespace {

constexpr const char* kSource = "CCloudManager";
constexpr long kConnectTimeoutSeconds = 60;

// A product of the schedule's units, kept below the timer's "no limit" value.
std::uint32_t Milliseconds(std::uint64_t count, std::uint64_t unit_ms) {
  // Both factors are 32-bit values held in 64 bits, so the product cannot wrap; for example, 180
  // minutes at 60000 ms gives 10800000.
  const std::uint64_t ms = count * unit_ms;
  return ms >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(ms);
}

WorkerSchedule LoopSchedule(const CloudSchedule& s) {
  WorkerSchedule schedule;
  schedule.interval_ms = Milliseconds(s.update_interval_min, s.ms_per_minute);
  schedule.retry_ms = Milliseconds(s.retry_delay_s, s.ms_per_second);
  schedule.retry_limit = s.retry_limit;
  schedule.rest_ms = s.rest_ms;
  return schedule;
}

// The value of "csURL" of every dictionary in the arrays "CloudServers" and
// "CloudServersHi", in that order.
std::vector<std::string> MirrorUrls(CFDictionaryRef document) {
  std::vector<std::string> urls;
  for (const char* list_key : {"CloudServers", "CloudServersHi"}) {
    __CFArray* array = CFCast<__CFArray>(DictionaryGetValue(document, StringConstant(list_key)));
    if (array == nullptr) continue;
    const CFIndex count = ArrayGetCount(array);
    for (CFIndex i = 0; i < count; ++i) {
      __CFDictionary* entry = CFCast<__CFDictionary>(ArrayGetValueAtIndex(array, i));
      if (entry == nullptr) continue;
      __CFString* url = CFCast<__CFString>(DictionaryGetValue(entry, StringConstant("csURL")));
      if (url != nullptr) urls.push_back(StringGetUtf8(url));
    }
  }
  return urls;
}

class CCloudManager final : public ComObject<ICloudManager> {
 public:
  // worker_ is declared last, so options_ and every other member the hooks use are already built
  // when Hooks() runs here.
  CCloudManager(CloudManagerOptions options, std::string image_path, Ref<IDeviceRenderer> raster)
      : options_(std::move(options)),
        image_path_(std::move(image_path)),
        raster_(std::move(raster)),
        interval_min_(options_.schedule.update_interval_min),
        worker_(LoopSchedule(options_.schedule), WorkerMessages{kCloudMsgQuit, kCloudMsgUpdateNow}, Hooks()) {}

  // Ends the worker before any member is destroyed, since its runs use them.
  ~CCloudManager() override { Stop(); }

  HRESULT Start() {
    // Seeded per Start, so separate processes pick mirrors in different orders.
    random_.seed(std::random_device{}());
    LoadExistingImage();
    return worker_.Start();
  }

  // Every call waits until the worker has ended; only the first has anything to end.
  HRESULT Stop() override { return worker_.Stop() ? S_OK : kErrNoWorker; }

  HRESULT UpdateNow() override { return worker_.RunNow() ? S_OK : kErrNoWorker; }

  // Stored at once so GetUpdateInterval shows the new value before the worker has handled the
  // message.
  void SetUpdateInterval(std::uint32_t minutes) override {
    interval_min_.store(minutes);
    worker_.Post(kCloudMsgSetInterval, minutes);
  }
  std::uint32_t GetUpdateInterval() override { return interval_min_.load(); }

  void SetProgressCallback(ICallback* callback) override {
    std::lock_guard lock(callback_mutex_);
    // Replaced under callback_mutex_, the mutex OnProgress and Attempt hold while copying the Ref,
    // so they never read it half-set.
    progress_ = Ref<ICallback>::Share(callback);
  }
  ICallback* GetProgressCallback() override {
    std::lock_guard lock(callback_mutex_);
    return progress_.get();
  }
  void SetCompletionCallback(ICallback* callback) override {
    std::lock_guard lock(callback_mutex_);
    completion_ = Ref<ICallback>::Share(callback);
  }
  ICallback* GetCompletionCallback() override {
    std::lock_guard lock(callback_mutex_);
    return completion_.get();
  }

  // These reach the surface without raster_lock_; a reader holds the shared side separately
  // through LockShared.
  std::uint8_t* LockCloudBits() override { return raster_->LockBits(); }
  void UnlockCloudBits() override { raster_->UnlockBits(); }
  std::uint8_t* GetCloudBits() override { return raster_->GetBits(); }
  IDeviceRenderer* GetCloudRaster() override { return raster_.get(); }
  void LockShared() override { raster_lock_.lock_shared(); }
  void UnlockShared() override { raster_lock_.unlock_shared(); }
  bool HasCloudRaster() override {
    std::shared_lock lock(raster_lock_);
    return raster_->GetBits() != nullptr;
  }

 private:
  log4cpp::Category& Log() {
    // Without a configured category, the shared "main" category is used.
    return options_.log ? *options_.log : log4cpp::Category::getInstance("main");
  }

  WorkerHooks Hooks() {
    WorkerHooks hooks;
    // Every run, whatever message started it, is one Attempt.
    hooks.run = [this](const Message*) { return Attempt(); };
    hooks.finished = [this](HRESULT result) {
      if (result != S_OK && options_.on_failure) options_.on_failure(result);
    };
    hooks.scheduled = options_.on_schedule;
    hooks.message = [this](const Message& m) {
      if (m.message == kCloudMsgSetInterval) {
        // For example, 30 minutes becomes 1800000 ms, which is both the new interval and the delay
        // until the next run.
        const std::uint32_t ms = Milliseconds(m.wparam, options_.schedule.ms_per_minute);
        interval_min_.store(static_cast<std::uint32_t>(m.wparam));
        worker_.SetInterval(ms);
        worker_.Reschedule(ms);
      } else if (m.message == kCloudMsgSetTimer) {
        // A one-off delay: the interval itself stays as it was.
        worker_.Reschedule(static_cast<std::uint32_t>(m.wparam));
      }
    };
    return hooks;
  }

  // Decoded outside every lock; the rendering task is paused and the exclusive side taken
  // only for the copy into the surface.
  HRESULT InstallRaster(const CloudImage& image) {
    // Paused before the lock is taken and resumed after it is released, whatever FillCloudRaster
    // returns.
    if (options_.rendering) options_.rendering->Pause();
    HRESULT hr;
    {
      std::unique_lock lock(raster_lock_);
      hr = FillCloudRaster(image, raster_.get());
    }
    if (options_.rendering) options_.rendering->Resume();
    return hr;
  }

  // The file's end is checked first, and its size before it is read (ReadCloudImage).
  void LoadExistingImage() {
    std::vector<std::uint8_t> tail;
    std::uint64_t size = 0;
    HRESULT hr = ReadFileTail(image_path_, 4, &tail, &size);
    // Any other read failure skips the check and the decode and is logged below.
    if (hr == SystemError(ENOENT)) return;  // no image yet
    // Of a file of three bytes or more, the last four decide as the whole file would.
    if (hr == S_OK && !IsCompleteJpeg(tail.data(), tail.size())) {
      ORB_LOG_ERROR(Log(), kSource, "Failed with error %d. The existing clouds file is not a valid JPEG.\n",
                    kErrNoMemory);
      return;
    }
    CloudImage image;
    if (hr == S_OK) hr = ReadCloudImage(image_path_, &image);
    if (hr == S_OK) hr = InstallRaster(image);
    if (hr != S_OK) ORB_LOG_ERROR(Log(), kSource, "Failed creating cloud buffer with error %d.\n", hr);
  }

  HRESULT PickMirror(std::string* url) {
    if (url == nullptr) return kErrParam;
    // Without a mirror document there is nothing to download from.
    if (!options_.mirrors) return kErrNothing;
    CFHolder<__CFDictionary> document(options_.mirrors->CopyDocument());
    if (!document) return kErrNothing;
    // The list follows the document: a refreshed document brings its own mirrors.
    if (document.get() != listed_document_.get()) {
      mirror_urls_ = MirrorUrls(document.get());
      listed_document_ = std::move(document);
    }
    if (mirror_urls_.empty()) return kErrNothing;
    *url = mirror_urls_[random_() % mirror_urls_.size()];
    return S_OK;
  }

  // A static trampoline for the transfer library; `context` is the manager passed to
  // SetHttpProgress.
  static int OnProgress(void* context, std::int64_t expected, std::int64_t received) {
    auto* self = static_cast<CCloudManager*>(context);
    int answer = 0;
    Ref<ICallback> progress;
    {
      std::lock_guard lock(self->callback_mutex_);
      progress = self->progress_;
    }
    if (progress) {
      // An unknown size (expected 0) reports 0; 512 of 2048 bytes reports 25.
      std::int64_t percent = expected < 1 ? 0 : received * 100 / expected;
      if (percent < 0 || percent > 100) percent = 0;
      std::vector<std::int32_t> results;
      progress->Invoke(static_cast<std::intptr_t>(percent), &results);
      for (std::int32_t r : results)
        if (r != 0 && answer == 0) answer = r;
    }
    // A quit request cancels the transfer whatever the callback answered, so Stop is not left
    // waiting for the download to end.
    if (self->worker_.QuitRequested()) return kErrCancelled;
    return answer;
  }

  // One attempt: S_OK or the failure. When the worker is told to quit it ends early, and
  // what it answers then is of no account.
  HRESULT Attempt() {
    std::string url;
    HRESULT hr = PickMirror(&url);
    if (hr != S_OK) {
      ORB_LOG_ERROR(Log(), kSource, "Failed with error %d to pick random cloud mirror.\n", hr);
      return hr;
    }
    EffectiveProxy proxy;
    // The URL is passed along so that the proxy chosen can depend on the destination.
    if (options_.proxy) GetEffectiveProxy(options_.proxy(), &proxy, url);
    HttpOptions http;
    MakeHttpOptions(&http, proxy);
    SetHttpTimeout(&http, kConnectTimeoutSeconds);
    SetHttpProgress(&http, OnProgress, this);
    http.max_bytes = kMaxCloudFileBytes;
    // Checked before the blocking download so that a quit sent meanwhile ends the attempt without
    // a transfer.
    if (worker_.QuitRequested()) return kErrCancelled;
    std::vector<std::uint8_t> bytes;
    const int rc = HttpGetToMemory(url.c_str(), &bytes, http);
    if (worker_.QuitRequested()) return kErrCancelled;
    if (rc != 0) {
      // Only the low 16 bits of the transfer error are kept; error 28 becomes 0xC355001C.
      hr = static_cast<HRESULT>(kCloudDownloadErrorBase | (static_cast<std::uint32_t>(rc) & 0xFFFFu));
      ORB_LOG_ERROR(Log(), kSource, "Failed with error 0x%08X to download clouds.\n", static_cast<unsigned>(hr));
      return hr;
    }
    if (!IsCompleteJpeg(bytes.data(), bytes.size())) {
      ORB_LOG_ERROR(Log(), kSource, "Failed with error %d. The downloaded file is not a valid JPEG.\n", kErrNoMemory);
      return kErrNoMemory;
    }
    // Decoded before it is saved: an image that cannot be read never replaces a good one.
    CloudImage image;
    hr = DecodeCloudImage(bytes.data(), bytes.size(), &image);
    if (hr != S_OK) {
      ORB_LOG_ERROR(Log(), kSource, "Failed creating cloud buffer with error %d.\n", hr);
      return hr;
    }
    // Failure to save ends the attempt before the raster is touched, so the file on disk and the
    // raster stay matched.
    if (HRESULT saved = ReplaceFile(image_path_, bytes); saved != S_OK) {
      ORB_LOG_ERROR(Log(), kSource, "Failed writing clouds JPEG to disk with error %d.\n", saved);
      return saved;
    }
    // Replacing the raster is skipped once quitting has begun.
    if (worker_.QuitRequested()) return kErrCancelled;
    hr = InstallRaster(image);
    // An install failure is still reported to the completion callback and returned as the
    // attempt's result.
    if (hr != S_OK) ORB_LOG_ERROR(Log(), kSource, "Failed creating cloud buffer with error %d.\n", hr);
    if (worker_.QuitRequested()) return kErrCancelled;
    Ref<ICallback> completion;
    {
      std::lock_guard lock(callback_mutex_);
      completion = completion_;
    }
    if (completion) completion->Invoke(static_cast<std::intptr_t>(hr), nullptr);
    return hr;
  }

  const CloudManagerOptions options_;
  const std::string image_path_;
  Ref<IDeviceRenderer> raster_;
  ReaderWriterLock raster_lock_;
  // Atomic because it is written by callers and by the worker and read from any thread.
  std::atomic<std::uint32_t> interval_min_;
  std::mutex callback_mutex_;
  Ref<ICallback> progress_;
  Ref<ICallback> completion_;
  // The worker's own.
  std::mt19937 random_;
  CFHolder<__CFDictionary> listed_document_;
  std::vector<std::string> mirror_urls_;
  // Last: ended first, before anything its runs use.
  WorkerLoop worker_;
};

}  // namespace

HRESULT CreateCloudManager(const CloudManagerOptions& options, ICloudManager** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // An empty data folder in the options means the program's own; an empty result means no place
  // for the image.
  std::string folder = options.data_folder.empty() ? GetDataFolder() : options.data_folder;
  if (folder.empty()) return E_FAIL;
  // Ensures a separator, so that the image path is the folder followed by the file name.
  if (folder.back() != '/') folder += '/';
  Ref<IDeviceRenderer> raster;
  if (HRESULT hr = CreateDeviceRenderer(raster.Put()); hr != S_OK) return hr;
  Ref<CCloudManager> manager = Ref<CCloudManager>::Adopt(
      new (std::nothrow) CCloudManager(options, folder + kCloudImageFileName, std::move(raster)));
  if (!manager) return E_OUTOFMEMORY;
  // On failure the Ref releases the manager, and its destructor stops anything started.
  if (HRESULT hr = manager->Start(); hr != S_OK) return hr;
  *out = manager.Detach();
  return S_OK;
}

}  // namespace orbiscape
