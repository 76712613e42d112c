#include "maps/map_cache.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "output/device_renderer.h"
#include "output/image.h"
#include "toolbox/files.h"
#include "toolbox/folders.h"
#include "toolbox/log.h"
#include "toolbox/sync.h"

namespace orbiscape {
namespace {

constexpr const char* kComponent = "CMapLoader";

log4cpp::Category& Log() { return log4cpp::Category::getInstance("main"); }

log4cpp::Priority::Value PriorityOf(HRESULT hr) {
  return hr == S_OK ? log4cpp::Priority::INFO : log4cpp::Priority::ERROR;
}

// The largest strip file read: a w x h picture at its largest uncompressed form (16 bits
// for each of four channels) and room for its headers and metadata.
std::size_t MaxStripFileBytes(std::int32_t w, std::int32_t h) {
  return 8 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h) + (std::size_t{1} << 20);
}

class CMapLoader final : public ComObject<IMapLoader> {
 public:
  explicit CMapLoader(std::string folder) : folder_(std::move(folder)) {}

  ~CMapLoader() override {
    std::lock_guard lock(mutex_);
    gate_.Wait();
    if (std::uint8_t* view = view_.exchange(nullptr)) ::munmap(view, static_cast<std::size_t>(size_));
    gate_.Set();
    if (fd_ >= 0) ::close(fd_);
    if (map_) ::unlink(CachePath().c_str());
  }

  HRESULT BuildCache(ICallback* callback) override;

  std::uint8_t* BeginRead() override {
    {
      std::lock_guard lock(readers_mutex_);
      if (++readers_ == 1) gate_.Wait();  // the first reader takes the gate for the group
    }
    return view_.load(std::memory_order_acquire);
  }

  void EndRead() override {
    std::lock_guard lock(readers_mutex_);
    if (readers_ <= 0) {
      readers_ = 0;  // an EndRead without BeginRead
      return;
    }
    if (--readers_ == 0) gate_.Set();  // the last reader gives it back
  }

  HRESULT MapView() override {
    std::lock_guard lock(mutex_);
    if (++view_count_ != 1) return S_OK;
    HRESULT hr = S_OK;
    gate_.Wait();
    if (view_.load(std::memory_order_relaxed) == nullptr) {
      if (fd_ < 0) {
        hr = EBADF;  // never built: nothing to map
      } else {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED)
          hr = errno;
        else
          view_.store(static_cast<std::uint8_t*>(p), std::memory_order_release);
      }
    }
    gate_.Set();
    if (hr != S_OK) --view_count_;
    return hr;
  }

  HRESULT UnmapView() override {
    std::lock_guard lock(mutex_);
    if (view_count_ <= 0) {
      view_count_ = 0;
      return S_OK;
    }
    if (--view_count_ != 0) return S_OK;
    HRESULT hr = S_OK;
    gate_.Wait();  // no reader is between BeginRead and EndRead now
    if (std::uint8_t* view = view_.load(std::memory_order_relaxed)) {
      if (::munmap(view, static_cast<std::size_t>(size_)) != 0) {
        hr = errno;
        ++view_count_;
      } else {
        view_.store(nullptr, std::memory_order_release);
      }
    }
    gate_.Set();
    return hr;
  }

  std::int32_t GetProgress() override { return progress_.load(std::memory_order_relaxed); }

  IOrbiscapeMap* SetMap(IOrbiscapeMap* map) override {
    std::lock_guard lock(mutex_);
    map_ = Ref<IOrbiscapeMap>::Share(map);
    if (map) map->AddRef();
    return map;
  }

  IOrbiscapeMap* GetMap() override {
    std::lock_guard lock(mutex_);
    return map_.get();
  }

 private:
  std::string CachePath() { return folder_ + map_->GetName(); }
  // Unmaps the view the build made and closes the file; EBUSY while others map the view.
  HRESULT CloseFile();
  // Creates the cache file of `size` bytes at the cache path.
  HRESULT CreateFile(std::int64_t size);
  // Decodes strip `index` (w x h) into the rows at `destination`, `pitch` bytes apart.
  HRESULT DecodeStrip(std::int32_t index, std::int32_t w, std::int32_t h, std::uint8_t* destination,
                      std::size_t pitch, Ref<IDeviceRenderer>* surface);

  const std::string folder_;
  std::recursive_mutex mutex_;  // the state: view count, view, file, map; builds
  std::int32_t view_count_ = 0;
  std::atomic<std::uint8_t*> view_{nullptr};
  int fd_ = -1;
  std::int64_t size_ = 0;
  Event gate_{false, true};  // auto-reset, created signalled
  std::mutex readers_mutex_;
  std::int32_t readers_ = 0;
  bool built_view_ = false;
  std::atomic<std::int32_t> progress_{0};
  Ref<IOrbiscapeMap> map_;
};

HRESULT CMapLoader::CloseFile() {
  HRESULT hr = S_OK;
  if (built_view_) {
    hr = UnmapView();
    if (hr == S_OK) built_view_ = false;
  }
  // Readers that still map the old raster would lose it under them when the file is
  // rewritten; the build waits for another occasion.
  if (hr == S_OK && view_count_ > 0) hr = EBUSY;
  if (hr == S_OK && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    size_ = 0;
  }
  return hr;
}

HRESULT CMapLoader::CreateFile(std::int64_t size) {
  const std::string path = CachePath();
  ORB_LOG(Log(), log4cpp::Priority::INFO, kComponent, "mCachePath=%s\n", path.c_str());
  // The new file is made under a name of its own beside the old one and renamed over it
  // before it is filled. Another process that maps the old file (the program and
  // orbiscape-render share these names) keeps reading it; two processes building the same
  // cache at once each fill a file of their own and neither fails; a link put at the path
  // is replaced, never written through. The raster is read only through the mapping of the
  // loader that built it, so a file still being filled may stand at the path meanwhile, and
  // one that a crash cut short is replaced by the next build like any other.
  std::string temp = path + ".part-XXXXXX";
  HRESULT hr = S_OK;
  if (temp.size() >= PATH_MAX) {
    hr = ENAMETOOLONG;
  } else {
    fd_ = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd_ < 0) {
      hr = errno;
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
      hr = errno;
      ::unlink(temp.c_str());
    }
  }
  ORB_LOG(Log(), PriorityOf(hr), kComponent, "CreateFileW returned %d\n", hr);
  if (hr != S_OK) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return hr;
  }
  // Reserve the blocks as well as the size, so that writing through the view cannot fail
  // for want of disk space.
  int rc = ::posix_fallocate(fd_, 0, size);
  if (rc == EOPNOTSUPP || rc == EINVAL) rc = ::ftruncate(fd_, size) == 0 ? 0 : errno;
  hr = rc;
  ORB_LOG(Log(), PriorityOf(hr), kComponent, "CreateFileMappingW returned %d\n", hr);
  if (hr != S_OK) {
    ::close(fd_);
    fd_ = -1;
    return hr;
  }
  size_ = size;
  return S_OK;
}

HRESULT CMapLoader::DecodeStrip(std::int32_t index, std::int32_t w, std::int32_t h, std::uint8_t* destination,
                                std::size_t pitch, Ref<IDeviceRenderer>* surface) {
  char name[PATH_MAX];
  if (HRESULT hr = map_->GetTileFileName(index, name, sizeof name); hr != S_OK) return hr;
  std::vector<std::uint8_t> bytes;
  if (HRESULT hr = ReadFile(name, MaxStripFileBytes(w, h), &bytes); hr != S_OK) return ResultFromFileError(hr);
  std::int32_t jw = 0, jh = 0;
  if (JpegSize(bytes.data(), bytes.size(), &jw, &jh) && jw == w && jh == h)
    return DecodeJpegInto(bytes.data(), bytes.size(), w, h, destination, pitch);
  // Another size or format: drawn at its own size into a strip surface, then copied.
  Image picture;
  if (HRESULT hr = DecodeImage(bytes.data(), bytes.size(), &picture); hr != S_OK) return hr;
  if (!*surface) {
    if (HRESULT hr = CreateDeviceRenderer(surface->Put()); hr != S_OK) return hr;
    if (HRESULT hr = (*surface)->CreateBuffer(w, h, 24); hr != S_OK) return hr;
  }
  IDeviceRenderer* s = surface->get();
  s->Fill(0);
  if (HRESULT hr = s->DrawImageAt(&picture, kSourceImage, 0, 0, nullptr); hr != S_OK) return hr;
  const std::size_t row = static_cast<std::size_t>(s->GetRowBytes());
  for (std::int32_t j = 0; j < h; ++j)
    std::memcpy(destination + j * pitch, s->GetBits() + static_cast<std::size_t>(j) * s->GetStride(), row);
  return S_OK;
}

HRESULT CMapLoader::BuildCache(ICallback* callback) {
  std::lock_guard lock(mutex_);
  if (!map_) return kErrNothing;
  MapSize tile{}, image{};
  map_->GetTileSize(&tile);
  map_->GetImageSize(&image);
  const std::int32_t columns = map_->GetTileColumnCount(), rows = map_->GetTileRowCount();
  if (tile.width < 1 || tile.height < 1 || columns < 1 || rows < 1 || image.width < tile.width * columns ||
      image.height < tile.height * rows)
    return kErrParam;
  const std::size_t pitch = 3 * static_cast<std::size_t>(image.width) + 3;

  HRESULT hr = CloseFile();
  ORB_LOG(Log(), PriorityOf(hr), kComponent, "CloseVMFile returned %d\n", hr);
  if (hr != S_OK) return hr;
  if (hr = CreateFile(MapCacheFileSize(image)); hr != S_OK) return hr;
  if (hr = MapView(); hr != S_OK) return hr;
  built_view_ = true;

  Ref<IDeviceRenderer> surface;  // made only for strips that cannot be decoded in place
  std::uint8_t* base = BeginRead();
  const std::int64_t total = std::int64_t{tile.height} * rows * columns;
  std::int64_t copied = 0;
  std::vector<std::int32_t> answers;
  for (std::int32_t i = 0; i < columns && hr == S_OK; ++i) {
    for (std::int32_t k = 0; k < rows && hr == S_OK; ++k) {
      std::uint8_t* strip = base + pitch * (static_cast<std::size_t>(k) * tile.height) + 3 * std::size_t{1} * tile.width * i;
      if (hr = DecodeStrip(rows * i + k, tile.width, tile.height, strip, pitch, &surface); hr != S_OK) break;
      for (std::int32_t j = 0; j < tile.height; ++j) {
        std::uint8_t* line = strip + pitch * j;
        if (i == 0) std::memcpy(line + 3 * std::size_t{1} * image.width, line, 3);  // the seam pixel
        ++copied;
        progress_.exchange(static_cast<std::int32_t>(100 * copied / total));
        if (callback != nullptr) {
          answers.clear();
          callback->Invoke(reinterpret_cast<std::intptr_t>(static_cast<IMapLoader*>(this)), &answers);
          for (std::int32_t answer : answers)
            if (answer != 0) {
              hr = answer;
              break;
            }
          if (hr != S_OK) break;
        }
      }
    }
  }
  if (hr == S_OK)  // the extra row repeats the last one
    std::memcpy(base + pitch * image.height, base + pitch * (image.height - 1), pitch);
  EndRead();
  surface.Reset();
  if (built_view_ && UnmapView() == S_OK) built_view_ = false;
  progress_.exchange(0);
  return hr;
}

}  // namespace

std::string GetMapCacheFolder() {
  if (const char* data = std::getenv("ORBISCAPEDATA"); data != nullptr && *data) return WithSlash(data);
  return UserCacheFolder();
}

HRESULT CreateMapLoader(const std::string& cache_folder, IMapLoader** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  std::string folder = WithSlash(cache_folder.empty() ? GetMapCacheFolder() : cache_folder);
  if (folder.empty()) return E_FAIL;
  auto* loader = new (std::nothrow) CMapLoader(std::move(folder));
  if (loader == nullptr) return E_OUTOFMEMORY;
  *out = loader;
  return S_OK;
}

}  // namespace orbiscape
