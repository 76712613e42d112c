// The wallpaper front end without a desktop: the choice of back end by session, the names of
// monitors' parts, the background placement of a user's picture, the pictures folder.
#include "output/wallpaper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "wallpaper_test_support.h"

namespace orbiscape {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempFolder;
using testing_support::WriteBytes;

TEST(Wallpaper, ChoosesTheBackEndBySession) {
  struct Case {
    const char* forced;
    const char* current;
    const char* session;
    const char* swaysock;
    const char* display;
    DesktopKind want;
  };
  const Case cases[] = {
      {nullptr, "GNOME", nullptr, nullptr, nullptr, DesktopKind::kGnome},
      {nullptr, "ubuntu:GNOME", nullptr, nullptr, nullptr, DesktopKind::kGnome},
      {nullptr, "Budgie:GNOME", nullptr, nullptr, nullptr, DesktopKind::kGnome},
      {nullptr, "Unity", nullptr, nullptr, nullptr, DesktopKind::kGnome},
      {nullptr, "X-Cinnamon", nullptr, nullptr, nullptr, DesktopKind::kCinnamon},
      {nullptr, "MATE", nullptr, nullptr, nullptr, DesktopKind::kMate},
      {nullptr, "XFCE", nullptr, nullptr, nullptr, DesktopKind::kXfce},
      {nullptr, "KDE", nullptr, nullptr, nullptr, DesktopKind::kKde},
      {nullptr, "LXQt", nullptr, nullptr, nullptr, DesktopKind::kLxqt},
      {nullptr, "sway", nullptr, nullptr, nullptr, DesktopKind::kSway},
      // An unknown first entry gives way to a known second one.
      {nullptr, "Foo:XFCE", nullptr, nullptr, nullptr, DesktopKind::kXfce},
      // XDG_CURRENT_DESKTOP first, then DESKTOP_SESSION.
      {nullptr, "MATE", "plasma", nullptr, nullptr, DesktopKind::kMate},
      {nullptr, nullptr, "plasma", nullptr, nullptr, DesktopKind::kKde},
      {nullptr, nullptr, "cinnamon", nullptr, nullptr, DesktopKind::kCinnamon},
      {nullptr, "", "xfce", nullptr, nullptr, DesktopKind::kXfce},
      // Nothing said: a sway socket, an X display, or nothing at all.
      {nullptr, nullptr, nullptr, "/run/sway.sock", ":0", DesktopKind::kSway},
      {nullptr, "icewm", nullptr, nullptr, ":0", DesktopKind::kX11},
      {nullptr, nullptr, nullptr, nullptr, nullptr, DesktopKind::kNone},
      // ORBISCAPE_DESKTOP overrides all, unless it names nothing we know.
      {"x11", "GNOME", nullptr, nullptr, ":0", DesktopKind::kX11},
      {"KDE", "GNOME", nullptr, nullptr, nullptr, DesktopKind::kKde},
      {"windows", "GNOME", nullptr, nullptr, nullptr, DesktopKind::kGnome},
  };
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  for (const Case& c : cases) {
    ScopedEnv a("ORBISCAPE_DESKTOP", c.forced), b("XDG_CURRENT_DESKTOP", c.current), d("DESKTOP_SESSION", c.session),
        e("SWAYSOCK", c.swaysock), f("DISPLAY", c.display);
    EXPECT_EQ(DetectDesktop(), c.want) << (c.forced ? c.forced : "-") << " " << (c.current ? c.current : "-") << " "
                                       << (c.session ? c.session : "-");
  }
}

// With nothing in the environment, the desktop that owns its name on the session bus.
// Run under tests/desktop/start-buses.sh (WallpaperBusNames).
TEST(WallpaperBus, ChoosesByTheNameADesktopOwns) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a private session bus";
  ScopedEnv a("ORBISCAPE_DESKTOP", nullptr), b("XDG_CURRENT_DESKTOP", nullptr), c("DESKTOP_SESSION", nullptr),
      d("SWAYSOCK", nullptr), e("DISPLAY", nullptr);
  EXPECT_EQ(DetectDesktop(), DesktopKind::kNone);
  for (const auto& [name, kind] : {std::pair{"org.kde.plasmashell", DesktopKind::kKde},
                                   std::pair{"org.Cinnamon", DesktopKind::kCinnamon},
                                   std::pair{"org.xfce.SessionManager", DesktopKind::kXfce}}) {
    // A process that owns the name until its standard input closes.
    const std::string command = std::string(ORB_DESKTOP_SCRIPTS) + "/own-bus-name.py " + name;
    FILE* owner = ::popen(command.c_str(), "w");
    ASSERT_NE(owner, nullptr);
    DesktopKind found = DesktopKind::kNone;
    for (int tries = 0; tries < 100 && found == DesktopKind::kNone; ++tries) {
      found = DetectDesktop();
      if (found == DesktopKind::kNone) ::usleep(50000);
    }
    EXPECT_EQ(found, kind) << name;
    std::fputs("done\n", owner);
    ::pclose(owner);
    // The bus lets the name go a moment after its owner ended.
    for (int tries = 0; tries < 100 && DetectDesktop() != DesktopKind::kNone; ++tries) ::usleep(20000);
  }
}

TEST(Wallpaper, NamesAMonitorsPart) {
  EXPECT_EQ(MonitorPartPath("/d/OrbiscapeWallpaper0000ABCD.JPG", 2), "/d/OrbiscapeWallpaper0000ABCD-2.JPG");
  EXPECT_EQ(MonitorPartPath("/p/Orbiscape Wallpaper.jpg", 11), "/p/Orbiscape Wallpaper-11.jpg");
  EXPECT_EQ(MonitorPartPath("/a.b/picture", 1), "/a.b/picture-1");
}

TEST(Wallpaper, BackgroundPlacementOfTheUsersPicture) {
  const std::pair<std::int32_t, std::int32_t> table[] = {
      {kPlacementCentre, 0}, {kPlacementScaled, 0}, {kPlacementTile, 1},
      {kPlacementStretch, 2}, {kPlacementZoom, 3},  {kPlacementSpan, 3},
  };
  for (const auto& [placement, background] : table) EXPECT_EQ(BackgroundPlacementOf(placement), background) << placement;
}

TEST(Wallpaper, FindsThePicturesFolder) {
  TempFolder home;
  ScopedEnv h("HOME", home.path().c_str()), c("XDG_CONFIG_HOME", nullptr);
  {
    ScopedEnv p("XDG_PICTURES_DIR", "/srv/pictures");
    EXPECT_EQ(UserPicturesFolder(), "/srv/pictures");
  }
  ScopedEnv p("XDG_PICTURES_DIR", nullptr);
  EXPECT_EQ(UserPicturesFolder(), home.path() + "/Pictures");
  std::filesystem::create_directories(home.File(".config"));
  const std::string dirs = "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  WriteBytes(home.File(".config/user-dirs.dirs"), std::vector<std::uint8_t>(dirs.begin(), dirs.end()));
  EXPECT_EQ(UserPicturesFolder(), home.path() + "/Bilder");
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(UserPicturesFolder(), "");
}

}  // namespace
}  // namespace orbiscape
