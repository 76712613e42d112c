#include <algorithm>
#include <cstdint>

#include "output/device_renderer.h"

namespace orbiscape {
namespace {

// Up to this many copies a tiled picture is drawn copy by copy.
constexpr std::int64_t kFewTiles = 64;

}  // namespace

HRESULT PlaceBackgroundPicture(const char* path, IDeviceRenderer* device, const DeviceRect* reference,
                               std::int32_t placement) {
  if (path == nullptr || device == nullptr) return kErrParam;
  Image image;
  if (HRESULT hr = LoadImage(path, &image); hr != S_OK) return hr;

  std::int64_t iw = image.width, ih = image.height;
  const std::int64_t dw = device->GetWidth(), dh = device->GetHeight();
  if (reference != nullptr) {
    const std::int64_t rw = std::int64_t{reference->right} - reference->left;
    const std::int64_t rh = std::int64_t{reference->bottom} - reference->top;
    if (rw <= 0 || rh <= 0) return kErrParam;
    iw = dw * iw / rw;
    ih = dh * ih / rh;
  }
  if (iw <= 0 || ih <= 0 || dw <= 0 || dh <= 0) return S_OK;  // nothing visible to draw

  auto draw = [&](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    const DeviceRect r{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + w),
                       static_cast<std::int32_t>(y + h)};
    return device->DrawImageInRect(&image, kSourceImage, r, nullptr);
  };

  switch (placement) {
    case kPlaceCentre: {
      std::int64_t w = iw, h = ih;
      if (iw > dw || ih > dh) {
        // Scaled to the largest size inside the device with its proportions kept.
        if (iw * dh > ih * dw) {
          w = dw;
          h = ih * dw / iw;
        } else {
          h = dh;
          w = iw * dh / ih;
        }
      }
      return draw((dw - w) / 2, (dh - h) / 2, w, h);
    }
    case kPlaceTile: {
      const std::int64_t columns = dw / iw + 1, rows = dh / ih + 1;
      if (image.has_alpha || columns * rows <= kFewTiles) {
        HRESULT hr = S_OK;
        for (std::int64_t r = 0; r < rows && hr == S_OK; ++r)
          for (std::int64_t c = 0; c < columns && hr == S_OK; ++c) hr = draw(c * iw, r * ih, iw, ih);
        return hr;
      }
      // Many copies of an opaque picture: one drawing, then the tiled area doubled by
      // copying it beside and below itself, which gives the same pixels.
      HRESULT hr = draw(0, 0, iw, ih);
      for (std::int64_t done = iw; hr == S_OK && done < dw; done *= 2)
        hr = device->DrawImagePart(device, kSourceDevice, static_cast<std::int32_t>(done), 0, 0, 0,
                                   static_cast<std::int32_t>(std::min(done, dw - done)), static_cast<std::int32_t>(ih),
                                   nullptr);
      for (std::int64_t done = ih; hr == S_OK && done < dh; done *= 2)
        hr = device->DrawImagePart(device, kSourceDevice, 0, static_cast<std::int32_t>(done), 0, 0,
                                   static_cast<std::int32_t>(dw), static_cast<std::int32_t>(std::min(done, dh - done)),
                                   nullptr);
      return hr;
    }
    case kPlaceStretch:
      return draw(0, 0, dw, dh);
    case kPlaceStretchKeepingProportions:
      // Covers the device; the excess right or below is cut off.
      if (iw * dh > ih * dw) return draw(0, 0, dh * iw / ih, dh);
      return draw(0, 0, dw, dw * ih / iw);
    default:
      return S_OK;
  }
}

}  // namespace orbiscape
