#include "output/device_renderer.h"

#include <pixman.h>

#include <algorithm>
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

  HRESULT LoadImageFile(const char* path) override;
  HRESULT SaveImageFile(const char* path, const char* mime_type) override;
  HRESULT BlitTo(IDeviceRenderer* target, std::int32_t x, std::int32_t y, std::int32_t width,
                 std::int32_t height) override;
  HRESULT DrawImagePart(const void* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                        std::int32_t source_x, std::int32_t source_y, std::int32_t source_width,
                        std::int32_t source_height, ImageMaker maker) override;
  HRESULT DrawImageInRect(const void* source, std::int32_t kind, const DeviceRect& rect, ImageMaker maker) override {
    return DrawImage(source, kind, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, maker);
  }
  HRESULT DrawImageAt(const void* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                      ImageMaker maker) override {
    return DrawImage(source, kind, x, y, 0, 0, maker);
  }
  HRESULT DrawImage(const void* source, std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, ImageMaker maker) override;
  HRESULT WrapForTiling(const DeviceRect& desktop) override;

 private:
  ImageView OwnView() {
    return {width_, height_, bits_, GetStride(), pixels_.get(), colors_.data(),
            static_cast<std::int32_t>(colors_.size()), false};
  }
  // Copies the rectangle (sx, sy, w, h) of `from` (same geometry as this bitmap) to (dx, dy),
  // both clipped to the bitmap.
  void CopyRect(const std::uint8_t* from, std::int64_t sx, std::int64_t sy, std::int64_t w, std::int64_t h,
                std::int64_t dx, std::int64_t dy);
  // Draws the part (sx, sy, sw, sh) of `view` scaled into (dx, dy, dw, dh).
  HRESULT Composite(const ImageView& view, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
                    std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh);

  std::recursive_mutex mutex_;
  std::int32_t width_ = 1;
  std::int32_t height_ = 1;
  std::uint16_t bits_ = 1;
  std::unique_ptr<std::uint8_t[]> pixels_;
  std::vector<ColorEntry> colors_;
};

// The picture of a drawing source: `view` points into `storage` or into the caller's Image.
HRESULT AcquireSource(const void* source, std::int32_t kind, ImageMaker maker, Image* storage, ImageView* view) {
  if (source == nullptr) return kErrParam;
  switch (kind) {
    case kSourceDevice: {
      auto* device = static_cast<IDeviceRenderer*>(const_cast<void*>(source));
      const std::uint8_t* bits = device->LockBits();
      HRESULT hr = S_OK;
      if (bits == nullptr) {
        hr = kErrNothing;
      } else {
        try {
          storage->width = device->GetWidth();
          storage->height = device->GetHeight();
          storage->bits_per_pixel = device->GetBitsPerPixel();
          storage->stride = device->GetStride();
          storage->has_alpha = false;
          storage->pixels.assign(bits, bits + static_cast<std::size_t>(storage->stride) * storage->height);
          std::int32_t count = 0;
          const ColorEntry* table = device->GetColorTable(&count);
          storage->palette.assign(table, table + (table ? count : 0));
        } catch (const std::bad_alloc&) {
          hr = kErrNoMemory;
        }
      }
      device->UnlockBits();
      if (hr != S_OK) return hr;
      break;
    }
    case kSourceFile:
      if (HRESULT hr = LoadImage(static_cast<const char*>(source), storage); hr != S_OK) return hr;
      break;
    case kSourceImage:
      *view = static_cast<const Image*>(source)->View();
      return view->pixels ? S_OK : kErrParam;
    case kSourceView:
      *view = *static_cast<const ImageView*>(source);
      return view->pixels && view->width > 0 && view->height > 0 ? S_OK : kErrParam;
    case kSourceMaker: {
      if (maker == nullptr) return kErrParam;
      if (HRESULT hr = maker(source, storage); hr != S_OK) return hr;
      if (storage->pixels.empty()) return kErrParam;
      break;
    }
    default:
      return kErrUnsupported;
  }
  *view = storage->View();
  return S_OK;
}

bool PixmanFormat(std::int32_t bits, bool alpha, pixman_format_code_t* format) {
  switch (bits) {
    case 32: *format = alpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8; return true;
    case 24: *format = PIXMAN_r8g8b8; return true;
    case 16: *format = PIXMAN_x1r5g5b5; return true;
    default: return false;
  }
}

struct PixmanImage {
  pixman_image_t* p;
  explicit PixmanImage(pixman_image_t* image) : p(image) {}
  ~PixmanImage() {
    if (p) pixman_image_unref(p);
  }
};

HRESULT CDeviceRenderer::Composite(const ImageView& view, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                                   std::int32_t sh, std::int64_t dx, std::int64_t dy, std::int64_t dw,
                                   std::int64_t dh) {
  pixman_format_code_t dst_format;
  if (!pixels_ || !PixmanFormat(bits_, false, &dst_format)) return kErrUnsupported;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return S_OK;
  // The part of the destination rectangle inside the bitmap.
  const std::int64_t cx0 = std::max<std::int64_t>(dx, 0), cy0 = std::max<std::int64_t>(dy, 0);
  const std::int64_t cx1 = std::min<std::int64_t>(dx + dw, width_), cy1 = std::min<std::int64_t>(dy + dh, height_);
  if (cx0 >= cx1 || cy0 >= cy1) return S_OK;

  // Sources of fewer than 16 bits are drawn from their colours.
  std::vector<std::uint8_t> expanded;
  const std::uint8_t* src_pixels = view.pixels;
  std::int32_t src_stride = view.stride;
  pixman_format_code_t src_format;
  if (!PixmanFormat(view.bits_per_pixel, view.has_alpha, &src_format)) {
    src_stride = view.width * 4;
    try {
      expanded.resize(static_cast<std::size_t>(src_stride) * view.height);
    } catch (const std::bad_alloc&) {
      return kErrNoMemory;
    }
    for (std::int32_t y = 0; y < view.height; ++y) ExpandRow(view, y, &expanded[static_cast<std::size_t>(y) * src_stride]);
    src_pixels = expanded.data();
    src_format = PIXMAN_x8r8g8b8;
  }
  PixmanImage src(pixman_image_create_bits(src_format, view.width, view.height,
                                           reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(src_pixels)),
                                           src_stride));
  PixmanImage dst(pixman_image_create_bits(dst_format, width_, height_,
                                           reinterpret_cast<std::uint32_t*>(pixels_.get()), GetStride()));
  if (!src.p || !dst.p) return kErrNoMemory;
  const pixman_op_t op = view.has_alpha ? PIXMAN_OP_OVER : PIXMAN_OP_SRC;
  const auto w = static_cast<int32_t>(cx1 - cx0), h = static_cast<int32_t>(cy1 - cy0);
  if (sw == dw && sh == dh) {
    pixman_image_composite32(op, src.p, nullptr, dst.p, static_cast<int32_t>(sx + (cx0 - dx)),
                             static_cast<int32_t>(sy + (cy0 - dy)), 0, 0, static_cast<int32_t>(cx0),
                             static_cast<int32_t>(cy0), w, h);
    return S_OK;
  }
  // Destination pixel centre (dx + i + 0.5) samples the source at sx + s (i + 0.5).
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = std::max<pixman_fixed_t>(1, pixman_double_to_fixed(static_cast<double>(sw) / dw));
  t.matrix[1][1] = std::max<pixman_fixed_t>(1, pixman_double_to_fixed(static_cast<double>(sh) / dh));
  t.matrix[0][2] = pixman_int_to_fixed(sx);
  t.matrix[1][2] = pixman_int_to_fixed(sy);
  pixman_image_set_transform(src.p, &t);
  pixman_image_set_filter(src.p, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(src.p, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(op, src.p, nullptr, dst.p, static_cast<int32_t>(cx0 - dx), static_cast<int32_t>(cy0 - dy),
                           0, 0, static_cast<int32_t>(cx0), static_cast<int32_t>(cy0), w, h);
  return S_OK;
}

HRESULT CDeviceRenderer::DrawImage(const void* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                                   std::int32_t width, std::int32_t height, ImageMaker maker) {
  if (width < 0 || height < 0) return kErrParam;
  std::lock_guard lock(mutex_);
  Image storage;
  ImageView view;
  if (HRESULT hr = AcquireSource(source, kind, maker, &storage, &view); hr != S_OK) return hr;
  return Composite(view, 0, 0, view.width, view.height, x, y, width ? width : view.width,
                   height ? height : view.height);
}

HRESULT CDeviceRenderer::DrawImagePart(const void* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                                       std::int32_t source_x, std::int32_t source_y, std::int32_t source_width,
                                       std::int32_t source_height, ImageMaker maker) {
  if (source_width < 0 || source_height < 0) return kErrParam;
  std::lock_guard lock(mutex_);
  Image storage;
  ImageView view;
  if (HRESULT hr = AcquireSource(source, kind, maker, &storage, &view); hr != S_OK) return hr;
  std::int64_t sx = source_x, sy = source_y;
  std::int64_t sw = source_width ? source_width : view.width, sh = source_height ? source_height : view.height;
  std::int64_t dx = x, dy = y;
  // Only the part inside the picture is drawn.
  if (sx < 0) { sw += sx; dx -= sx; sx = 0; }
  if (sy < 0) { sh += sy; dy -= sy; sy = 0; }
  sw = std::min<std::int64_t>(sw, view.width - sx);
  sh = std::min<std::int64_t>(sh, view.height - sy);
  if (sw <= 0 || sh <= 0) return S_OK;
  return Composite(view, static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy), static_cast<std::int32_t>(sw),
                   static_cast<std::int32_t>(sh), dx, dy, sw, sh);
}

HRESULT CDeviceRenderer::BlitTo(IDeviceRenderer* target, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height) {
  if (target == nullptr || width < 0 || height < 0) return kErrParam;
  if (width == 0 || height == 0) return S_OK;  // an empty part: DrawImagePart would take 0 as the whole
  return target->DrawImagePart(static_cast<IDeviceRenderer*>(this), kSourceDevice, x, y, 0, 0, width, height,
                               nullptr);
}

HRESULT CDeviceRenderer::LoadImageFile(const char* path) {
  if (path == nullptr) return kErrParam;
  std::lock_guard lock(mutex_);
  Image image;
  if (HRESULT hr = LoadImage(path, &image); hr != S_OK) return hr;
  if (HRESULT hr = CreateBuffer(image.width, image.height, image.bits_per_pixel); hr != S_OK) return hr;
  for (std::size_t i = 0; i < image.palette.size() && i < colors_.size(); ++i) colors_[i] = image.palette[i];
  const std::size_t row = static_cast<std::size_t>(std::min(GetStride(), image.stride));
  for (std::int32_t y = 0; y < height_; ++y)
    std::memcpy(pixels_.get() + static_cast<std::size_t>(y) * GetStride(),
                image.pixels.data() + static_cast<std::size_t>(y) * image.stride, row);
  return S_OK;
}

HRESULT CDeviceRenderer::SaveImageFile(const char* path, const char* mime_type) {
  if (path == nullptr || mime_type == nullptr) return kErrParam;
  if (!HasEncoder(mime_type)) return kErrUnsupported;
  std::lock_guard lock(mutex_);
  if (!pixels_) return kErrNothing;
  return SaveImage(OwnView(), path, mime_type);
}

void CDeviceRenderer::CopyRect(const std::uint8_t* from, std::int64_t sx, std::int64_t sy, std::int64_t w,
                               std::int64_t h, std::int64_t dx, std::int64_t dy) {
  // Clip against the source and the destination bitmap (both of this geometry).
  for (std::int64_t* s : {&sx, &dx}) {
    if (*s < 0) {
      w += *s;
      (s == &sx ? dx : sx) -= *s;
      *s = 0;
    }
  }
  for (std::int64_t* s : {&sy, &dy}) {
    if (*s < 0) {
      h += *s;
      (s == &sy ? dy : sy) -= *s;
      *s = 0;
    }
  }
  w = std::min({w, width_ - sx, width_ - dx});
  h = std::min({h, height_ - sy, height_ - dy});
  if (w <= 0 || h <= 0) return;
  const std::size_t stride = static_cast<std::size_t>(GetStride());
  std::uint8_t* to = pixels_.get();
  if (bits_ >= 8) {
    const std::size_t bpp = bits_ / 8;
    for (std::int64_t j = 0; j < h; ++j)
      std::memcpy(to + (dy + j) * stride + dx * bpp, from + (sy + j) * stride + sx * bpp, w * bpp);
    return;
  }
  const int per_byte = 8 / bits_;
  const unsigned mask = (1u << bits_) - 1;
  for (std::int64_t j = 0; j < h; ++j)
    for (std::int64_t i = 0; i < w; ++i) {
      const std::int64_t fx = sx + i, tx = dx + i;
      const int fshift = 8 - bits_ * static_cast<int>(fx % per_byte + 1);
      const int tshift = 8 - bits_ * static_cast<int>(tx % per_byte + 1);
      const unsigned v = (from[(sy + j) * stride + fx / per_byte] >> fshift) & mask;
      std::uint8_t& t = to[(dy + j) * stride + tx / per_byte];
      t = static_cast<std::uint8_t>((t & ~(mask << tshift)) | v << tshift);
    }
}

HRESULT CDeviceRenderer::WrapForTiling(const DeviceRect& desktop) {
  const std::int64_t l = desktop.left, t = desktop.top;
  const std::int64_t w = std::int64_t{desktop.right} - l, h = std::int64_t{desktop.bottom} - t;
  if (l > 0 || t > 0 || w <= 0 || h <= 0 || -l > w || -t > h) return kErrParam;
  std::lock_guard lock(mutex_);
  if (!pixels_) return S_OK;
  if (l == 0 && t == 0) return S_OK;
  const std::size_t stride = static_cast<std::size_t>(GetStride());
  std::vector<std::uint8_t> copy;
  try {
    copy.assign(pixels_.get(), pixels_.get() + stride * height_);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  // Black over (0, 0, W, H), then the four parts of the copy.
  const std::int64_t fill_h = std::min<std::int64_t>(h, height_);
  const std::int64_t fill_bytes = std::min<std::int64_t>(PaddedStride(std::min<std::int64_t>(w, width_), bits_), stride);
  for (std::int64_t y = 0; y < fill_h; ++y) std::memset(pixels_.get() + y * stride, 0, fill_bytes);
  CopyRect(copy.data(), -l, -t, w + l, h + t, 0, 0);
  CopyRect(copy.data(), 0, 0, -l, -t, w + l, h + t);
  CopyRect(copy.data(), -l, 0, w + l, -t, 0, h + t);
  CopyRect(copy.data(), 0, -t, -l, h + t, w + l, 0);
  return S_OK;
}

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
