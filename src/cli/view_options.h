// The VIEW options shared by the picture commands (--output, --locate): what to draw and how,
// as the background program keeps it for one monitor (a DisplaySettings record), plus what
// only a command line has (the moment, the picture size, file paths, threads, repetitions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "astronomy/time.h"
#include "atlas/city_record.h"
#include "cli/options.h"
#include "maps/map_loader.h"
#include "prefs/settings.h"

namespace orbiscape::cli {

struct ViewOptions {
  // The monitor's settings: the defaults of monitor 1, or monitor N's from --prefs/--display,
  // with every VIEW option of the command line laid over them.
  DisplaySettings settings = DefaultDisplaySettings(1);
  // The favourite cities a favourite MapCenter indexes: those of the preference file, or the
  // one city of --center city:NAME.
  std::vector<CityRecord> favorites;
  // --center LAT,LON: a fixed point instead of settings.MapCenter.
  std::optional<double> center_latitude, center_longitude;

  TimeValue time = 0;          // --time (default now)
  int width = 1920, height = 1080;  // --size
  // --clouds: the cloud image; empty with settings.MapShowClouds means the data folder's.
  std::string clouds_path;
  bool clouds_given = false;   // --clouds on the command line (a missing image is then an error)
  std::uint32_t background_color = 0;  // --background-color, 0x00RRGGBB
  std::string maps_folder;     // --maps: the folder holding Maps/; empty: the program's
  std::string atlas_path;      // --atlas: the atlas for city:NAME; empty: the program's
  int threads = 0;             // --threads; 0: all processors
  int repeat = 0;              // --repeat; 0: render once and print no timing
  std::optional<MapSize> map_size;  // --map-size (testing): the strips' image size
};

// Takes every VIEW option from `args` (see the usage text in main.cc). UsageError for a bad
// value; std::runtime_error for a preference file or an atlas that cannot be read or a city
// that is not in the atlas.
ViewOptions TakeViewOptions(Arguments& args);

// The centre of the picture in degrees: the --center point, or the centring of
// settings.MapCenter at the picture moment (with the view's favourites).
void ComputeViewCenter(const ViewOptions& view, double* latitude, double* longitude);

// "--size WxH" and the like: two positive numbers; false when malformed.
bool ParseSize(const std::string& text, int* width, int* height);

// The property-list library, started for the life of this object (reading preference files
// needs it).
class PreferenceLibrary {
 public:
  PreferenceLibrary();
  ~PreferenceLibrary();
  PreferenceLibrary(const PreferenceLibrary&) = delete;
  PreferenceLibrary& operator=(const PreferenceLibrary&) = delete;
};

// The data folder's cloud image, "Orbiscape Clouds.jpg".
std::string DefaultCloudImagePath();

}  // namespace orbiscape::cli
