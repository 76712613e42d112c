#include "output/device_renderer.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace orbiscape {
namespace {

bool KnownDepth(std::int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

class CDeviceRenderer final : public ComObject<IDeviceRenderer> {
 public:
  HRESULT CreateBuffer(std::int32_t width, std::int32_t height, std::int32_t bits) override {
    if (width < 1 || height < 1 || !KnownDepth(bits)) return kErrParam;
    std::lock_guard lock(mutex_);
    const std::int64_t stride = (static_cast<std::int64_t>(width) * bits + 31) / 32 * 4;
    const std::int64_t size = stride * height;
    if (size > INT32_MAX) return kErrNoMemory;
    std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[size]());
    if (!pixels) return kErrNoMemory;
    std::vector<ColorEntry> colors;
    if (bits <= 15) {
      const int count = 1 << bits;
      colors.resize(count);
      for (int i = 0; i < count; ++i) {
        const auto grey = static_cast<std::uint8_t>(256 * i / count);
        colors[i] = {grey, grey, grey, 0};
      }
    }
    pixels_ = std::move(pixels);
    colors_ = std::move(colors);
    width_ = width;
    height_ = height;
    bits_ = static_cast<std::uint16_t>(bits);
    return S_OK;
  }

  HRESULT Fill(std::uint32_t value) override {
    std::lock_guard lock(mutex_);
    if (!pixels_) return S_OK;
    const std::size_t size = static_cast<std::size_t>(GetBufferSize());
    std::uint8_t* p = pixels_.get();
    switch (bits_) {
      case 8:
        std::memset(p, static_cast<int>(value & 0xFF), size);
        return S_OK;
      case 16:
        for (std::size_t i = 0; i + 2 <= size; i += 2) {
          p[i] = value & 0xFF;
          p[i + 1] = (value >> 8) & 0xFF;
        }
        return S_OK;
      case 24:
        for (std::size_t i = 0; i + 3 <= size; i += 3) {
          p[i] = value & 0xFF;
          p[i + 1] = (value >> 8) & 0xFF;
          p[i + 2] = (value >> 16) & 0xFF;
        }
        return S_OK;
      case 32: {
        auto* q = reinterpret_cast<std::uint32_t*>(p);
        for (std::size_t i = 0; i < size / 4; ++i) q[i] = value;
        return S_OK;
      }
      default:
        return kErrUnsupported;
    }
  }

  std::uint8_t* LockBits() override {
    mutex_.lock();
    return pixels_.get();
  }
  void UnlockBits() override { mutex_.unlock(); }
  std::uint8_t* GetBits() override { return pixels_.get(); }
  std::int32_t GetWidth() override { return width_; }
  std::int32_t GetHeight() override { return height_; }
  std::uint16_t GetBitsPerPixel() override { return bits_; }
  std::int32_t GetRowBytes() override { return static_cast<std::int32_t>(static_cast<std::int64_t>(width_) * bits_ / 8); }
  std::int32_t GetBufferSize() override { return GetRowBytes() * height_; }
  std::int32_t GetStride() override {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(width_) * bits_ + 31) / 32 * 4);
  }
  const ColorEntry* GetColorTable(std::int32_t* count) override {
    if (count) *count = static_cast<std::int32_t>(colors_.size());
    return colors_.empty() ? nullptr : colors_.data();
  }

 private:
  std::recursive_mutex mutex_;
  std::int32_t width_ = 1;
  std::int32_t height_ = 1;
  std::uint16_t bits_ = 1;
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::vector<ColorEntry> colors_;
};

}  // namespace

HRESULT CreateDeviceRenderer(IDeviceRenderer** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  auto* device = new (std::nothrow) CDeviceRenderer();
  if (device == nullptr) return E_OUTOFMEMORY;
  *out = device;
  return S_OK;
}

}  // namespace orbiscape
