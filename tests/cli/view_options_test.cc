// The VIEW options as they land in a monitor's settings record.
#include "cli/view_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "astronomy/map_center.h"

namespace orbiscape::cli {
namespace {

// Splits on runs of whitespace. An empty line gives no words, and there is no quoting, so no test
// value may contain a space.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Parses the way the command line does: TakeViewOptions first, then Finish on what is left. A
// UsageError from either step leaves through Take, which the bad-value test relies on.
ViewOptions Take(const std::string& line) {
  Arguments args(Split(line));
  ViewOptions view = TakeViewOptions(args);
  args.Finish();
  return view;
}

// Each case pairs a command line with a predicate over the parsed options. Only the fields the
// predicate names are checked; the rest may hold anything.
TEST(ViewOptions, ValuesLandInTheSettingsRecord) {
  struct Case {
    const char* line;
    std::function<bool(const ViewOptions&)> holds;
  };
  // Options take a name or a number: "--projection 13" and "--image 2" land on named constants.
  // The bad-value test shows that some numbers are still refused, such as "--projection 6" and
  // "--shading 2".
  const Case cases[] = {
      {"", [](const ViewOptions& v) {
         // The empty line pins the defaults: settings equal to DefaultDisplaySettings(1), a
         // 1920x1080 picture, repeat and threads at 0, and no fixed centre latitude.
         return v.settings == DefaultDisplaySettings(1) && v.width == 1920 && v.height == 1080 && v.repeat == 0 &&
                v.threads == 0 && !v.center_latitude;
       }},
      {"--size 3840x2160", [](const ViewOptions& v) { return v.width == 3840 && v.height == 2160; }},
      {"--projection transverse-mercator", [](const ViewOptions& v) { return v.settings.MapProjection == kProjectionTransverseMercator; }},
      {"--projection 13", [](const ViewOptions& v) { return v.settings.MapProjection == kProjectionGlobe; }},
      {"--projection Random", [](const ViewOptions& v) { return v.settings.MapProjection == kProjectionRandom; }},
      {"--image relief", [](const ViewOptions& v) { return v.settings.MapGraphic == kGraphicShadedRelief; }},
      {"--image 2", [](const ViewOptions& v) { return v.settings.MapGraphic == kGraphicNaturalColor; }},
      {"--shading daylight", [](const ViewOptions& v) { return v.settings.MapShading == kShadingDaylightOnly; }},
      {"--shading 4", [](const ViewOptions& v) { return v.settings.MapShading == kShadingVariableMoonlight; }},
      {"--center sublunar-antipode", [](const ViewOptions& v) { return v.settings.MapCenter == kCenterSublunarAntipode; }},
      {"--center -33.5,151.25", [](const ViewOptions& v) { return *v.center_latitude == -33.5 && *v.center_longitude == 151.25; }},
      {"--zoom 2.5 --invert", [](const ViewOptions& v) { return v.settings.MapZoom == 2.5 && v.settings.MapInvert; }},
      {"--clouds auto", [](const ViewOptions& v) { return v.settings.MapShowClouds && v.clouds_given && v.clouds_path.empty(); }},
      {"--clouds /x/c.jpg --cloud-intensity 40 --contrast 150%", [](const ViewOptions& v) {
         // The contrast is written with a percent sign but stored as the bare number 150.
         return v.clouds_path == "/x/c.jpg" && v.settings.MapCloudIntensity == 40 && v.settings.Contrast == 150;
       }},
      // A background picture is drawn as the overlay with the user's picture, filled by default.
      {"--background /x/b.png", [](const ViewOptions& v) {
         // A background picture turns the overlay on and the desktop picture off. Without
         // --placement the style is stretch-fit.
         return v.settings.MapOverlay && !v.settings.MapWinDesktopPicture && v.settings.MapUserBackground == "/x/b.png" &&
                v.settings.MapBackgroundStyle == kBackgroundStretchFit;
       }},
      {"--background /x/b.png --placement tile", [](const ViewOptions& v) { return v.settings.MapBackgroundStyle == kBackgroundTile; }},
      {"--placement center", [](const ViewOptions& v) { return v.settings.MapBackgroundStyle == kBackgroundCenter; }},
      {"--placement stretch", [](const ViewOptions& v) { return v.settings.MapBackgroundStyle == kBackgroundStretch; }},
      {"--background-color #1A2b3C", [](const ViewOptions& v) { return v.settings.MapOverlay && v.background_color == 0x1A2B3C; }},
      {"--maps /opt/o --threads 1 --repeat 5", [](const ViewOptions& v) { return v.maps_folder == "/opt/o" && v.threads == 1 && v.repeat == 5; }},
      {"--map-size 360x180", [](const ViewOptions& v) { return v.map_size && v.map_size->width == 360 && v.map_size->height == 180; }},
      {"--time 2000-01-01T12:00:00Z", [](const ViewOptions& v) { return v.time == 3029572800u; }},
  };
  // The line is streamed into the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_TRUE(c.holds(Take(c.line))) << c.line;
}

// Each line must throw UsageError from Take. The lines cover numbers out of range ("--size
// 70000x10", "--contrast 49" and "201", "--zoom 0", "--threads 0"), unknown names, a five-digit
// colour, a latitude past 90, and "--clouds" with no value.
TEST(ViewOptions, BadValuesAreUsageErrors) {
  const char* lines[] = {
      "--size 100",           "--size 0x10",           "--size 70000x10",      "--projection 6",
      "--projection 16",      "--projection azimutal", "--image 5",            "--shading 2",
      "--shading dark",       "--center 91,0",         "--center north",       "--center city:",
      "--zoom 0",             "--zoom x",              "--cloud-intensity -1", "--contrast 49",
      "--contrast 201",       "--placement windows",   "--placement 2",        "--background-color red",
      "--background-color #12345", "--background-color #-12345", "--threads 0", "--repeat -2",
      "--display 33",         "--map-size 100x100",    "--clouds",             "--time tomorrow",
  };
  for (const char* line : lines) EXPECT_THROW(Take(line), UsageError) << line;
}

// --center LAT,LON: the longitude is taken into [-180, 180) on the same meridian, however
// many turns around it was given.
TEST(ViewOptions, CenterLongitudeNamesItsMeridian) {
  struct Case {
    const char* text;
    double latitude, longitude;
  };
  // Worked turns: 190 gives -170 and -190 gives 170. 540 is 180 plus a turn, and 180 itself
  // becomes -180, the closed end of the range. -720 gives 0, and 359.5 gives -0.5.
  const Case cases[] = {
      {"10,20", 10, 20},        {"-33.5,151.25", -33.5, 151.25}, {"0,179.5", 0, 179.5}, {"0,180", 0, -180},
      {"0,-180", 0, -180},      {"0,190", 0, -170},             {"0,-190", 0, 170},     {"0,540", 0, -180},
      {"0,359.5", 0, -0.5},     {"0,-720", 0, 0},
      {"0,1e20", 0, -80},       // 1e20 is a double exactly, and 280 (mod 360)
      {"-90,-1e20", -90, 80},
  };
  for (const Case& c : cases) {
    const ViewOptions view = Take(std::string("--center ") + c.text);
    // ASSERT ends the case before an empty optional would be dereferenced below.
    ASSERT_TRUE(view.center_latitude && view.center_longitude) << c.text;
    EXPECT_EQ(*view.center_latitude, c.latitude) << c.text;
    EXPECT_EQ(*view.center_longitude, c.longitude) << c.text;
  }
  // The largest values still have their exact remainder.
  for (const char* far : {"0,1e300", "0,-1e300", "0,1.7976931348623157e308"}) {
    // For these values only the range [-180, 180) is checked. 1.7976931348623157e308 is the
    // largest finite double.
    const ViewOptions view = Take(std::string("--center ") + far);
    EXPECT_GE(*view.center_longitude, -180) << far;
    EXPECT_LT(*view.center_longitude, 180) << far;
  }
}

// For a named centre, ComputeViewCenter must agree with ComputeMapCenterAt called directly at
// view.time with the sub-solar kind, so the view takes its moment from --time.
TEST(ViewOptions, NamedCentresFollowTheMoment) {
  // The sub-solar centre is the Sun's sub-point at the picture moment.
  ViewOptions view = Take("--center subsolar --time 2000-01-01T12:00:00Z");
  double lat = 0, lon = 0;
  ComputeViewCenter(view, &lat, &lon);
  double want_lat = 0, want_lon = 0;
  ComputeMapCenterAt(view.time, DrawCenterRandom, kCenterSubsolarPoint, CityRecord{}, false, 0, nullptr, &want_lat,
                     &want_lon);
  // EXPECT_DOUBLE_EQ tolerates rounding differences of a few units in the last place between the
  // two results.
  EXPECT_DOUBLE_EQ(lat, want_lat);
  EXPECT_DOUBLE_EQ(lon, want_lon);
  // A fixed point is taken as it stands.
  view = Take("--center 10.5,-20.25 --time 2000-01-01T12:00:00Z");
  ComputeViewCenter(view, &lat, &lon);
  // A fixed latitude and longitude pass through unchanged, so exact equality is expected.
  EXPECT_EQ(lat, 10.5);
  EXPECT_EQ(lon, -20.25);
}

}  // namespace
}  // namespace orbiscape::cli
