// Synthetic inputs of the benchmarks: 5400 x 2700 rasters in the cache layout, a 2048 x 1024
// cloud image and a host with a fixed clock.
#pragma once

#include <cstdint>
#include <vector>

#include "astronomy/time.h"
#include "renderer/map_loader.h"
#include "renderer/render_host.h"

namespace orbiscape {

// Rasters are (kMapWidth + 1) x (kMapHeight + 1) pixels of 3 bytes, one extra row and column. That
// is 5401 x 2701 x 3 = 43,764,303 bytes each.
constexpr int kMapWidth = 5400, kMapHeight = 2700;
// The cloud image is 2052 x 1028 bytes, four more each way than 2048 x 1024.
constexpr int kCloudWidth = 2048 + 4, kCloudHeight = 1024 + 4;

// The whole image is a single tile. There are no tile files, so asking for a tile file name fails
// with E_FAIL.
class BenchMap final : public ComObject<IOrbiscapeMap> {
 public:
  explicit BenchMap(std::uint32_t kind) : kind_(kind) {}
  HRESULT GetTileSize(MapSize* s) override { return GetImageSize(s); }
  HRESULT GetImageSize(MapSize* s) override {
    *s = {kMapWidth, kMapHeight};
    return S_OK;
  }
  std::int32_t GetTileRowCount() override { return 1; }
  std::int32_t GetTileColumnCount() override { return 1; }
  HRESULT GetTileFileName(std::int32_t, char*, std::size_t) override { return E_FAIL; }
  const char* GetName() override { return "bench"; }
  const char* GetDisplayName() override { return "bench"; }
  std::uint32_t GetKind() override { return kind_; }

 private:
  std::uint32_t kind_;
};

// A raster in the cache layout with a pattern that keeps every byte distinct enough.
class BenchLoader final : public ComObject<IMapLoader> {
 public:
  BenchLoader(std::uint32_t kind, int seed)
      : map_(Ref<IOrbiscapeMap>::Adopt(new BenchMap(kind))),
        raster_(static_cast<std::size_t>(3 * (kMapWidth + 1)) * (kMapHeight + 1)) {
    // An xorshift generator (shifts 13, 17, 5) whose low byte fills each raster byte. Adding the
    // seed gives each loader a different raster.
    std::uint32_t x = 2463534242u + seed;
    for (std::uint8_t& b : raster_) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
  }
  // Every cache operation succeeds without work, and BeginRead hands out the in-memory raster
  // itself.
  HRESULT BuildCache(ICallback*) override { return S_OK; }
  std::uint8_t* BeginRead() override { return raster_.data(); }
  void EndRead() override {}
  HRESULT UnmapView() override { return S_OK; }
  HRESULT MapView() override { return S_OK; }
  std::int32_t GetProgress() override { return 0; }
  // The map passed in is ignored and no previous map is returned, so the caller has nothing to
  // release.
  IOrbiscapeMap* SetMap(IOrbiscapeMap*) override { return nullptr; }
  IOrbiscapeMap* GetMap() override { return map_.get(); }
  const std::vector<std::uint8_t>& raster() const { return raster_; }

 private:
  Ref<IOrbiscapeMap> map_;
  std::vector<std::uint8_t> raster_;
};

class BenchHost final : public ComObject<IRenderHost> {
 public:
  BenchHost() : clouds_(static_cast<std::size_t>(kCloudWidth) * kCloudHeight) {
    // Each byte is bits 24 to 31 of i times 2654435761, computed in size_t. For example, i = 1
    // gives 158.
    for (std::size_t i = 0; i < clouds_.size(); ++i) clouds_[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    // The clock is fixed, so every render sees the same sun and moon positions.
    TimeFromDate({2024, 3, 25, 20, 0, 0, 0}, &now_);
  }
  bool IsDistributedRenderingEnabled() override { return false; }
  bool IsPreferencesWindowOpen() override { return false; }
  // The layer's stride equals its width, because rows are packed.
  void LockCloudLayer(CloudLayer* layer) override { *layer = {clouds_.data(), kCloudWidth, kCloudHeight, kCloudWidth}; }
  void UnlockCloudLayer() override {}
  TimeValue GetCurrentTime() override { return now_; }
  log4cpp::Category* GetLog() override { return nullptr; }
  const std::vector<std::uint8_t>& clouds() const { return clouds_; }

 private:
  std::vector<std::uint8_t> clouds_;
  TimeValue now_ = 0;
};

}  // namespace orbiscape
