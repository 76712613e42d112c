// In-memory parts for renderer tests: a map kind, a loader over a raster held in memory
// (with the extra column and row of the cache layout) and a host with a fixed clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "output/device_renderer.h"
#include "renderer/lighting.h"
#include "renderer/map_loader.h"
#include "renderer/render_host.h"

namespace orbiscape::testing_support {

// MemoryMap describes the image as one tile, so its tile size is the whole image size and its tile
// file name is empty.
class MemoryMap final : public ComObject<IOrbiscapeMap> {
 public:
  MemoryMap(std::uint32_t kind, int width, int height) : kind_(kind), width_(width), height_(height) {}
  HRESULT GetTileSize(MapSize* s) override { return GetImageSize(s); }
  HRESULT GetImageSize(MapSize* s) override {
    if (!s) return E_INVALIDARG;
    *s = {width_, height_};
    return S_OK;
  }
  std::int32_t GetTileRowCount() override { return 1; }
  std::int32_t GetTileColumnCount() override { return 1; }
  // The empty name is written only when capacity is non-zero; with zero capacity the buffer is
  // left untouched.
  HRESULT GetTileFileName(std::int32_t, char* buffer, std::size_t capacity) override {
    if (capacity) buffer[0] = 0;
    return S_OK;
  }
  const char* GetName() override { return "Memory Map"; }
  const char* GetDisplayName() override { return "Memory Map"; }
  std::uint32_t GetKind() override { return kind_; }

 private:
  std::uint32_t kind_;
  std::int32_t width_, height_;
};

// The raster of a W x H image given by `colour(x, y)`, laid out as the map cache holds it.
inline std::vector<std::uint8_t> MakeRaster(int w, int h, const std::function<Rgb(int, int)>& colour) {
  // Each cache row holds w + 1 pixels of 3 bytes, and there are h + 1 rows: for the default 36 x
  // 18 that is 111 bytes a row and 19 rows.
  const std::size_t row = 3 * (static_cast<std::size_t>(w) + 1);
  std::vector<std::uint8_t> r(row * (h + 1));
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) {
      // The extra column repeats column 0, so the longitude wraps, and the extra row repeats the
      // last row. The bytes are stored in blue, green, red order.
      const Rgb c = colour(x == w ? 0 : x, y == h ? h - 1 : y);
      std::uint8_t* p = &r[y * row + 3 * x];
      p[0] = static_cast<std::uint8_t>(c.blue);
      p[1] = static_cast<std::uint8_t>(c.green);
      p[2] = static_cast<std::uint8_t>(c.red);
    }
  return r;
}

// MemoryLoader serves the raster from memory and counts its calls in public atomics, so tests can
// check that opens and reads were paired.
class MemoryLoader final : public ComObject<IMapLoader> {
 public:
  MemoryLoader(std::uint32_t kind, int w, int h, const std::function<Rgb(int, int)>& colour)
      : raster_(MakeRaster(w, h, colour)) {
    map_ = Ref<IOrbiscapeMap>::Adopt(new MemoryMap(kind, w, h));
  }
  static Ref<IMapLoader> Make(std::uint32_t kind, int w, int h, const std::function<Rgb(int, int)>& colour) {
    return Ref<IMapLoader>::Adopt(new MemoryLoader(kind, w, h, colour));
  }
  static Ref<IMapLoader> Plain(std::uint32_t kind, Rgb c, int w = 36, int h = 18) {
    return Make(kind, w, h, [c](int, int) { return c; });
  }

  HRESULT BuildCache(ICallback*) override { return S_OK; }
  // Each BeginRead raises readers and hands out the same buffer; a matching EndRead lowers it
  // again.
  std::uint8_t* BeginRead() override {
    ++readers;
    return raster_.data();
  }
  void EndRead() override { --readers; }
  HRESULT UnmapView() override {
    --views;
    return S_OK;
  }
  // A test sets map_view_result to make MapView fail; a failed call leaves views and opened
  // unchanged.
  HRESULT MapView() override {
    if (map_view_result != S_OK) return map_view_result;
    ++views;
    ++opened;
    return S_OK;
  }
  std::int32_t GetProgress() override { return 0; }
  // The map is stored and also given one more AddRef, and the same pointer is returned.
  IOrbiscapeMap* SetMap(IOrbiscapeMap* map) override {
    map_ = Ref<IOrbiscapeMap>::Share(map);
    if (map) map->AddRef();
    return map;
  }
  IOrbiscapeMap* GetMap() override { return map_.get(); }

  // views goes up in MapView and down in UnmapView, so zero means every view was closed; opened
  // only ever grows.
  std::atomic<int> views{0}, readers{0};
  std::atomic<int> opened{0};  // MapView calls that succeeded
  HRESULT map_view_result = S_OK;

 private:
  std::vector<std::uint8_t> raster_;
  Ref<IOrbiscapeMap> map_;
};

inline MemoryLoader* AsMemory(const Ref<IMapLoader>& l) { return static_cast<MemoryLoader*>(l.get()); }

class TestHost final : public ComObject<IRenderHost> {
 public:
  bool IsDistributedRenderingEnabled() override { return distributed_setting; }
  bool IsPreferencesWindowOpen() override { return preferences_open; }
  // Every call is counted, but the layer is filled only when clouds holds data, with the stride
  // equal to cloud_width; otherwise the caller's layer stays as it was.
  void LockCloudLayer(CloudLayer* layer) override {
    ++cloud_locks;
    if (!clouds.empty()) *layer = {clouds.data(), cloud_width, cloud_height, cloud_width};
  }
  void UnlockCloudLayer() override { ++cloud_unlocks; }
  TimeValue GetCurrentTime() override { return now; }
  log4cpp::Category* GetLog() override { return nullptr; }

  std::atomic<bool> distributed_setting{false};
  std::atomic<bool> preferences_open{false};
  TimeValue now = 0;
  std::vector<std::uint8_t> clouds;  // cloud_width x cloud_height bytes
  int cloud_width = 0, cloud_height = 0;
  std::atomic<int> cloud_locks{0}, cloud_unlocks{0};
};

// The device gets a w x h buffer at the given bit depth, cleared to fill.
inline Ref<IDeviceRenderer> MakeDevice(int w, int h, int bits = 32, std::uint32_t fill = 0) {
  Ref<IDeviceRenderer> d;
  CreateDeviceRenderer(d.Put());
  d->CreateBuffer(w, h, bits);
  d->Fill(fill);
  return d;
}

// The buffer is read as width x height 32-bit words, which matches the default depth of 32 bits.
inline std::vector<std::uint32_t> Pixels(IDeviceRenderer* d) {
  const auto* p = reinterpret_cast<const std::uint32_t*>(d->GetBits());
  return std::vector<std::uint32_t>(p, p + static_cast<std::size_t>(d->GetWidth()) * d->GetHeight());
}

}  // namespace orbiscape::testing_support
