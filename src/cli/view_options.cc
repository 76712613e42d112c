/*
 * Turns the view options into a ViewOptions record. A preference file, from --prefs or the user's
 * own for --display, is read first to seed the DisplaySettings, and each option given beside it
 * then overrides its value. Numbers, percentages, menu names, sizes and colours are parsed
 * strictly, and a bad value is a UsageError naming the option. ComputeViewCenter later resolves
 * the record's centre into a latitude and longitude at the picture's moment.
 */
#include "cli/view_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "astronomy/map_center.h"
#include "atlas/atlas_lookup.h"
#include "prefs/plist.h"
#include "prefs/preferences.h"
#include "toolbox/files.h"

namespace orbiscape::cli {
namespace {

bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed without a range error and give a finite value: "1e400" sets
  // ERANGE, and "nan" fails isfinite.
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(*value);
}

bool ParseLong(const std::string& text, long* value) {
  // strtol would accept a leading '+' or space, so these are refused explicitly.
  if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

// A whole number from `low` to `high`.
int TakeWholeNumber(Arguments& args, const char* name, long low, long high, int fallback) {
  std::string text;
  // Absent gives the fallback; callers pass 0, so 0 means the option was not given.
  if (!args.TakeValue(name, &text)) return fallback;
  long value = 0;
  // Range is checked on the long, before narrowing to int.
  if (!ParseLong(text, &value) || value < low || value > high)
    throw UsageError(std::string(name) + ": expected a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", got \"" + text + "\"");
  return static_cast<int>(value);
}

// A percentage from `low` to `high`.
bool TakePercent(Arguments& args, const char* name, double low, double high, double* value) {
  std::string text;
  if (!args.TakeValue(name, &text)) return false;
  // One trailing '%' is dropped, so "75%" reads as 75.
  if (!text.empty() && text.back() == '%') text.pop_back();
  double v = 0;
  if (!ParseDouble(text, &v) || v < low || v > high) {
    char range[64];
    std::snprintf(range, sizeof range, "from %g to %g", low, high);
    throw UsageError(std::string(name) + ": expected a percentage " + range + ", got \"" + text + "\"");
  }
  *value = v;
  return true;
}

// The coded value of `text` in `menu`: an entry's command-line name, or its code when
// `allow_codes` (separators refused).
int TakeMenuValue(Arguments& args, const char* name, const ChoiceMenu& menu, int* value) {
  std::string text;
  // Returns 0 when absent, and callers treat 0 as not given. A code of 0 also marks "not found"
  // here, so it can never be a chosen value.
  if (!args.TakeValue(name, &text)) return 0;
  int code = FindMenuName(menu, text);
  long number = 0;
  // A numeric code is accepted only when the menu holds an entry with that value.
  if (code == 0 && ParseLong(text, &number) && FindMenuValue(menu, static_cast<int>(number)) != nullptr)
    code = static_cast<int>(number);
  if (code == 0) {
    std::string names;
    for (const MenuEntry& e : menu.entries)
      if (!e.separator()) names += std::string(names.empty() ? "" : ", ") + e.name;
    throw UsageError(std::string(name) + ": unknown value \"" + text + "\" (one of " + names + ")");
  }
  *value = code;
  return code;
}

// What the general settings of a preference file add to a monitor's view: the favourite
// cities (a favourite MapCenter indexes them) and whether cloud images are enabled at all.
struct GeneralView {
  std::vector<CityRecord> favorites;
  bool clouds_enabled = true;
};
GeneralView ReadGeneralView(const std::string& path) {
  GeneralView view;
  GeneralSettings general;
  // An unreadable file gives the defaults: no favourites and clouds enabled.
  if (ReadGeneralSettingsFromFile(path, &general) != S_OK) return view;
  view.favorites = std::move(general.FavoritesList);
  view.clouds_enabled = general.EnableCloudImage;
  return view;
}

// The longitude in [-180, 180) that names the same meridian. std::fmod is exact for every
// finite value, so even 1e300 lands on its true remainder.
double ReduceLongitude(double longitude) {
  // 190 gives -170, -190 gives 170, and 540 reduces to 180 and then to -180.
  double reduced = std::fmod(longitude, 360.0);  // (-360, 360), with the sign of `longitude`
  if (reduced >= 180.0) reduced -= 360.0;
  if (reduced < -180.0) reduced += 360.0;
  return reduced;
}

void TakeCenter(Arguments& args, ViewOptions& v) {
  std::string text;
  if (!args.TakeValue("--center", &text)) return;
  // Splits at the first comma: "10,20" gives latitude 10 and longitude 20.
  const std::size_t comma = text.find(',');
  double lat = 0, lon = 0;
  if (comma != std::string::npos && ParseDouble(text.substr(0, comma), &lat) &&
      ParseDouble(text.substr(comma + 1), &lon)) {
    // Latitude beyond ±90 is refused, while any longitude is reduced instead.
    if (std::fabs(lat) > 90) throw UsageError("--center: latitude beyond 90 degrees in \"" + text + "\"");
    v.center_latitude = lat;
    v.center_longitude = ReduceLongitude(lon);
    return;
  }
  if (text.starts_with("city:")) {
    const std::string name = text.substr(5);
    if (name.empty()) throw UsageError("--center: city: needs a name");
    // --atlas must already be taken, which TakeViewOptions does just before calling this.
    const std::string atlas = v.atlas_path.empty() ? FindProgramAtlas() : v.atlas_path;
    if (atlas.empty())
      throw std::runtime_error("no atlas found beside the program or in ../share/orbiscape (give --atlas FILE)");
    CityRecord city{};
    const HRESULT hr = FindFirstCity(atlas, name, &city);
    if (hr == kErrNothing) throw std::runtime_error("no city \"" + name + "\" in the atlas \"" + atlas + "\"");
    if (hr != S_OK) throw std::runtime_error("cannot read the atlas \"" + atlas + "\"");
    // The city becomes the only favourite, and the centre points at favourite 0. The explicit
    // coordinates are cleared so that ComputeViewCenter uses the centring mode.
    v.favorites = {city};
    v.settings.MapCenter = FavoriteCenter(0);
    v.settings.CenterLocation = city;
    v.center_latitude.reset();
    v.center_longitude.reset();
    return;
  }
  // Only menu names are accepted here, not numeric codes as in TakeMenuValue.
  const int code = FindMenuName(CenteringMenu(), text);
  if (code == 0)
    throw UsageError("--center: expected LAT,LON, city:NAME or a centring name, got \"" + text + "\"");
  v.settings.MapCenter = static_cast<std::uint16_t>(code);
}

}  // namespace

bool ParseSize(const std::string& text, int* width, int* height) {
  // Splits at the first 'x': "1920x1080" gives 1920 and 1080, while "x10" fails on the empty
  // width.
  const std::size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ParseLong(text.substr(0, x), &w) || !ParseLong(text.substr(x + 1), &h)) return false;
  if (w < 1 || h < 1 || w > 65535 || h > 65535) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

std::string DefaultCloudImagePath() { return GetDataFolder() + "Orbiscape Clouds.jpg"; }

// Starts the preference library for the object's lifetime and stops it when the object is
// destroyed.
PreferenceLibrary::PreferenceLibrary() { LibraryStart(PreferencesSubfolder()); }
PreferenceLibrary::~PreferenceLibrary() { LibraryStop(); }

ViewOptions TakeViewOptions(Arguments& args) {
  ViewOptions v;
  std::string text;

  // The preference file first: the options given beside it override its values.
  std::string prefs;
  // --prefs and --display are taken first, so the file's values form the baseline that later
  // options override.
  const bool prefs_given = args.TakeValue("--prefs", &prefs);
  const int display = TakeWholeNumber(args, "--display", 1, 32, 0);
  // --display without --prefs uses this user's own preference file.
  if (display != 0 && !prefs_given) {
    const PreferenceLibrary library;
    prefs = PreferencesFilePath(kPrefsDomain);
    if (prefs.empty() || !IsFile(prefs))
      throw std::runtime_error("--display: no preference file of this user (give --prefs FILE)");
  }
  if (prefs_given || display != 0) {
    const PreferenceLibrary library;  // while the file is read
    // --prefs alone reads monitor 1's settings.
    const int monitor = display != 0 ? display : 1;
    if (!IsFile(prefs) || ReadDisplaySettingsFromFile(prefs, monitor, &v.settings) != S_OK)
      throw std::runtime_error("cannot read the preference file \"" + prefs + "\"");
    GeneralView general = ReadGeneralView(prefs);
    v.favorites = std::move(general.favorites);
    // The program draws clouds only where they are enabled as a whole.
    v.settings.MapShowClouds = v.settings.MapShowClouds && general.clouds_enabled;
  }

  // Absent --time gives the present moment.
  v.time = TakeTimeOption(args);
  if (args.TakeValue("--size", &text) && !ParseSize(text, &v.width, &v.height))
    throw UsageError("--size: expected WxH with sides from 1 to 65535, got \"" + text + "\"");

  int code = 0;
  // Each menu option overrides the file's value only when it is given.
  if (TakeMenuValue(args, "--projection", ProjectionMenu(), &code)) v.settings.MapProjection = static_cast<std::int16_t>(code);
  if (TakeMenuValue(args, "--image", ImageMenu(), &code)) v.settings.MapGraphic = static_cast<std::int16_t>(code);
  if (TakeMenuValue(args, "--shading", ShadingMenu(), &code)) v.settings.MapShading = static_cast<std::int16_t>(code);

  args.TakeValue("--atlas", &v.atlas_path);
  TakeCenter(args, v);

  if (args.TakeValue("--zoom", &text)) {
    double zoom = 0;
    // Accepts values above 0 up to 1000.
    if (!ParseDouble(text, &zoom) || zoom <= 0 || zoom > 1000)
      throw UsageError("--zoom: expected a number above 0, got \"" + text + "\"");
    v.settings.MapZoom = zoom;
  }
  if (args.TakeFlag("--invert")) v.settings.MapInvert = true;

  if (args.TakeValue("--clouds", &v.clouds_path)) {
    if (v.clouds_path.empty()) throw UsageError("--clouds: expected a file or auto");
    // "auto" becomes an empty path, the default image. clouds_given stays true, so an unreadable
    // default is then an error.
    if (v.clouds_path == "auto") v.clouds_path.clear();
    v.clouds_given = true;
    // Turns clouds on even when the preference file had them disabled.
    v.settings.MapShowClouds = true;
  }
  TakePercent(args, "--cloud-intensity", kCloudIntensityMin, kCloudIntensityMax, &v.settings.MapCloudIntensity);
  TakePercent(args, "--contrast", kContrastMin, kContrastMax, &v.settings.Contrast);

  // A background picture or colour draws the map over a background, as the program's
  // overlay setting does; the user's picture replaces the desktop's.
  if (args.TakeValue("--background", &text)) {
    if (text.empty()) throw UsageError("--background: expected a picture file");
    v.settings.MapOverlay = true;
    v.settings.MapWinDesktopPicture = false;
    v.settings.MapUserBackground = text;
    // The windows-settings placement is replaced by stretch-fit, since a picture is now given.
    if (v.settings.MapBackgroundStyle == kBackgroundWindowsSettings) v.settings.MapBackgroundStyle = kBackgroundStretchFit;
  }
  if (TakeMenuValue(args, "--placement", PositionMenu(), &code)) {
    if (code == kBackgroundWindowsSettings) throw UsageError("--placement: expected center, tile, stretch or fill");
    v.settings.MapBackgroundStyle = static_cast<std::uint8_t>(code);
  }
  if (args.TakeValue("--background-color", &text)) {
    char* end = nullptr;
    // Requires exactly '#' plus six digits; otherwise `end` stays null and fails the check below.
    // strtoul would accept a sign or space, hence the separate refusal. "#1A2B3C" gives 0x1A2B3C.
    const unsigned long rgb = text.size() == 7 && text[0] == '#' ? std::strtoul(text.c_str() + 1, &end, 16) : 0;
    if (end != text.c_str() + text.size() || text.find_first_of("+- ") != std::string::npos)
      throw UsageError("--background-color: expected #RRGGBB, got \"" + text + "\"");
    v.background_color = static_cast<std::uint32_t>(rgb);
    // A colour alone turns on overlay, so the map is drawn over the colour fill.
    v.settings.MapOverlay = true;
  }

  args.TakeValue("--maps", &v.maps_folder);
  v.threads = TakeWholeNumber(args, "--threads", 1, 1024, 0);
  v.repeat = TakeWholeNumber(args, "--repeat", 1, 100000, 0);
  if (args.TakeValue("--map-size", &text)) {
    int w = 0, h = 0;
    // The height must divide by 6 because PrepareMaps makes tiles a sixth of the image height.
    if (!ParseSize(text, &w, &h) || h % 6 != 0)
      throw UsageError("--map-size: expected WxH with a height divisible by 6, got \"" + text + "\"");
    v.map_size = MapSize{w, h};
  }
  return v;
}

void ComputeViewCenter(const ViewOptions& view, double* latitude, double* longitude) {
  // Both coordinates are set only by a LAT,LON --center; city:NAME clears them.
  if (view.center_latitude && view.center_longitude) {
    *latitude = *view.center_latitude;
    *longitude = *view.center_longitude;
    return;
  }
  // Exposes the view's favourites to ComputeMapCenterAt, copying the list on each request.
  struct Favorites final : IFavoritesSource {
    const std::vector<CityRecord>* list;
    std::vector<CityRecord> CopyFavorites() override { return *list; }
  } favorites;
  favorites.list = &view.favorites;
  ComputeMapCenterAt(view.time, DrawCenterRandom, view.settings.MapCenter, view.settings.CenterLocation, false, 0,
                     &favorites, latitude, longitude);
}

}  // namespace orbiscape::cli
