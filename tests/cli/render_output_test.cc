// orbiscape-render [VIEW] --output FILE end to end: the built program on small synthetic map
// strips that the tests write (--map-size), reading the pictures it writes back.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../atlas/atlas_fixture.h"
#include "astronomy/moon.h"
#include "astronomy/sun.h"
#include "astronomy/time.h"
#include "output/image.h"
#include "prefs/plist.h"
#include "prefs/preferences.h"
#include "prefs/settings.h"

extern char** environ;

namespace orbiscape {
namespace {

namespace fs = std::filesystem;

// The synthetic maps: 360 x 180 in six strips of 360 x 30. The day image has one flat colour
// per strip (so the strip under a pixel shows where the picture is centred); the moonlit
// night image is a dark blue and the city lights are black.
constexpr int kMapWidth = 360, kMapHeight = 180, kStripHeight = kMapHeight / 6;
constexpr const char* kMapSize = "360x180";
constexpr int kDayColours[6][3] = {{200, 60, 60}, {60, 200, 60}, {60, 60, 200},
                                   {200, 200, 60}, {60, 200, 200}, {200, 60, 200}};
constexpr int kNightColour[3] = {10, 10, 40};
constexpr const char* kMoment = "2024-03-20T12:00:00Z";

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of `text` without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteFlatJpeg(const fs::path& path, int width, int height, const int rgb[3]) {
  Image image;
  image.width = width;
  image.height = height;
  image.bits_per_pixel = 24;
  image.stride = static_cast<std::int32_t>(PaddedStride(width, 24));
  image.pixels.assign(static_cast<std::size_t>(image.stride) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[static_cast<std::size_t>(y) * image.stride + 3 * x];
      p[0] = static_cast<std::uint8_t>(rgb[2]), p[1] = static_cast<std::uint8_t>(rgb[1]), p[2] = static_cast<std::uint8_t>(rgb[0]);
    }
  ASSERT_EQ(SaveImage(image.View(), path.c_str(), kMimeJpeg), S_OK) << path;
}

class RenderOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orb-render-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "program/Maps");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "out");
    // Cache files and the data folder in the test's own folder.
    ::setenv("ORBISCAPEDATA", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    const int black[3] = {0, 0, 0};
    for (int k = 0; k < 6; ++k) {
      const std::string n = std::to_string(k + 1) + ".jpg";
      WriteFlatJpeg(Maps() / ("SOL-" + n), kMapWidth, kStripHeight, kDayColours[k]);
      WriteFlatJpeg(Maps() / ("LUN-" + n), kMapWidth, kStripHeight, kNightColour);
      WriteFlatJpeg(Maps() / ("DRK-" + n), kMapWidth, kStripHeight, black);
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
    ::unsetenv("ORBISCAPEDATA");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  fs::path Maps() const { return root_ / "program/Maps"; }
  fs::path Out(const std::string& name) const { return root_ / "out" / name; }

  // Runs orbiscape-render with the synthetic maps and the given arguments.
  Outcome Render(std::vector<std::string> args, bool with_maps = true) {
    if (with_maps) {
      args.insert(args.begin(), {"--maps", (root_ / "program").string(), "--map-size", kMapSize});
    }
    const std::string out_path = (root_ / "stdout").string(), err_path = (root_ / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = ORB_RENDER_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome run;
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadText(out_path);
    run.err = ReadText(err_path);
    return run;
  }

  // The red, green, blue of the picture's pixel under (latitude, longitude) of an
  // equirectangular picture centred on the map origin.
  static std::array<int, 3> PixelAt(const Image& image, double latitude, double longitude) {
    int x = static_cast<int>(std::floor((longitude + 180) / 360 * image.width));
    int y = static_cast<int>(std::floor((90 - latitude) / 180 * image.height));
    x = std::clamp(x, 0, image.width - 1);
    y = std::clamp(y, 0, image.height - 1);
    return Pixel(image, x, y);
  }
  static std::array<int, 3> Pixel(const Image& image, int x, int y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 4);
    ExpandRow(image.View(), y, row.data());
    return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
  }

  fs::path root_;
};

bool Near(const std::array<int, 3>& got, const int want[3], int tolerance) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > tolerance) return false;
  return true;
}

std::string Show(const std::array<int, 3>& p) {
  return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
}

// The Sun's sub-point at the moment, from the astronomy library (its values are checked
// against the published ones in the astronomy tests).
BodyPosition SunAtMoment() {
  TimeValue t = 0;
  TimeFromDate({2024, 3, 20, 12, 0, 0, 0}, &t);
  return ComputeSunPosition(JulianDayFromTime(t));
}

TEST_F(RenderOutput, EveryFormatHoldsTheSunlitAndTheDarkSide) {
  const BodyPosition sun = SunAtMoment();
  const double anti_lat = -sun.sub_latitude, anti_lon = sun.sub_longitude > 0 ? sun.sub_longitude - 180 : sun.sub_longitude + 180;
  // The sub-solar point lies in the day image's fourth strip (latitude 0 to -30): just
  // south of the equator is sampled, well inside that strip.
  for (const char* name : {"earth.png", "earth.jpg", "earth.jpeg", "EARTH.BMP"}) {
    SCOPED_TRACE(name);
    const Outcome run = Render({"--time", kMoment, "--size", "360x180", "--output", Out(name).string()});
    ASSERT_EQ(run.status, 0) << run.err;
    Image image;
    ASSERT_EQ(LoadImage(Out(name).c_str(), &image), S_OK);
    EXPECT_EQ(image.width, 360);
    EXPECT_EQ(image.height, 180);
    const auto lit = PixelAt(image, sun.sub_latitude - 5, sun.sub_longitude);
    EXPECT_TRUE(Near(lit, kDayColours[3], 12)) << "sub-solar " << Show(lit);
    const auto dark = PixelAt(image, anti_lat + 5, anti_lon);
    EXPECT_LE(std::max({dark[0], dark[1], dark[2]}), kNightColour[2] + 12) << "antipode " << Show(dark);
    // 90 degrees east of the sub-solar point lies in the twilight: neither day nor night.
    const auto dusk = PixelAt(image, -5, sun.sub_longitude + 90);
    EXPECT_LT(dusk[0], kDayColours[3][0] - 20) << Show(dusk);
    EXPECT_GT(dusk[0], kNightColour[0] + 20) << Show(dusk);
  }
  // Nothing but the pictures was left in the output folder.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "out")) ++files;
  EXPECT_EQ(files, 4);
}

TEST_F(RenderOutput, FailuresLeaveNoFileAndSayWhyOnOneLine) {
  // Broken map folders made beside the good one.
  fs::create_directories(root_ / "no-strip/Maps");
  fs::create_directories(root_ / "corrupt/Maps");
  fs::create_directories(root_ / "empty");
  for (const auto& entry : fs::directory_iterator(Maps())) {
    fs::copy_file(entry.path(), root_ / "no-strip/Maps" / entry.path().filename());
    fs::copy_file(entry.path(), root_ / "corrupt/Maps" / entry.path().filename());
  }
  fs::remove(root_ / "no-strip/Maps/SOL-3.jpg");
  std::ofstream(root_ / "corrupt/Maps/LUN-2.jpg", std::ios::binary | std::ios::trunc) << "\xFF\xD8\xFF\xE0 not a picture";
  fs::create_directories(Out("folder.png"));
  const std::string out = Out("picture.png").string();
  const std::string size = "360x180";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // a part of the message
  };
  const std::vector<Case> cases = {
      {{"--maps", (root_ / "empty").string(), "--map-size", size, "--output", out}, 1, "no Maps folder"},
      {{"--maps", (root_ / "no-strip").string(), "--map-size", size, "--output", out}, 1, "missing map strip"},
      {{"--maps", (root_ / "corrupt").string(), "--map-size", size, "--output", out}, 1, "Lunar Map"},
      {{"--maps", (root_ / "program").string(), "--map-size", size, "--output", (root_ / "none/x.png").string()}, 1, "cannot write"},
      {{"--maps", (root_ / "program").string(), "--map-size", size, "--output", Out("folder.png").string()}, 1, "folder"},
      {{"--maps", (root_ / "program").string(), "--map-size", size, "--clouds", (root_ / "nothing.jpg").string(), "--output", out}, 1, "cloud image"},
      {{"--maps", (root_ / "program").string(), "--map-size", size, "--background", (root_ / "nothing.png").string(), "--output", out}, 1, "background"},
      {{"--prefs", (root_ / "out/folder.png").string(), "--output", out}, 1, "cannot read the preference file"},
      {{"--display", "2", "--output", out}, 1, "no preference file"},  // this user has none
      {{"--output", out, "--no-such-option"}, 2, "unknown option --no-such-option"},
      {{"--output", Out("picture.gif").string()}, 2, ".png, .jpg"},
      {{"--output", out, "--projection", "6"}, 2, "--projection"},
      {{"--output", out, "--placement", "windows"}, 2, "--placement"},
      {{"--output", out, "--background-color", "336699"}, 2, "#RRGGBB"},
      {{"--output", out, "--cloud-intensity", "101"}, 2, "--cloud-intensity"},
      {{"--output", out, "--display", "0"}, 2, "--display"},
      {{"--output", out, "--map-size", "360x100"}, 2, "--map-size"},
      {{"--output"}, 2, "needs a value"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome run = Render(c.args, false);
    EXPECT_EQ(run.status, c.status);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    // The cache building may have shown its progress first; the reason is the one last line.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("Preparing Map Cache: ", 0), 0u) << lines[i];
    EXPECT_EQ(lines.back().rfind("orbiscape-render: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(c.says), std::string::npos) << lines.back();
    EXPECT_FALSE(fs::exists(out));
  }
  // A cache folder that cannot be written.
  ::setenv("ORBISCAPEDATA", (root_ / "no-such-folder").c_str(), 1);
  const Outcome cache = Render({"--output", out});
  ::setenv("ORBISCAPEDATA", (root_ / "data").c_str(), 1);
  EXPECT_EQ(cache.status, 1);
  ASSERT_FALSE(Lines(cache.err).empty());
  EXPECT_NE(Lines(cache.err).back().find("cannot write the map cache"), std::string::npos) << cache.err;
  EXPECT_FALSE(fs::exists(out));
  // Only the folder that stood in the way is in the output folder: no temporary files.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "out")) ++entries;
  EXPECT_EQ(entries, 1);
}

// Monitor 2 of a preference file draws a globe in daylight only; options on the command line
// override single settings and keep the others.
TEST_F(RenderOutput, PreferenceFileViewWithOverrides) {
  LibraryStart(PreferencesSubfolder());
  // The general settings: two favourite cities, cloud images turned off.
  CityRecord favourites[2] = {LondonCityRecord(), CityRecord{}};
  std::snprintf(favourites[1].city, sizeof favourites[1].city, "Twenty North");
  favourites[1].latitude = 0x00140000;   // 20 00' 00" N
  favourites[1].longitude = 0x801E0000;  // 30 00' 00" W
  const std::vector<std::uint8_t> list = EncodeCityList(favourites);
  CFHolder<__CFDictionary> general(DictionaryCreateMutable(nullptr));
  ASSERT_EQ(SetDataValue(general.get(), "FavoritesList", list.data(), list.size()), 0);
  ASSERT_EQ(SetBooleanValue(general.get(), "EnableCloudImage", false), 0);
  PreferencesSetAppValue(StringConstant(kGeneralPrefsKey), general.get(), StringConstant(kPrefsDomain));
  // Monitor 2: a globe in daylight on the second favourite, with clouds.
  DisplaySettings second = DefaultDisplaySettings(2);
  second.MapProjection = kProjectionGlobe;
  second.MapShading = kShadingDaylightOnly;
  second.MapCenter = FavoriteCenter(1);
  second.MapShowClouds = true;
  ASSERT_EQ(WriteDisplaySettings(second, 2), S_OK);
  ASSERT_TRUE(PreferencesAppSynchronize(StringConstant(kPrefsDomain)));
  const std::string prefs = PreferencesFilePath(kPrefsDomain);
  general.reset();
  LibraryStop();
  ASSERT_TRUE(fs::exists(prefs)) << prefs;

  // The favourite is the centre; the clouds stay off without a word.
  const Outcome located = Render({"--prefs", prefs, "--display", "2", "--size", "200x100", "--locate", "100,50"}, false);
  ASSERT_EQ(located.status, 0) << located.err;
  EXPECT_EQ(located.err, "");
  double lat = NAN, lon = NAN;
  std::istringstream(located.out) >> lat >> lon;
  EXPECT_NEAR(lat, 20, 0.01);
  EXPECT_NEAR(lon, -30, 0.01);

  const BodyPosition sun = SunAtMoment();
  const double anti_lon = sun.sub_longitude > 0 ? sun.sub_longitude - 180 : sun.sub_longitude + 180;
  struct Case {
    std::vector<std::string> args;
    bool globe;      // the corner shows the background
    bool daylight;   // the antipode is lit (of an equirectangular picture)
  };
  const std::vector<Case> cases = {
      {{"--prefs", prefs}, false, false},                     // monitor 1: the defaults
      {{"--prefs", prefs, "--display", "2"}, true, true},
      {{"--display", "2"}, true, true},                       // this user's preference file
      {{"--prefs", prefs, "--display", "2", "--projection", "equirectangular", "--center", "origin"}, false, true},
      {{"--prefs", prefs, "--display", "2", "--shading", "real"}, true, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--time", kMoment, "--size", "360x180", "--output", Out("view.png").string()});
    const Outcome run = Render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("cloud"), std::string::npos) << run.err;
    Image image;
    ASSERT_EQ(LoadImage(Out("view.png").c_str(), &image), S_OK);
    const auto corner = Pixel(image, 0, 0);
    EXPECT_EQ(corner == (std::array<int, 3>{0, 0, 0}), c.globe) << Show(corner);
    if (!c.globe) {
      const auto antipode = PixelAt(image, -5, anti_lon);
      EXPECT_EQ(Near(antipode, kDayColours[3], 12), c.daylight) << Show(antipode);
    }
  }
}

// city:NAME centres the picture on the first atlas match: the middle of a globe centred on
// Sydney (33.9 S) shows the day image's fifth strip (30 S to 60 S), and --locate finds the
// city's position there.
TEST_F(RenderOutput, CentredOnACityOfTheAtlas) {
  const fs::path atlas = root_ / "Atlas.db";
  testing::WriteFixtureAtlas(atlas);
  const std::vector<std::string> view = {"--atlas", atlas.string(), "--center", "city:sydney", "--projection", "globe",
                                         "--shading", "daylight", "--size", "200x100"};
  std::vector<std::string> args = view;
  args.insert(args.end(), {"--output", Out("sydney.png").string()});
  const Outcome run = Render(args);
  ASSERT_EQ(run.status, 0) << run.err;
  Image image;
  ASSERT_EQ(LoadImage(Out("sydney.png").c_str(), &image), S_OK);
  const auto middle = Pixel(image, 100, 50);
  EXPECT_TRUE(Near(middle, kDayColours[4], 12)) << Show(middle);

  args = view;
  args.insert(args.end(), {"--locate", "100,50"});
  const Outcome located = Render(args, false);
  ASSERT_EQ(located.status, 0) << located.err;
  double lat = NAN, lon = NAN;
  std::istringstream(located.out) >> lat >> lon;
  // Sydney's row of the fixture: 33 52' 07" S, 151 12' 26" E.
  EXPECT_NEAR(lat, -(33 + 52 / 60.0 + 7 / 3600.0), 0.01);
  EXPECT_NEAR(lon, 151 + 12 / 60.0 + 26 / 3600.0, 0.01);

  const Outcome unknown = Render({"--atlas", atlas.string(), "--center", "city:Atlantis", "--output", Out("x.png").string()});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(Lines(unknown.err).size(), 1u) << unknown.err;
  EXPECT_NE(unknown.err.find("Atlantis"), std::string::npos);
  EXPECT_FALSE(fs::exists(Out("x.png")));
}

TEST_F(RenderOutput, CloudsBackgroundAndRepeat) {
  // A cloud image dense everywhere turns the day side white; intensity 0 leaves it as it was.
  const int white[3] = {255, 255, 255};
  WriteFlatJpeg(root_ / "clouds.jpg", 64, 32, white);
  const int orange[3] = {250, 140, 0};
  WriteFlatJpeg(root_ / "background.jpg", 40, 20, orange);
  struct Case {
    std::vector<std::string> args;
    int day[3];     // the sub-solar point
    int corner[3];  // the globe's corner: the background
  };
  const std::vector<Case> cases = {
      {{"--clouds", (root_ / "clouds.jpg").string()}, {251, 251, 251}, {0, 0, 0}},
      {{"--clouds", (root_ / "clouds.jpg").string(), "--cloud-intensity", "0"}, {200, 200, 60}, {0, 0, 0}},
      {{"--background-color", "#336699"}, {200, 200, 60}, {0x33, 0x66, 0x99}},
      {{"--background", (root_ / "background.jpg").string(), "--placement", "stretch"}, {200, 200, 60}, {250, 140, 0}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--time", kMoment, "--size", "200x100", "--projection", "globe", "--center", "subsolar",
                             "--output", Out("c.png").string(), "--repeat", "3"});
    const Outcome run = Render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The timing line closes stderr: median, minimum and maximum in that order of size.
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    double median = -1, low = -1, high = -1;
    char end = 0;
    EXPECT_EQ(std::sscanf(lines.back().c_str(), "render_ms median=%lf min=%lf max=%lf%c", &median, &low, &high, &end), 3)
        << lines.back();
    EXPECT_TRUE(0 < low && low <= median && median <= high) << lines.back();
    Image image;
    ASSERT_EQ(LoadImage(Out("c.png").c_str(), &image), S_OK);
    // The middle of the globe is the sub-solar point, just north of the fourth strip.
    const auto middle = Pixel(image, 100, 52);
    EXPECT_TRUE(Near(middle, c.day, 12)) << Show(middle);
    const auto corner = Pixel(image, 0, 0);
    EXPECT_TRUE(Near(corner, c.corner, 12)) << Show(corner);
  }
}

// Every image kind in every shading takes the night rasters the program hands: one probe on
// the night side, where the Moon stands overhead, under a cloud layer of half opacity. At
// the moment the Moon is about 121 degrees from the Sun, so the Sun is some 30 degrees below
// the horizon there (no daylight), and the Moon's lit fraction k is near 0.76.
TEST_F(RenderOutput, NightSideOfEveryImageInEveryShading) {
  const int day[4][3] = {{60, 160, 60}, {30, 160, 90}, {200, 120, 200}, {140, 110, 70}};
  const char* day_prefixes[4] = {"SOL-", "NAT-03-", "POL-", "REL-"};
  const int lunar[3] = {20, 30, 150}, political_night[3] = {150, 20, 40}, lights[3] = {210, 190, 60};
  const int white[3] = {255, 255, 255};
  for (int k = 0; k < 6; ++k) {
    const std::string n = std::to_string(k + 1) + ".jpg";
    for (int i = 0; i < 4; ++i) WriteFlatJpeg(Maps() / (day_prefixes[i] + n), kMapWidth, kStripHeight, day[i]);
    WriteFlatJpeg(Maps() / ("LUN-" + n), kMapWidth, kStripHeight, lunar);
    WriteFlatJpeg(Maps() / ("PNT-" + n), kMapWidth, kStripHeight, political_night);
    WriteFlatJpeg(Maps() / ("DRK-" + n), kMapWidth, kStripHeight, lights);
  }
  WriteFlatJpeg(root_ / "clouds.jpg", 64, 32, white);

  TimeValue t = 0;
  TimeFromDate({2024, 3, 20, 12, 0, 0, 0}, &t);
  const double jd = JulianDayFromTime(t);
  const BodyPosition sun = ComputeSunPosition(jd), moon = ComputeMoonPosition(jd);
  const double lit = ComputeMoonIlluminatedFraction(jd);
  const double rad = kPi / 180;
  const double sun_height =
      90 - std::acos(std::sin(sun.sub_latitude * rad) * std::sin(moon.sub_latitude * rad) +
                     std::cos(sun.sub_latitude * rad) * std::cos(moon.sub_latitude * rad) *
                         std::cos((sun.sub_longitude - moon.sub_longitude) * rad)) / rad;
  ASSERT_LT(sun_height, -12) << "the probe must lie in full night";
  ASSERT_GT(lit, 0.6);
  ASSERT_LT(lit, 0.9);
  const double probe_longitude = std::fmod(moon.sub_longitude + 540.0, 360.0) - 180.0;

  const char* images[4] = {"satellite", "seasonal", "political", "relief"};
  struct Shading {
    const char* name;
    double m;        // the moonlight factor at the probe (the Moon overhead)
    bool moonlit;    // a moonlit shading: the seasonal image shows its city lights in it
  };
  const Shading shadings[] = {{"real", lit, true}, {"full", 1.0, true}, {"variable", lit, true},
                              {"none", 0.0, false}, {"daylight", 0.0, false}};
  constexpr double a = 0.5;  // white clouds at 50 % intensity
  for (int i = 0; i < 4; ++i)
    for (const Shading& sh : shadings) {
      SCOPED_TRACE(std::string(images[i]) + " " + sh.name);
      int want[3];
      const bool seasonal = i == 1;
      for (int c = 0; c < 3; ++c) {
        if (std::string(sh.name) == "daylight") {
          want[c] = static_cast<int>(day[i][c] * (1 - a) + 251 * a);
          continue;
        }
        // The night light: the moonlit image N by m, the city lights C by 1 - m (the
        // seasonal image's N is the city lights); then the clouds, tinted by m.
        const int n = seasonal && sh.moonlit ? lights[c] : i == 2 ? political_night[c] : lunar[c];
        const int ground = static_cast<int>(n * sh.m + lights[c] * (1 - sh.m));
        const int tint[3] = {87, 119, 177};
        const int cloud = static_cast<int>(tint[c] * sh.m + 17 * (1 - sh.m));
        want[c] = static_cast<int>(cloud * a + ground * (1 - a));
      }
      const Outcome run = Render({"--time", kMoment, "--size", "360x180", "--image", images[i], "--shading", sh.name,
                                  "--clouds", (root_ / "clouds.jpg").string(), "--cloud-intensity", "50", "--output",
                                  Out("night.png").string()});
      ASSERT_EQ(run.status, 0) << run.err;
      Image image;
      ASSERT_EQ(LoadImage(Out("night.png").c_str(), &image), S_OK);
      const auto probe = PixelAt(image, moon.sub_latitude, probe_longitude);
      EXPECT_TRUE(Near(probe, want, 4)) << Show(probe) << ", expected " << want[0] << "," << want[1] << "," << want[2];
    }
}

// Each run of --repeat starts from the background: the globe's rim, which blends the map
// into what the picture holds, comes out as in a single run, byte for byte.
TEST_F(RenderOutput, RepeatedRunsEachStartFromTheBackground) {
  const std::vector<std::string> view = {"--time", kMoment, "--size", "120x80", "--projection", "globe",
                                         "--shading", "daylight", "--background-color", "#FF8000"};
  std::vector<std::string> once = view, thrice = view;
  once.insert(once.end(), {"--output", Out("once.png").string()});
  thrice.insert(thrice.end(), {"--repeat", "3", "--output", Out("thrice.png").string()});
  ASSERT_EQ(Render(once).status, 0);
  ASSERT_EQ(Render(thrice).status, 0);
  Image first, third;
  ASSERT_EQ(LoadImage(Out("once.png").c_str(), &first), S_OK);
  ASSERT_EQ(LoadImage(Out("thrice.png").c_str(), &third), S_OK);
  int differing = 0, rim = 0;
  for (int y = 0; y < first.height; ++y)
    for (int x = 0; x < first.width; ++x) {
      const auto p = Pixel(first, x, y);
      differing += p != Pixel(third, x, y);
      // The rim's pixels mix the map's colours with the background's.
      const double dist = std::hypot(x - 60.0, y - 40.0);
      rim += dist > 37.5 && dist < 39.5 && p != (std::array<int, 3>{255, 128, 0});
    }
  EXPECT_GT(rim, 0);
  EXPECT_EQ(differing, 0);
}

// The seasonal image is the one of the picture's month (March here), whatever the month of
// the machine's clock; no other month's strips exist.
TEST_F(RenderOutput, SeasonalImageOfThePicturesMonth) {
  const int march[3] = {30, 160, 90};
  for (int k = 0; k < 6; ++k)
    WriteFlatJpeg(Maps() / ("NAT-03-" + std::to_string(k + 1) + ".jpg"), kMapWidth, kStripHeight, march);
  const Outcome run = Render({"--time", kMoment, "--image", "seasonal", "--shading", "daylight", "--size", "360x180",
                              "--output", Out("march.png").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  Image image;
  ASSERT_EQ(LoadImage(Out("march.png").c_str(), &image), S_OK);
  EXPECT_TRUE(Near(Pixel(image, 10, 10), march, 12)) << Show(Pixel(image, 10, 10));
  EXPECT_TRUE(Near(Pixel(image, 350, 170), march, 12)) << Show(Pixel(image, 350, 170));
  // In July the strips are missing, and named.
  const Outcome july = Render({"--time", "2024-07-01T00:00:00Z", "--image", "seasonal", "--output", Out("july.png").string()});
  EXPECT_EQ(july.status, 1);
  EXPECT_NE(july.err.find("NAT-07-1.jpg"), std::string::npos) << july.err;
}

}  // namespace
}  // namespace orbiscape

namespace orbiscape {
namespace {

// Writes a preference file in which monitor 1 draws the equirectangular map and monitor 2 a
// globe, both in daylight only over black; answers its path.
std::string WriteTwoMonitorPreferences() {
  LibraryStart(PreferencesSubfolder());
  for (int n : {1, 2}) {
    DisplaySettings s = DefaultDisplaySettings(n);
    s.MapProjection = n == 1 ? kProjectionEquirectangular : kProjectionGlobe;
    s.MapShading = kShadingDaylightOnly;
    s.MapOverlay = false;
    EXPECT_EQ(WriteDisplaySettings(s, n), S_OK);
  }
  EXPECT_TRUE(PreferencesAppSynchronize(StringConstant(kPrefsDomain)));
  LibraryStop();
  return PreferencesFilePath(kPrefsDomain);
}

bool IsBlack(const std::array<int, 3>& p) { return std::max({p[0], p[1], p[2]}) <= 12; }

// Every monitor drawn with its own settings into its own part of the desktop picture.
TEST_F(RenderOutput, DesktopPictureOfEveryMonitor) {
  const std::string prefs = WriteTwoMonitorPreferences();
  ASSERT_TRUE(fs::exists(prefs)) << prefs;
  for (const char* name : {"desktop.png", "desktop.jpg"}) {
    SCOPED_TRACE(name);
    const Outcome run = Render({"--desktop", "--prefs", prefs, "--monitors", "120x60+0+0,80x60+120+0", "--time",
                                kMoment, "--output", Out(name).string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"1 \\\\.\\DISPLAY1 120x60+0+0", "2 \\\\.\\DISPLAY2 80x60+120+0"}));
    Image image;
    ASSERT_EQ(LoadImage(Out(name).c_str(), &image), S_OK);
    EXPECT_EQ(image.width, 200);
    EXPECT_EQ(image.height, 60);
    // The map fills monitor 1 to its corners; monitor 2's globe leaves its corners black.
    EXPECT_FALSE(IsBlack(Pixel(image, 2, 2))) << Show(Pixel(image, 2, 2));
    EXPECT_FALSE(IsBlack(Pixel(image, 117, 57))) << Show(Pixel(image, 117, 57));
    EXPECT_TRUE(IsBlack(Pixel(image, 122, 2))) << Show(Pixel(image, 122, 2));
    EXPECT_TRUE(IsBlack(Pixel(image, 197, 57))) << Show(Pixel(image, 197, 57));
    EXPECT_FALSE(IsBlack(Pixel(image, 160, 30))) << Show(Pixel(image, 160, 30));
  }
  // Nothing but the pictures is left beside them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_ / "out")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"desktop.jpg", "desktop.png"}));
}

TEST_F(RenderOutput, DesktopFailuresSayWhyOnOneLine) {
  const std::string out = Out("d.jpg").string();
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--desktop", "--output", out}, 1, "no display"},
      {{"--desktop", "--monitors", "10x10", "--output", out}, 2, "--monitors"},
      {{"--desktop", "--monitors", "10x10+0+0,", "--output", out}, 2, "--monitors"},
      {{"--desktop", "--monitors", "10x10+0+0"}, 2, "--output"},
      {{"--desktop", "--monitors", "10x10+0+0", "--output", Out("d.gif").string()}, 2, ".png, .jpg"},
      {{"--desktop", "--monitors", "10x10+0+0", "--prefs", (root_ / "none").string(), "--output", out}, 1,
       "cannot read the preference file"},
      {{"--desktop", "--monitors", "10x10+0+0", "--size", "10x10", "--output", out}, 2, "--size"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome run = Render(c.args);
    EXPECT_EQ(run.status, c.status);
    ASSERT_FALSE(Lines(run.err).empty());
    EXPECT_NE(Lines(run.err).back().find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
  ::setenv("DISPLAY", ":4093", 1);  // a display that is not there
  const Outcome gone = Render({"--desktop", "--output", out});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("cannot read the monitors"), std::string::npos) << gone.err;
  if (display.empty()) ::unsetenv("DISPLAY"); else ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

// Run by CTest under Xorg with the dummy driver (outputs 640x480 and 320x240, a third one
// off): the monitors come from the X server.
TEST_F(RenderOutput, DesktopOfTheXServer) {
  if (getenv("ORB_TEST_X_DUMMY") == nullptr) GTEST_SKIP() << "run by CTest under tests/desktop/start-x-dummy.sh";
  ::unsetenv("WAYLAND_DISPLAY");
  const Outcome run = Render({"--desktop", "--time", kMoment, "--output", Out("x.jpg").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"1 \\\\.\\DISPLAY1 640x480+0+0", "2 \\\\.\\DISPLAY2 320x240+640+0"}));
  Image image;
  ASSERT_EQ(LoadImage(Out("x.jpg").c_str(), &image), S_OK);
  EXPECT_EQ(image.width, 960);
  EXPECT_EQ(image.height, 480);
}

}  // namespace
}  // namespace orbiscape

namespace orbiscape {
namespace {

// The standard output of a shell command, without its last line end.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Run by CTest with a desktop to install on (ORB_TEST_INSTALL names it): GNOME's settings on a
// keyfile store, or the root window of an X server. What is on the desktop is read back here,
// with the desktop's own tools.
TEST_F(RenderOutput, DesktopInstallAndRestore) {
  const char* desktop = getenv("ORB_TEST_INSTALL");
  if (desktop == nullptr) GTEST_SKIP() << "run by CTest under a desktop's start script";
  ::setenv("ORBISCAPE_DESKTOP", desktop, 1);
  const bool gnome = std::string(desktop) == "gnome";
  // What is on the desktop: GNOME's picture and placement, or the X root's pixmap.
  auto shown = [&] {
    return gnome ? Capture("gsettings get org.gnome.desktop.background picture-uri; "
                           "gsettings get org.gnome.desktop.background picture-options")
                 : Capture("xprop -root _XROOTPMAP_ID");
  };
  // The user's own wallpaper.
  if (gnome) {
    ASSERT_EQ(std::system("gsettings set org.gnome.desktop.background picture-uri 'file:///usr/share/mine.jpg' && "
                          "gsettings set org.gnome.desktop.background picture-options zoom"),
              0);
  } else {
    ASSERT_EQ(std::system("hsetroot -solid '#336699' >/dev/null"), 0);
  }
  const std::string users = shown();
  const fs::path data = root_ / "data";
  std::ofstream(data / "holiday.jpg") << "not ours";

  std::vector<std::string> installed;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const Outcome out = Render({"--desktop", "--install", "--monitors", "120x60+0+0,80x60+120+0", "--time", kMoment});
    ASSERT_EQ(out.status, 0) << out.err;
    const std::vector<std::string> lines = Lines(out.out);
    ASSERT_EQ(lines.size(), 3u) << out.out;
    const std::string prefix = "installed ";
    ASSERT_EQ(lines[2].rfind(prefix, 0), 0u) << lines[2];
    const std::string path = lines[2].substr(prefix.size(), lines[2].rfind(" with ") - prefix.size());
    EXPECT_EQ(lines[2].substr(lines[2].rfind(" with ") + 6), desktop);
    EXPECT_EQ(fs::path(path).parent_path(), data);
    EXPECT_TRUE(std::find(installed.begin(), installed.end(), path) == installed.end()) << "a new file each time";
    installed.push_back(path);
    if (gnome) EXPECT_EQ(shown(), "'file://" + path + "'\n'spanned'");
    else EXPECT_NE(shown(), users);
  }
  // The pictures of the last two runs stay (a desktop may still read the one before); ours
  // from before go; other files stay.
  EXPECT_FALSE(fs::exists(installed[0]));
  EXPECT_TRUE(fs::exists(installed[1]));
  EXPECT_TRUE(fs::exists(installed[2]));
  EXPECT_TRUE(fs::exists(data / "holiday.jpg"));

  const Outcome restored = Render({"--restore"}, false);
  ASSERT_EQ(restored.status, 0) << restored.err;
  if (gnome) {
    EXPECT_EQ(shown(), users);
  } else {
    // The solid colour is back on the screen.
    EXPECT_EQ(Capture("xwd -root -silent | /usr/bin/convert xwd:- -format '%[pixel:p{5,5}]' info:"), "srgb(51,102,153)");
  }
  ::unsetenv("ORBISCAPE_DESKTOP");
}

}  // namespace
}  // namespace orbiscape
