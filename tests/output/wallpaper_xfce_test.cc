// The XFCE back end against xfconfd on a private session bus, started around this program by
// CTest (start-buses.sh --xfconfd): the channel seeded as each xfdesktop era left it, the exact
// properties written, and the user's backdrop put back.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "output/picture_files.h"
#include "output/wallpaper.h"
#include "wallpaper_test_support.h"

namespace orbiscape {
namespace {

using testing_support::Run;
using testing_support::TempFolder;
using testing_support::WritePicture;

constexpr const char* kScreen = "/backdrop/screen0/";

// Two monitors side by side, named as RandR names them.
std::vector<DisplayTarget> TwoMonitors() {
  std::vector<DisplayTarget> targets;
  EXPECT_EQ(ParseMonitorLayout("1920x1080+0+0,1280x1024+1920+0", &targets), S_OK);
  targets[0].connector = "DUMMY0";
  targets[1].connector = "HDMI-1";
  return targets;
}

// Every property of the channel, "name=value" a line, as xfconf-query lists it.
std::string Channel() { return Run("xfconf-query -c xfce4-desktop -l -v 2>/dev/null | sort"); }

void Seed(const std::string& property, const char* type, const std::string& value) {
  ASSERT_EQ(std::system(("xfconf-query -c xfce4-desktop -p '" + property + "' -n -t " + type + " -s '" + value + "'")
                            .c_str()),
            0)
      << property;
}

void Clear() { std::system("xfconf-query -c xfce4-desktop -p /backdrop -r -R 2>/dev/null"); }

std::string Property(const std::string& property) {
  return Run("xfconf-query -c xfce4-desktop -p '" + property + "' 2>/dev/null");
}

// A channel as an xfdesktop era left it, and the properties an install must hold afterwards
// (besides those of the current form for workspace 0 of both monitors).
struct Era {
  const char* name;
  std::vector<std::pair<std::string, std::string>> seed;  // property, "s:VALUE" / "i:VALUE" / "b:VALUE"
  std::vector<std::string> written;                        // bases that get the picture
  std::vector<std::string> untouched;                      // properties that keep their seed
};

class XfceWallpaper : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under tests/desktop/start-buses.sh --xfconfd";
    Clear();
  }
  void TearDown() override { Clear(); }
  void SeedAll(const Era& era) {
    for (const auto& [property, value] : era.seed) {
      const char* type = value[0] == 's' ? "string" : value[0] == 'i' ? "int" : "bool";
      Seed(property, type, value.substr(2));
    }
  }
  TempFolder data_;
};

TEST_F(XfceWallpaper, WritesEveryEraThatIsThere) {
  const std::string m0 = std::string(kScreen) + "monitorDUMMY0/", m1 = std::string(kScreen) + "monitorHDMI-1/";
  const std::string i0 = std::string(kScreen) + "monitor0/", i1 = std::string(kScreen) + "monitor1/";
  const Era eras[] = {
      {"a fresh channel", {}, {m0 + "workspace0/", m1 + "workspace0/"}, {}},
      {"4.14-4.18, four workspaces",
       {{m0 + "workspace0/last-image", "s:/old.png"},
        {m0 + "workspace3/last-image", "s:/old.png"},
        {m0 + "workspace1/image-style", "i:5"}},
       {m0 + "workspace0/", m0 + "workspace1/", m0 + "workspace2/", m0 + "workspace3/", m1 + "workspace0/",
        m1 + "workspace1/", m1 + "workspace2/", m1 + "workspace3/"},
       {}},
      {"4.10, by index",
       {{i0 + "image-path", "s:/old0.png"}, {i1 + "image-path", "s:/old1.png"}, {i0 + "image-style", "i:2"}},
       {m0 + "workspace0/", m1 + "workspace0/"},
       {}},
      {"4.12 by index beside 4.14 by name",
       {{i0 + "workspace0/last-image", "s:/old0.png"}, {m0 + "workspace0/last-image", "s:/new0.png"}},
       {m0 + "workspace0/", m1 + "workspace0/"},
       {}},
      {"single-workspace mode on workspace 2",
       {{"/backdrop/single-workspace-mode", "b:true"},
        {"/backdrop/single-workspace-number", "i:2"},
        {m0 + "workspace0/last-image", "s:/ws0.png"}},
       {m0 + "workspace2/", m1 + "workspace2/"},
       {m0 + "workspace0/last-image"}},
  };
  int n = 0;
  for (const Era& era : eras) {
    SCOPED_TRACE(era.name);
    Clear();
    SeedAll(era);
    char name[64];
    std::snprintf(name, sizeof name, "OrbiscapeWallpaper%08X.JPG", 0xA0 + ++n);
    const std::vector<DisplayTarget> monitors = TwoMonitors();
    const std::string path = WritePicture(data_.File(name), 3200, 1080, [](int x, int) { return x < 1920 ? 0xFF0000u : 0x00FF00u; });
    testing_support::CapturedLog log("wallpaper.xfce");
    WallpaperInstaller installer(DesktopKind::kXfce, log.get(), FixedDisplays(monitors));
    ASSERT_EQ(installer.InstallWallpaper(path, kPlacementSpan, true), S_OK) << log.text();
    EXPECT_EQ(installer.LastBackend(), "xfce");
    const std::string part1 = data_.File(std::string(name).substr(0, 26) + "-1.JPG");
    const std::string part2 = data_.File(std::string(name).substr(0, 26) + "-2.JPG");
    for (const std::string& base : era.written) {
      const std::string& part = base.rfind(m0, 0) == 0 ? part1 : part2;
      EXPECT_EQ(Property(base + "last-image"), part) << base;
      EXPECT_EQ(Property(base + "image-style"), "3") << base;  // stretched: the part is the monitor
    }
    // The older forms are written where they exist, never made.
    const bool by_index = Property(i0 + "image-path") != "" || Property(i0 + "workspace0/last-image") != "";
    if (Property(i0 + "image-path") != "") {
      EXPECT_EQ(Property(i0 + "image-path"), part1);
      EXPECT_EQ(Property(i1 + "image-path"), part2);
    }
    if (era.seed.size() > 1 && era.seed[0].first == i0 + "workspace0/last-image") {
      EXPECT_EQ(Property(i0 + "workspace0/last-image"), part1);
      EXPECT_EQ(Property(i1 + "workspace0/last-image"), "");
    }
    if (!by_index) {
      EXPECT_EQ(Channel().find("/monitor0/"), std::string::npos) << Channel();
    }
    for (const std::string& property : era.untouched) EXPECT_EQ(Property(property), "/ws0.png") << property;
    testing_support::ExpectReadBack(installer, path, kPlacementSpan);
  }
}

// Three pictures one after the other, each cleaned up after as the rendering task does: the
// picture on screen and the one before it stay with their monitors' parts, older ones go.
TEST_F(XfceWallpaper, KeepsTwoGenerationsOfPartsAndDeletesOlderOnes) {
  WallpaperInstaller installer(DesktopKind::kXfce, nullptr, FixedDisplays(TwoMonitors()));
  const std::string folder = data_.path() + "/";
  std::vector<std::string> pictures;
  for (const char* name : {"OrbiscapeWallpaper0000000A.JPG", "OrbiscapeWallpaper0000000B.JPG",
                           "OrbiscapeWallpaper0000000C.JPG"}) {
    std::string before;
    ASSERT_EQ(installer.GetCurrentWallpaper(&before, nullptr, true), S_OK);
    pictures.push_back(WritePicture(folder + name, 3200, 1080, [](int, int) { return 0x445566u; }));
    ASSERT_EQ(installer.InstallWallpaper(pictures.back(), kPlacementSpan, true), S_OK);
    std::string now;
    ASSERT_EQ(installer.GetCurrentWallpaper(&now, nullptr, true), S_OK);
    EXPECT_EQ(now, pictures.back());
    const std::string keep[] = {pictures.back(), before, now};
    DeletePictureFiles(folder, keep);
  }
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(data_.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"OrbiscapeWallpaper0000000B.JPG", "OrbiscapeWallpaper0000000B-1.JPG",
                                         "OrbiscapeWallpaper0000000B-2.JPG", "OrbiscapeWallpaper0000000C.JPG",
                                         "OrbiscapeWallpaper0000000C-1.JPG", "OrbiscapeWallpaper0000000C-2.JPG"}));
}

// One picture centred on both monitors: the same file and style for every monitor.
TEST_F(XfceWallpaper, OnePictureOnEveryMonitor) {
  const std::string path = WritePicture(data_.File("mine.jpg"), 16, 16, [](int, int) { return 0x123456u; });
  WallpaperInstaller installer(DesktopKind::kXfce, nullptr, FixedDisplays(TwoMonitors()));
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementCentre, true), S_OK);
  for (const char* monitor : {"monitorDUMMY0", "monitorHDMI-1"}) {
    EXPECT_EQ(Property(std::string(kScreen) + monitor + "/workspace0/last-image"), path);
    EXPECT_EQ(Property(std::string(kScreen) + monitor + "/workspace0/image-style"), "1");
  }
}

// The user's backdrop recorded, three pictures, then put back: the same properties with the
// same values, the slideshow on again, and those we made gone; also after a run that ended
// without putting it back.
TEST_F(XfceWallpaper, RestoresTheUsersBackdrop) {
  const std::string m0 = std::string(kScreen) + "monitorDUMMY0/workspace0/";
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash" : "quit");
    Clear();
    Seed(m0 + "last-image", "string", "/usr/share/backgrounds/xfce/mine.png");
    Seed(m0 + "image-style", "int", "4");
    Seed(m0 + "backdrop-cycle-enable", "bool", "true");
    Seed(std::string(kScreen) + "monitor0/image-path", "string", "/usr/share/backgrounds/xfce/old.png");
    const std::string before = Channel();
    TempFolder data;
    const testing_support::Recorded recorded = testing_support::RestoreRoundTrip(
        [] { return std::make_unique<WallpaperInstaller>(DesktopKind::kXfce, nullptr, FixedDisplays(TwoMonitors())); },
        data.path() + "/", crash,
        [](const std::string& path) { return WritePicture(path, 3200, 1080, [](int, int) { return 0x0000FFu; }); },
        [&] { EXPECT_EQ(Property(m0 + "backdrop-cycle-enable"), "false"); });
    EXPECT_EQ(recorded.path, "/usr/share/backgrounds/xfce/mine.png");
    EXPECT_EQ(recorded.placement, kPlacementScaled);
    EXPECT_EQ(Channel(), before);
  }
}

}  // namespace
}  // namespace orbiscape
