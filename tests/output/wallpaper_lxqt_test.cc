// The LXQt back end against the real pcmanfm-qt desktop, headless on Xorg with the dummy driver
// and two outputs, started around this program by CTest (start-x-dummy.sh -- start-buses.sh --
// start-pcmanfm.sh): what the profile's settings.conf records, what the screen shows, the
// user's wallpaper put back exactly.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "output/wallpaper.h"
#include "wallpaper_screen_support.h"
#include "wallpaper_test_support.h"

namespace orbiscape {
namespace {

using testing_support::NearColour;
using testing_support::ShownOutputs;
using testing_support::ScreenPixel;
using testing_support::TempFolder;
using testing_support::WritePicture;
using testing_support::kMonitorColours;

// Whether the screen comes to show `colour` at (x, y) within five seconds.
bool ScreenShows(int x, int y, std::uint32_t colour) {
  for (int tries = 0; tries < 100; ++tries) {
    if (NearColour(ScreenPixel(x, y), colour)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Settings() { return testing_support::Run("cat \"$PCMANFM_SETTINGS\""); }

// The value of `key` in the [Desktop] group of settings.conf as the file spells it.
std::string DesktopValue(const std::string& key) {
  const std::string text = Settings();
  const std::size_t group = text.find("[Desktop]\n");
  if (group == std::string::npos) return "(no [Desktop])";
  const std::size_t end = text.find("\n[", group + 1);
  const std::size_t at = text.find("\n" + key + "=", group);
  if (at == std::string::npos || at > end) return "(no " + key + ")";
  const std::size_t from = at + key.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

// A folder name with a space, Latin-1, CJK and a character outside the BMP, and how QSettings
// writes it: every character from U+007F on as \x and its UTF-16 units.
constexpr const char* kFolder = "my pictures \xC3\xBC \xE4\xB8\xAD \xF0\x9F\x98\x80";
constexpr const char* kFolderInFile = "my pictures \\xfc \\x4e2d \\xd83d\\xde00";

constexpr std::uint32_t kBackground = 0x000000;  // pcmanfm-qt's BgColor by default

class LxqtWallpaper : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PCMANFM_SETTINGS"), nullptr) << "run under tests/desktop/start-pcmanfm.sh";
    folder_ = data_.File(kFolder);
    std::filesystem::create_directories(folder_);
  }
  TempFolder data_;
  std::string folder_;
};

// Two installs of the desktop picture: each a new file, named in settings.conf as QSettings
// writes it, stretched over both monitors so that each shows its own part.
TEST_F(LxqtWallpaper, InstallsTheDesktopPictureWhole) {
  const std::vector<DisplayTarget> shown = ShownOutputs();
  ASSERT_EQ(shown.size(), 2u);
  testing_support::CapturedLog log("wallpaper.lxqt");
  WallpaperInstaller installer(DesktopKind::kLxqt, log.get());
  for (const char* name : {"OrbiscapeWallpaper0000C0DE.JPG", "OrbiscapeWallpaper0000C0DF.JPG"}) {
    SCOPED_TRACE(name);
    const std::string path = testing_support::WriteDesktopPicture(folder_ + "/" + name, shown);
    ASSERT_EQ(installer.InstallWallpaper(path, kPlacementSpan, true), S_OK) << log.text();
    EXPECT_EQ(installer.LastBackend(), "lxqt") << log.text();
    EXPECT_EQ(DesktopValue("Wallpaper"), data_.path() + "/" + kFolderInFile + "/" + name);
    testing_support::ExpectReadBack(installer, path, kPlacementSpan);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const DisplayRect& r = shown[i].rect;
      for (auto [x, y] : {std::pair{r.x + r.width / 2, r.y + r.height / 2}, {r.x + 20, r.y + r.height - 20}})
        EXPECT_TRUE(ScreenShows(x, y, kMonitorColours[i]))
            << shown[i].connector << " at " << x << "," << y << ": " << std::hex << ScreenPixel(x, y);
    }
  }
  // No part files: the picture goes whole.
  std::size_t files = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 2u);
}

// Each placement reaches the screen: a small picture covers the top left corner of the
// desktop only where it is tiled or stretched, not centred or fitted (its proportions differ
// from the desktop's); and each reads back.
TEST_F(LxqtWallpaper, EachPlacementReachesTheScreen) {
  struct Case {
    std::int32_t placement;
    bool covers_corner;
  };
  const Case cases[] = {
      {kPlacementTile, true}, {kPlacementCentre, false}, {kPlacementStretch, true}, {kPlacementScaled, false},
  };
  testing_support::CapturedLog log("wallpaper.lxqt.placements");
  WallpaperInstaller installer(DesktopKind::kLxqt, log.get());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.placement);
    const std::uint32_t colour = kMonitorColours[n % 3];
    const std::string path = WritePicture(folder_ + "/OrbiscapeWallpaper0000AB0" + std::to_string(n++) + ".JPG", 64,
                                          48, [&](int, int) { return colour; });
    ASSERT_EQ(installer.InstallWallpaper(path, c.placement, true), S_OK) << log.text();
    testing_support::ExpectReadBack(installer, path, c.placement);
    EXPECT_TRUE(ScreenShows(5, 5, c.covers_corner ? colour : kBackground)) << std::hex << ScreenPixel(5, 5);
  }
}

// No picture: the desktop's plain colour, and nothing read back.
TEST_F(LxqtWallpaper, NoPictureShowsThePlainColour) {
  testing_support::CapturedLog log("wallpaper.lxqt.none");
  WallpaperInstaller installer(DesktopKind::kLxqt, log.get());
  const std::string path =
      WritePicture(folder_ + "/OrbiscapeWallpaper0000BEEF.JPG", 64, 48, [](int, int) { return kMonitorColours[1]; });
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementTile, true), S_OK) << log.text();
  EXPECT_TRUE(ScreenShows(5, 5, kMonitorColours[1])) << std::hex << ScreenPixel(5, 5);
  ASSERT_EQ(installer.InstallWallpaper("", kPlacementTile, true), S_OK) << log.text();
  EXPECT_EQ(installer.LastBackend(), "lxqt");
  EXPECT_TRUE(ScreenShows(5, 5, kBackground)) << std::hex << ScreenPixel(5, 5);
  testing_support::ExpectReadBack(installer, "", kPlacementTile);
  // A second installer reads the file alone.
  WallpaperInstaller later(DesktopKind::kLxqt, nullptr);
  std::string back = "?";
  EXPECT_EQ(later.GetCurrentWallpaper(&back, nullptr, true), S_OK);
  EXPECT_EQ(back, "");
}

// A picture that is not there is refused by pcmanfm-qt: the read-back tells, and the install
// is not taken as done by this back end (what the root pixmap fallback makes of it is its own).
TEST_F(LxqtWallpaper, AMissingPictureIsAFailure) {
  testing_support::CapturedLog log("wallpaper.lxqt.missing");
  WallpaperInstaller installer(DesktopKind::kLxqt, log.get());
  const std::string before = DesktopValue("Wallpaper");
  installer.InstallWallpaper(folder_ + "/OrbiscapeWallpaper0000DEAD.JPG", kPlacementStretch, true);
  EXPECT_NE(installer.LastBackend(), "lxqt");
  EXPECT_EQ(log.Count("The desktop shows"), 1) << log.text();
  EXPECT_EQ(DesktopValue("Wallpaper"), before);
}

// One run of three of our pictures between the recorded user's wallpaper and its restore, ended
// by a quit or a crash and a second start; the [Desktop] values are back as the file had them.
testing_support::Recorded RoundTrip(bool crash) {
  const std::string wallpaper = DesktopValue("Wallpaper"), mode = DesktopValue("WallpaperMode");
  TempFolder data;
  const std::vector<DisplayTarget> shown = ShownOutputs();
  const testing_support::Recorded recorded = testing_support::RestoreRoundTrip(
      [] { return std::make_unique<WallpaperInstaller>(DesktopKind::kLxqt, nullptr); }, data.path() + "/", crash,
      [&](const std::string& path) { return testing_support::WriteDesktopPicture(path, shown); },
      [&] {
        EXPECT_NE(DesktopValue("Wallpaper"), wallpaper);
        EXPECT_TRUE(ScreenShows(5, 5, kMonitorColours[0]));
      });
  EXPECT_EQ(DesktopValue("Wallpaper"), wallpaper) << Settings();
  EXPECT_EQ(DesktopValue("WallpaperMode"), mode) << Settings();
  return recorded;
}

// The user's picture, tiled (seeded by start-pcmanfm.sh --wallpaper FILE --mode tile): put
// back on the screen and in settings.conf.
TEST(LxqtRestore, PutsBackTheUsersPicture) {
  const char* user = std::getenv("PCMANFM_USER_WALLPAPER");
  ASSERT_TRUE(user != nullptr && *user != 0) << "run under tests/desktop/start-pcmanfm.sh --wallpaper FILE --mode tile";
  ASSERT_EQ(DesktopValue("WallpaperMode"), "tile");
  std::filesystem::create_directories(std::filesystem::path(user).parent_path());
  constexpr std::uint32_t kUserColour = 0xC0A020;
  WritePicture(user, 40, 30, [](int, int) { return kUserColour; });
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash" : "quit");
    const testing_support::Recorded recorded = RoundTrip(crash);
    EXPECT_EQ(recorded.path, user);
    EXPECT_EQ(recorded.placement, kPlacementTile);
    // Tiled: the user's small picture repeats over the whole desktop.
    const DisplayRect last = ShownOutputs().back().rect;
    for (auto [x, y] : {std::pair{5, 5}, {last.x + last.width - 5, last.y + last.height - 5}})
      EXPECT_TRUE(ScreenShows(x, y, kUserColour)) << x << "," << y << ": " << std::hex << ScreenPixel(x, y);
  }
}

// A desktop without a picture (start-pcmanfm.sh --wallpaper "" --mode none): pcmanfm-qt takes
// no empty picture, so the plain colour is asked for and the file gets its values back.
TEST(LxqtRestore, PutsBackThePlainDesktop) {
  const char* user = std::getenv("PCMANFM_USER_WALLPAPER");
  ASSERT_TRUE(user != nullptr && *user == 0) << "run under tests/desktop/start-pcmanfm.sh --wallpaper '' --mode none";
  ASSERT_EQ(DesktopValue("WallpaperMode"), "none");
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash" : "quit");
    EXPECT_EQ(RoundTrip(crash).path, "");
    EXPECT_TRUE(ScreenShows(5, 5, kBackground)) << std::hex << ScreenPixel(5, 5);
  }
}

}  // namespace
}  // namespace orbiscape
