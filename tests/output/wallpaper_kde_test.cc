// The KDE back end against the real plasmashell, headless on Xorg with the dummy driver and
// two outputs, started around this program by CTest (start-x-dummy.sh -- start-buses.sh --
// start-plasma.sh --desktops 2): what each screen shows, what Plasma saved, the user's
// wallpaper put back; with widgets locked, a failure.
#include <gio/gio.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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


bool Eventually(const std::function<bool()>& done) {
  for (int tries = 0; tries < 100; ++tries) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Runs a script in plasmashell as a user would (dbus-send), answering what it printed.
std::string Script(const std::string& script) {
  const std::string file = std::string(std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/tmp") +
                           "/orbiscape-kde-script.js";
  testing_support::WriteBytes(file, std::vector<std::uint8_t>(script.begin(), script.end()));
  std::string out = testing_support::Run("dbus-send --session --print-reply=literal --dest=org.kde.plasmashell "
                                        "/PlasmaShell org.kde.PlasmaShell.evaluateScript \"string:$(cat '" + file +
                                        "')\" 2>&1");
  return out.erase(0, out.find_first_not_of(' '));  // dbus-send indents a literal reply
}

// "plugin|Image|FillMode" of each desktop, screen by screen.
std::string Desktops() {
  return Script(
      "var ds = desktops(); ds.sort(function(a, b) { return a.screen - b.screen; });"
      "for (var i = 0; i < ds.length; i++) { var d = ds[i]; var p = d.wallpaperPlugin;"
      "d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"
      "print(p + '|' + d.readConfig('Image') + '|' + d.readConfig('FillMode') + ';'); }");
}

std::string UriOf(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

class KdeWallpaper : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PLASMA_APPLETSRC"), nullptr) << "run under tests/desktop/start-plasma.sh";
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // A folder whose name holds what a script string must escape.
  std::string Folder() {
    const std::string folder = data_.File("it's \"quoted\" \\ back ü");
    std::filesystem::create_directories(folder);
    return folder;
  }
  std::string DesktopPicture(const std::string& path) { return testing_support::WriteDesktopPicture(path, ShownOutputs()); }
  TempFolder data_;
};

TEST_F(KdeWallpaper, EachScreenShowsItsOwnPart) {
  const std::string folder = Folder();
  const std::string path = DesktopPicture(folder + "/OrbiscapeWallpaper0000C0DE.JPG");
  testing_support::CapturedLog log("wallpaper.kde");
  WallpaperInstaller installer(DesktopKind::kKde, log.get());
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementSpan, true), S_OK) << log.text();
  EXPECT_EQ(installer.LastBackend(), "kde");
  const std::vector<DisplayTarget> shown = ShownOutputs();
  ASSERT_EQ(shown.size(), 2u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const DisplayRect& r = shown[i].rect;
    for (auto [x, y] : {std::pair{r.x + r.width / 2, r.y + r.height / 2}, {r.x + 5, r.y + 5}})
      EXPECT_TRUE(Eventually([&] { return NearColour(ScreenPixel(x, y), kMonitorColours[i]); }))
          << shown[i].connector << " at " << x << "," << y << ": " << std::hex << ScreenPixel(x, y);
  }
  // Plasma's own record of the screens: each its part, stretched (FillMode 0).
  const std::string part1 = UriOf(folder + "/OrbiscapeWallpaper0000C0DE-1.JPG");
  const std::string part2 = UriOf(folder + "/OrbiscapeWallpaper0000C0DE-2.JPG");
  EXPECT_EQ(Desktops(), "org.kde.image|" + part1 + "|0;org.kde.image|" + part2 + "|0;");
  EXPECT_TRUE(Eventually([&] {
    const std::string saved = testing_support::Run("cat \"$PLASMA_APPLETSRC\"");
    return saved.find("Image=" + part1) != std::string::npos && saved.find("Image=" + part2) != std::string::npos;
  })) << testing_support::Run("cat \"$PLASMA_APPLETSRC\"");
  testing_support::ExpectReadBack(installer, path, kPlacementSpan);
}

// Each screen's plugin, picture and fill recorded, three pictures, then put back exactly;
// also after a run that ended without putting it back.
TEST_F(KdeWallpaper, RestoresEachScreensWallpaper) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash" : "quit");
    Script("var d = desktopForScreen(screenForConnector('DUMMY0')); d.wallpaperPlugin = 'org.kde.image';"
           "d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"
           "d.writeConfig('Image', 'file:///usr/share/wallpapers/mine.png'); d.writeConfig('FillMode', 1);"
           "var e = desktopForScreen(screenForConnector('DUMMY1')); e.wallpaperPlugin = 'org.kde.color';");
    const std::string before = Desktops();
    ASSERT_NE(before.find("org.kde.color"), std::string::npos) << before;
    TempFolder data;
    const testing_support::Recorded recorded = testing_support::RestoreRoundTrip(
        [] { return std::make_unique<WallpaperInstaller>(DesktopKind::kKde, nullptr); }, data.path() + "/", crash,
        [&](const std::string& path) { return DesktopPicture(path); }, [&] { EXPECT_NE(Desktops(), before); });
    EXPECT_EQ(recorded.path, "/usr/share/wallpapers/mine.png");
    EXPECT_EQ(Desktops(), before);
  }
}

// With the widgets locked Plasma refuses every script: the install fails and says so.
TEST(KdeLocked, LockedWidgetsAreAFailure) {
  ASSERT_NE(std::getenv("PLASMA_APPLETSRC"), nullptr) << "run under tests/desktop/start-plasma.sh";
  TempFolder data;
  const std::string path = WritePicture(data.File("a.jpg"), 8, 8, [](int, int) { return 0x808080u; });
  testing_support::CapturedLog log("wallpaper.kde.locked");
  testing_support::ScopedEnv no_display("DISPLAY", nullptr);  // no root pixmap to fall back on
  WallpaperInstaller installer(DesktopKind::kKde, log.get(),
                               FixedDisplays([] {
                                 std::vector<DisplayTarget> t;
                                 ParseMonitorLayout("1280x1024+0+0", &t);
                                 t[0].connector = "DUMMY0";
                                 return t;
                               }()));
  EXPECT_NE(installer.InstallWallpaper(path, kPlacementZoom, true), S_OK);
  EXPECT_EQ(log.Count("Widgets are locked"), 1) << log.text();
}

}  // namespace
}  // namespace orbiscape
