// The map renderer: draws one picture of the Earth, lit for the picture moment, into a
// 32-bit device. The picture is divided into interleaved bands of rows, one per processor.
#pragma once

#include <cstdint>

#include "output/device_renderer.h"
#include "renderer/map_loader.h"
#include "renderer/render_host.h"
#include "toolbox/callback.h"
#include "toolbox/unknown.h"

namespace orbiscape {

class IMapRenderer : public IUnknown {
 public:
  static constexpr GUID kIid{0x0156049E, 0xC26A, 0x4AF4, {0x87, 0xAE, 0xE2, 0xFC, 0x2D, 0xA7, 0x33, 0xC4}};

  // Draws the picture: the marked pixels (those that show the Earth) are lit from the day,
  // night and city-light rasters; the rest keep what the device holds. 0, -50 (missing
  // argument or a device not of 32 bits), -900 (no day map), -108 (no memory), -128
  // (cancelled) or the first failure of a source or a worker. `allow_threads`: 0 one thread,
  // 1 one per processor, more: that many.
  virtual HRESULT Render(IMapLoader* day, IMapLoader* night, IMapLoader* third, IDeviceRenderer* device,
                         ICallback* progress, std::int32_t allow_threads) = 0;
  // 1 while a Render runs.
  virtual std::int32_t IsRendering() = 0;
  // Percent of rows done.
  virtual std::int32_t GetProgress() = 0;
  // Stops a running Render and returns once it has ended.
  virtual HRESULT Cancel() = 0;
  virtual void SetDistributed(std::int32_t on) = 0;
  virtual std::int32_t GetDistributed() = 0;
  virtual void SetUpdateInterval(std::int32_t minutes) = 0;
  virtual std::int32_t GetUpdateInterval() = 0;
  virtual void SetProjection(std::int32_t code) = 0;
  // The projection; Random (15) is drawn anew on every call.
  virtual std::int32_t GetProjection() = 0;
  virtual void SetShading(std::int32_t code) = 0;
  virtual std::int32_t GetShading() = 0;
  virtual void SetCloudIntensity(double percent) = 0;
  virtual double GetCloudIntensity() = 0;
  virtual void SetShowClouds(std::int32_t on) = 0;
  virtual std::int32_t GetShowClouds() = 0;
  virtual void SetCenter(double latitude, double longitude) = 0;
  // Fills whichever of the two pointers is not null.
  virtual void GetCenter(double* latitude, double* longitude) = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual double GetZoom() = 0;
  virtual void SetInvert(std::int32_t on) = 0;
  virtual std::int32_t GetInvert() = 0;
  virtual void SetContrast(double percent) = 0;
  virtual double GetContrast() = 0;
};

// The rasters a band lights its pixels from, chosen from the day map's kind, the shading and
// the night and third sources given to Render (a null source, or one without a map of a real
// size, counts as absent). Render opens exactly these beside the day raster.
struct BandSources {
  // Read for the night colour N: the moonlit image; for the seasonal day map, which has no
  // moonlit image of its own, the city lights.
  IMapLoader* night = nullptr;
  // Read for the city-light colour C.
  IMapLoader* third = nullptr;
  // The initial moonlight factor m0: 0, 1, or the Moon's lit fraction k.
  enum class Moonlight { kNone, kFull, kLitFraction };
  Moonlight moonlight = Moonlight::kNone;
  // Real Moonlight with a night colour: the moonlight follows the Moon's height at each pixel.
  bool real_moon = false;
};
BandSources SelectBandSources(std::uint32_t day_kind, std::int32_t shading, IMapLoader* night, IMapLoader* third);

// Makes a renderer that reaches its surroundings through `host` (held; may be null: no
// clouds, no distributed setting, the system clock, no log). E_INVALIDARG for a null `out`.
// The first call of the process probes the processor and logs "CPU: <vendor> [<features>]".
HRESULT CreateMapRenderer(IRenderHost* host, IMapRenderer** out);

}  // namespace orbiscape
