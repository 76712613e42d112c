// The sway back end against a headless sway with two outputs, the second at scale 2,
// started around this program by CTest (start-sway.sh --modes 1280x720,1024x768): what grim
// captures of each output, the user's background put back, the last picture kept.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "output/image.h"
#include "output/wallpaper.h"
#include "wallpaper_test_support.h"

namespace orbiscape {
namespace {

using testing_support::NearColour;
using testing_support::TempFolder;
using testing_support::WritePicture;
using testing_support::kMonitorColours;


// A folder swaybg (another user) can read.
struct SharedFolder : TempFolder {
  SharedFolder() { ::chmod(path().c_str(), 0755); }
};

struct Shot {
  Image image;
  std::uint32_t At(int x, int y) const {
    const std::uint8_t* p = &image.pixels[static_cast<std::size_t>(y) * image.stride + x * image.bits_per_pixel / 8];
    return p[0] | p[1] << 8 | p[2] << 16;
  }
};

// What grim captures of one output, at its physical size, once the pixel at (x, y) is near
// `colour` (swaybg draws a moment after it starts) or two seconds have passed.
Shot Capture(const std::string& output, const std::string& folder, int x = 10, int y = 10,
             std::uint32_t colour = 0xFFFFFFFF) {
  Shot shot;
  const std::string file = folder + "/shot-" + output + ".png";
  for (int tries = 0; tries < 40; ++tries) {
    EXPECT_EQ(std::system(("grim -o " + output + " '" + file + "'").c_str()), 0);
    EXPECT_EQ(LoadImage(file.c_str(), &shot.image), S_OK);
    if (colour == 0xFFFFFFFF || (shot.image.width > x && shot.image.height > y && NearColour(shot.At(x, y), colour)))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return shot;
}

// Waits until sway's swaybg names `text` (a background set by swaymsg takes a moment).
void WaitForSwaybg(const std::string& text) {
  for (int tries = 0; tries < 100; ++tries) {
    if (testing_support::Run("pgrep -a -x swaybg").find(text) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "swaybg does not show " << text;
}

class SwayWallpaper : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("SWAYSOCK"), nullptr) << "run under tests/desktop/start-sway.sh";
    ::unsetenv("DISPLAY");
    ASSERT_EQ(std::system("swaymsg output HEADLESS-2 scale 2 >/dev/null"), 0);
  }
  std::vector<DisplayTarget> Outputs() {
    std::vector<DisplayTarget> targets;
    EXPECT_EQ(ReadWaylandDisplays(nullptr, &targets), S_OK);
    return targets;
  }
  // A picture of the whole desktop with a colour per output.
  std::string DesktopPicture(const std::string& path) { return testing_support::WriteDesktopPicture(path, Outputs()); }
  // Each output shows its own colour over the whole of it, at its physical size.
  void ExpectEachOutputItsPart(const std::string& folder) {
    const std::vector<DisplayTarget> outputs = Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const Shot shot = Capture(outputs[i].connector, folder, 3, 3, kMonitorColours[i]);
      EXPECT_EQ(shot.image.width, outputs[i].rect.width) << outputs[i].connector;
      EXPECT_EQ(shot.image.height, outputs[i].rect.height) << outputs[i].connector;
      if (shot.image.width < 8 || shot.image.height < 8) continue;
      const int w = shot.image.width, h = shot.image.height;
      for (auto [x, y] : {std::pair{w / 2, h / 2}, {3, 3}, {w - 4, h - 4}})
        EXPECT_TRUE(NearColour(shot.At(x, y), kMonitorColours[i])) << outputs[i].connector << " at " << x << "," << y << ": "
                                                            << std::hex << shot.At(x, y);
    }
  }
};

// A sway that showed no background at all (sway's own colour) shows it again after a restore.
// First in the suite: the sway of this run has never had a background yet.
TEST_F(SwayWallpaper, RestoresNoBackground) {
  SharedFolder data;
  const std::uint32_t before = Capture("HEADLESS-1", data.path()).At(50, 50);
  const std::string folder = data.path() + "/";
  WallpaperInstaller installer(DesktopKind::kSway, nullptr);
  ASSERT_EQ(installer.RecordUserWallpaper(folder), S_OK);
  ASSERT_EQ(installer.InstallWallpaper(DesktopPicture(data.File("OrbiscapeWallpaper00000001.JPG")), kPlacementSpan, true),
            S_OK);
  EXPECT_TRUE(NearColour(Capture("HEADLESS-1", data.path(), 50, 50, kMonitorColours[0]).At(50, 50), kMonitorColours[0]));
  ASSERT_EQ(installer.RestoreUserWallpaper(folder), S_OK);
  EXPECT_EQ(Capture("HEADLESS-1", data.path(), 50, 50, before).At(50, 50), before);
}

TEST_F(SwayWallpaper, EachOutputShowsItsOwnPartAtPhysicalSize) {
  SharedFolder data;
  testing_support::CapturedLog log("wallpaper.sway");
  WallpaperInstaller installer(DesktopKind::kSway, log.get());
  ASSERT_TRUE(installer.IsActiveDesktopEnabled());
  const std::string path = DesktopPicture(data.File("OrbiscapeWallpaper00C0FFEE.JPG"));
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementSpan, true), S_OK) << log.text();
  EXPECT_EQ(installer.LastBackend(), "sway");
  // The parts lie beside the picture, named by the monitors' numbers.
  EXPECT_TRUE(std::filesystem::exists(data.File("OrbiscapeWallpaper00C0FFEE-1.JPG")));
  EXPECT_TRUE(std::filesystem::exists(data.File("OrbiscapeWallpaper00C0FFEE-2.JPG")));
  ExpectEachOutputItsPart(data.path());
  testing_support::ExpectReadBack(installer, path, kPlacementSpan);
}

// A path sway would otherwise split or expand reaches swaybg as it is.
TEST_F(SwayWallpaper, TakesAnyPath) {
  SharedFolder data;
  const std::string folder = data.File("it's a \"$HOME\" \\ `folder` ü");
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  testing_support::CapturedLog log("wallpaper.sway.path");
  WallpaperInstaller installer(DesktopKind::kSway, log.get());
  const std::string path = WritePicture(folder + "/green & blue.jpg", 64, 64, [](int, int) { return 0x20C040u; });
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementStretch, true), S_OK) << log.text();
  std::string back;
  EXPECT_EQ(installer.GetCurrentWallpaper(&back, nullptr, true), S_OK);
  EXPECT_EQ(back, path);
  EXPECT_TRUE(NearColour(Capture("HEADLESS-1", data.path(), 10, 10, 0x20C040).At(10, 10), 0x20C040));
}

// The user's background recorded at start and put back at quit, and after a run that ended
// without putting it back.
TEST_F(SwayWallpaper, RestoresTheUsersBackground) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash" : "quit");
    SharedFolder data;
    const std::string user = WritePicture(data.File("mine.png"), 32, 32, [](int, int) { return 0xF0A000u; });
    ASSERT_EQ(std::system(("swaymsg output '*' bg '" + user + "' tile >/dev/null").c_str()), 0);
    WaitForSwaybg(user);
    const testing_support::Recorded recorded = testing_support::RestoreRoundTrip(
        [] { return std::make_unique<WallpaperInstaller>(DesktopKind::kSway, nullptr); }, data.path() + "/", crash,
        [&](const std::string& path) { return DesktopPicture(path); });
    EXPECT_EQ(recorded.path, user);
    EXPECT_EQ(recorded.placement, kPlacementTile);
    WallpaperInstaller reader(DesktopKind::kSway, nullptr);
    testing_support::ExpectReadBack(reader, user, kPlacementTile);
    EXPECT_TRUE(NearColour(Capture("HEADLESS-1", data.path(), 100, 100, 0xF0A000).At(100, 100), 0xF0A000));
  }
}

// The last picture kept is the whole desktop picture, cut again beside its copy.
TEST_F(SwayWallpaper, KeepsTheWholeLastPicture) {
  SharedFolder data, pictures;
  testing_support::ScopedEnv env("XDG_PICTURES_DIR", pictures.path().c_str());
  WallpaperInstaller installer(DesktopKind::kSway, nullptr);
  const std::string path = DesktopPicture(data.File("OrbiscapeWallpaper0000BEEF.JPG"));
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementSpan, true), S_OK);
  ASSERT_EQ(installer.KeepLastPicture(true), S_OK);
  EXPECT_EQ(testing_support::ReadBytes(pictures.File("Orbiscape Wallpaper.jpg")), testing_support::ReadBytes(path));
  EXPECT_TRUE(std::filesystem::exists(pictures.File("Orbiscape Wallpaper-2.jpg")));
  ExpectEachOutputItsPart(data.path());
}

}  // namespace
}  // namespace orbiscape
