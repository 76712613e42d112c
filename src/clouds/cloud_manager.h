// The cloud manager: a worker thread that downloads the cloud image from a random mirror of
// the mirror document every three hours, checks it, saves it as "Orbiscape Clouds.jpg" in the
// data folder and turns it into the 8-bit cloud raster that the renderer reads under a
// shared lock. Failures are retried a few seconds later; after ten in a row it rests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "clouds/xml_preferences.h"
#include "output/device_renderer.h"
#include "prefs/settings.h"
#include "toolbox/callback.h"
#include "toolbox/messages.h"
#include "toolbox/unknown.h"

namespace log4cpp {
class Category;
}

namespace orbiscape {

inline constexpr char kCloudImageFileName[] = "Orbiscape Clouds.jpg";  // 4997

// What the manager pauses while it replaces the raster (the rendering task).
class IRenderingPause : public IUnknown {
 public:
  static constexpr GUID kIid{0x2C7E81A9, 0x5B34, 0x4F0D, {0x8E, 0x6A, 0x13, 0xD9, 0x47, 0xB2, 0x0C, 0x5E}};
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

// Messages of the worker.
inline constexpr std::uint32_t kCloudMsgQuit = WM_USER;
inline constexpr std::uint32_t kCloudMsgUpdateNow = WM_USER + 1;
inline constexpr std::uint32_t kCloudMsgSetInterval = WM_USER + 2;  // wparam minutes
inline constexpr std::uint32_t kCloudMsgSetTimer = WM_USER + 3;     // wparam milliseconds

// A transfer error n becomes 0xC3550000 | n.
inline constexpr std::uint32_t kCloudDownloadErrorBase = 0xC3550000u;

struct CloudSchedule {
  std::uint32_t retry_delay_s = 5;      // after a failed attempt
  std::uint32_t retry_limit = 10;       // failures in a row before the rest
  std::uint32_t rest_ms = 300'000;      // the rest: five minutes
  std::uint32_t update_interval_min = 180;
  std::uint32_t ms_per_second = 1000;   // tests shorten the units
  std::uint32_t ms_per_minute = 60'000;
};

struct CloudManagerOptions {
  std::string data_folder;                 // "": GetDataFolder()
  Ref<IXMLPreferences> mirrors;            // the mirror document (none: no mirror, -900)
  Ref<IRenderingPause> rendering;          // paused while the raster is replaced (optional)
  std::function<ProxySettings()> proxy;    // the stored proxy settings (none: no proxy)
  log4cpp::Category* log = nullptr;        // none: the category "main"
  CloudSchedule schedule;
  // After a failed attempt, with its result: the tray resets its status display and icon.
  std::function<void(HRESULT result)> on_failure;
  // Told every delay the worker schedules after an attempt (diagnostics, tests).
  std::function<void(std::uint32_t delay_ms)> on_schedule;
};

class ICloudManager : public IUnknown {
 public:
  static constexpr GUID kIid{0x480D18FF, 0x3442, 0x48B5, {0xBE, 0x5B, 0xB1, 0x53, 0x78, 0xD2, 0x8B, 0xC2}};

  // The first call ends the worker and waits for it; later calls do nothing. -3155 without
  // a worker.
  virtual HRESULT Stop() = 0;
  // Asks the worker to download at once. -3155 without a worker.
  virtual HRESULT UpdateNow() = 0;
  // Minutes between successful downloads; the worker restarts its timer with them.
  virtual void SetUpdateInterval(std::uint32_t minutes) = 0;
  virtual std::uint32_t GetUpdateInterval() = 0;
  // Invoked during a download with the percentage; a non-zero answer aborts it.
  virtual void SetProgressCallback(ICallback* callback) = 0;
  virtual ICallback* GetProgressCallback() = 0;  // no reference added
  // Invoked after each attempt that got as far as building the raster, with its result.
  virtual void SetCompletionCallback(ICallback* callback) = 0;
  virtual ICallback* GetCompletionCallback() = 0;
  // The raster surface's pixels (nullptr / nothing when there is no picture).
  virtual std::uint8_t* LockCloudBits() = 0;
  virtual void UnlockCloudBits() = 0;
  virtual std::uint8_t* GetCloudBits() = 0;
  // The surface itself, no reference added; its size is 0 x 0 pixels' worth until a picture
  // has been built.
  virtual IDeviceRenderer* GetCloudRaster() = 0;
  // The shared side of the raster lock, held while reading the raster.
  virtual void LockShared() = 0;
  virtual void UnlockShared() = 0;
  // Whether the raster holds a picture (under the shared lock).
  virtual bool HasCloudRaster() = 0;
};

// E_INVALIDARG for a null `out`; E_OUTOFMEMORY; E_FAIL without a data folder or a worker.
HRESULT CreateCloudManager(const CloudManagerOptions& options, ICloudManager** out);

}  // namespace orbiscape
