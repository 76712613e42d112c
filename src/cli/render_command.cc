/*
 * Turns the render command's options into one saved picture. The output path and maps folder are
 * checked before any costly work. The device buffer gets its background: a colour fill plus an
 * optional picture when overlay is on, else it stays black. When the map is active, the map caches
 * for this single view are built, a renderer is configured from the display settings and the map
 * is drawn over that background one or more times. The buffer is then saved in the format chosen
 * by the file's extension. Failures leave as std::runtime_error carrying Message's "(error N)"
 * suffix, or as UsageError from the option parsing.
 */
#include "cli/render_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "astronomy/time.h"
#include "cli/render_setup.h"
#include "cli/view_options.h"
#include "maps/map_manager.h"
#include "output/device_renderer.h"
#include "renderer/map_renderer.h"
#include "toolbox/files.h"

namespace orbiscape::cli {
namespace {

// Fractional milliseconds, e.g. a 1500 µs duration gives 1.5.
double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int RunRenderCommand(Arguments& args) {
  std::string output;
  // When --output is absent, `output` stays empty and CheckOutputPath rejects it as a UsageError.
  args.TakeValue("--output", &output);
  const ViewOptions view = TakeViewOptions(args);
  // Must follow every Take call, since Finish rejects any argument not yet taken; an option taken
  // after this line would be reported as unknown.
  args.Finish();

  // Everything that can be checked cheaply is checked before the work.
  const char* mime = CheckOutputPath(output);
  const DisplaySettings& s = view.settings;

  // The Maps subfolder is demanded only when a map will be drawn, so a background-only picture
  // works without map data.
  const std::string maps_folder = MapsFolder(view.maps_folder, s.MapActive);
  // The host hands the renderer `view.time` as its current time, so the picture shows the
  // requested moment.
  Ref<CliRenderHost> host = Ref<CliRenderHost>::Adopt(new CliRenderHost(view.time));
  // Clouds are read only when the map and its clouds are both on; LoadCloudsFor throws only for a
  // cloud file named on the command line.
  if (s.MapActive && s.MapShowClouds) host->LoadCloudsFor(view.clouds_path, view.clouds_given);

  // The monitor's device with its background.
  Ref<IDeviceRenderer> device;
  if (HRESULT hr = CreateDeviceRenderer(device.Put()); hr != S_OK) throw std::runtime_error(Message("cannot make the picture", hr));
  if (HRESULT hr = device->CreateBuffer(view.width, view.height, 32); hr != S_OK)
    throw std::runtime_error(Message("cannot make a picture of that size", hr));
  if (s.MapOverlay) {
    // Only the low 24 bits are kept, dropping anything above the RGB value.
    device->Fill(view.background_color & 0xFFFFFF);
    // The user's picture is drawn only when the desktop picture is not selected; --background sets
    // both conditions.
    if (!s.MapWinDesktopPicture && !s.MapUserBackground.empty()) {
      const HRESULT hr = PlaceBackgroundPicture(s.MapUserBackground.c_str(), device.get(), nullptr,
                                                BackgroundPlacement(s.MapBackgroundStyle));
      if (hr != S_OK)
        throw std::runtime_error(Message(("cannot draw the background picture \"" + s.MapUserBackground + "\"").c_str(), hr));
    }
  }  // else black: a new buffer is zero-filled

  if (s.MapActive) {
    double latitude = 0, longitude = 0;
    // An explicit LAT,LON is used as given; otherwise the centring mode is evaluated at view.time.
    ComputeViewCenter(view, &latitude, &longitude);

    // The map caches this picture needs, built through a map manager of its own, and the
    // three sources taken as the rendering task takes them.
    const MapNeed need{s.MapGraphic, s.MapShading};
    // A span over the one need; PrepareMaps throws on any missing, corrupt or unwritable map, so
    // no checks follow here.
    Ref<IMapManager> manager = PrepareMaps(maps_folder, view.map_size, view.time, view.threads, {&need, 1});
    MapSources sources;
    if (HRESULT hr = GetMapSources(manager.get(), s.MapGraphic, &sources); hr != S_OK)
      throw std::runtime_error(Message("cannot set up the map kinds", hr));

    // The renderer, set as the rendering task sets a monitor's renderer.
    Ref<IMapRenderer> renderer;
    if (HRESULT hr = CreateMapRenderer(host.get(), renderer.Put()); hr != S_OK)
      throw std::runtime_error(Message("cannot make the renderer", hr));
    renderer->SetCloudIntensity(s.MapCloudIntensity);
    renderer->SetUpdateInterval(s.UpdateFrequency);
    renderer->SetInvert(s.MapInvert);
    renderer->SetProjection(s.MapProjection);
    renderer->SetShading(s.MapShading);
    renderer->SetShowClouds(s.MapShowClouds);
    renderer->SetZoom(s.MapZoom);
    renderer->SetContrast(s.Contrast);
    renderer->SetCenter(latitude, longitude);
    // Distributed rendering stays off, matching the host's IsDistributedRenderingEnabled.
    renderer->SetDistributed(0);

    // Every run starts from the background: the disc projections blend their rims into
    // what the device holds.
    const int runs = std::max(1, view.repeat);
    Ref<IDeviceRenderer> background;
    // The copy is made only for repeated runs, because the first run draws directly over the
    // freshly prepared device.
    if (runs > 1) {
      HRESULT hr = CreateDeviceRenderer(background.Put());
      if (hr == S_OK) hr = background->CreateBuffer(view.width, view.height, 32);
      if (hr == S_OK) hr = device->BlitTo(background.get(), 0, 0, view.width, view.height);
      if (hr != S_OK) throw std::runtime_error(Message("cannot keep the background for --repeat", hr));
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      // Each later run would otherwise draw over the previous run's output instead of the
      // background.
      if (run > 0) {
        if (HRESULT hr = background->BlitTo(device.get(), 0, 0, view.width, view.height); hr != S_OK)
          throw std::runtime_error(Message("cannot restore the background for --repeat", hr));
      }
      const auto start = std::chrono::steady_clock::now();
      const HRESULT hr = renderer->Render(sources.day.get(), sources.night.get(), sources.city_lights.get(),
                                          device.get(), nullptr,
                                          view.threads == 0 ? 1 : view.threads == 1 ? 0 : view.threads);
      // The duration is recorded before the result is checked, so a failed run is timed too, but
      // it throws right after.
      times.push_back(Milliseconds(std::chrono::steady_clock::now() - start));
      if (hr != S_OK) throw std::runtime_error(Message("rendering failed", hr));
    }
    // --repeat 1 still prints a report, whose median, min and max are the one time.
    if (view.repeat > 0) {
      std::vector<double> sorted = times;
      std::sort(sorted.begin(), sorted.end());
      const std::size_t n = sorted.size();
      // Four times sorted to {1,2,3,4} give (2+3)/2 = 2.5; three sorted times give the middle one,
      // sorted[1].
      const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
      std::fprintf(stderr, "render_ms median=%.1f min=%.1f max=%.1f\n", median, sorted.front(), sorted.back());
    }
  }

  // With the map inactive, the saved file holds only the background, or black.
  if (HRESULT hr = device->SaveImageFile(output.c_str(), mime); hr != S_OK)
    throw std::runtime_error(Message(("cannot write \"" + output + "\"").c_str(), hr));
  return kExitOk;
}

}  // namespace orbiscape::cli
