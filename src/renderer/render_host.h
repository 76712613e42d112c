// What the renderer needs from its surroundings: the application object's general settings
// and preferences window, the cloud manager's image, the clock and the log. The application
// implements it; tests and the command-line tool bring their own.
#pragma once

#include <cstdint>

#include "astronomy/time.h"
#include "toolbox/unknown.h"

namespace log4cpp {
class Category;
}

namespace orbiscape {

// The cloud image: 8-bit grey (0 clear, 255 densest), `width` x `height` pixels as the image
// reports them (four more than the picture it was made from), rows `row_bytes` apart.
struct CloudLayer {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t row_bytes = 0;
};

class IRenderHost : public IUnknown {
 public:
  static constexpr GUID kIid{0x6B1F52C4, 0x0D3A, 0x4E8B, {0x9C, 0x27, 0x51, 0xA4, 0x3E, 0x80, 0x6D, 0x12}};

  // The general setting `MapDistribute`.
  virtual bool IsDistributedRenderingEnabled() = 0;
  // Whether the preferences window is open.
  virtual bool IsPreferencesWindowOpen() = 0;
  // Takes the cloud manager's shared lock and describes its image; `layer->pixels` stays
  // null when there is no picture. Every call is paired with UnlockCloudLayer.
  virtual void LockCloudLayer(CloudLayer* layer) = 0;
  virtual void UnlockCloudLayer() = 0;
  // The clock that decides the picture moment.
  virtual TimeValue GetCurrentTime() = 0;
  // The application's log, or null.
  virtual log4cpp::Category* GetLog() = 0;
};

}  // namespace orbiscape
