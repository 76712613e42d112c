// Downloaded cloud images: any bytes are refused or become a raster with the seam, without
// crashing, leaking or reading outside the image.
#include "clouds/cloud_raster.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orbiscape;
  if (!IsCompleteJpeg(data, size)) return 0;
  CloudImage image;
  if (DecodeCloudImage(data, size, &image) != S_OK) return 0;
  if (image.width > 4096 || image.height > 4096) return 0;  // keep runs short
  Ref<IDeviceRenderer> surface;
  if (CreateDeviceRenderer(surface.Put()) != S_OK) return 0;
  FillCloudRaster(image, surface.get());
  return 0;
}
