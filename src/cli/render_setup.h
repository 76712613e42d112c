// What the picture commands (--output, --desktop) set up before they draw: the renderer's
// surroundings, the folder of the map images and the map caches the views need.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "astronomy/time.h"
#include "maps/map_loader.h"
#include "maps/map_manager.h"
#include "output/device_renderer.h"
#include "renderer/render_host.h"
#include "toolbox/sync.h"

namespace orbiscape::cli {

// What the renderer asks of its surroundings, for the pictures of the command line: the
// picture moment, no distributed rendering, and the cloud raster behind a reader-writer lock
// as the cloud manager keeps it.
class CliRenderHost final : public ComObject<IRenderHost> {
 public:
  explicit CliRenderHost(TimeValue now) : now_(now) {}

  // Reads the cloud image into the raster; the result of BuildCloudRaster.
  HRESULT LoadClouds(const std::string& path);
  // The cloud image of a view: `path`, or the data folder's when empty. One that cannot be
  // read is an error (std::runtime_error) when it was `given` on the command line, and else a
  // warning on stderr and a picture without clouds.
  void LoadCloudsFor(const std::string& path, bool given);

  bool IsDistributedRenderingEnabled() override { return false; }
  bool IsPreferencesWindowOpen() override { return false; }
  void LockCloudLayer(CloudLayer* layer) override;
  void UnlockCloudLayer() override { clouds_lock_.unlock_shared(); }
  TimeValue GetCurrentTime() override { return now_; }
  log4cpp::Category* GetLog() override { return nullptr; }

 private:
  const TimeValue now_;
  ReaderWriterLock clouds_lock_;
  Ref<IDeviceRenderer> clouds_;
  bool loaded_ = false;
};

// The folder that holds Maps/, ending with '/': `given` (--maps), else the program's. A
// std::runtime_error when it cannot be found, or when `need_maps` and it has no Maps folder.
std::string MapsFolder(const std::string& given, bool need_maps);

// The map kinds one view draws from.
struct MapNeed {
  std::int16_t graphic;  // MapGraphic
  std::int16_t shading;  // MapShading
};

// A map manager with the three kinds of every need registered as the program registers
// them, and the caches the renderer reads in those shadings built side by side (as many at a
// time as `threads` allows, 0: one per processor), with progress on stderr. A missing,
// corrupt or unwritable map is a std::runtime_error that names it.
Ref<IMapManager> PrepareMaps(const std::string& maps_folder, const std::optional<MapSize>& map_size, TimeValue time,
                             int threads, std::span<const MapNeed> needs);

// The MIME type of the encoder for `path`'s extension (.png, .jpg, .jpeg, .bmp, any case),
// or nullptr.
const char* MimeTypeForPath(const std::string& path);

// The MIME type for an --output FILE that can be written: a UsageError for a name without a
// picture extension, a std::runtime_error for a folder or a folder that cannot be written.
const char* CheckOutputPath(const std::string& output);

// The folder of `path`, "." for a bare name.
std::string FolderOf(const std::string& path);

// "what (error N)".
std::string Message(const char* what, HRESULT hr);

}  // namespace orbiscape::cli
