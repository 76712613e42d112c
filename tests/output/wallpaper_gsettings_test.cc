// The GSettings back ends (GNOME, Cinnamon, MATE) against the desktops' real schemas, started
// around this program by CTest: the keyfile back end with a compiled schema folder
// (GSettingsKeyfile.*), the same with only MATE's schema (GSettingsMissing.*) and dconf on a
// private session bus (GSettingsDconf.*).
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output/wallpaper.h"
#include "toolbox/files.h"
#include "wallpaper_test_support.h"

namespace orbiscape {
namespace {

using testing_support::CapturedLog;
using testing_support::TempFolder;
using testing_support::WritePicture;

// Reads a key as the desktop would, through its own settings object; "<missing>" when the
// schema or key is not there.
std::string Key(const char* schema_id, const char* key) {
  GSettingsSchema* schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(), schema_id, TRUE);
  if (schema == nullptr) return "<missing>";
  std::string out = "<missing>";
  if (g_settings_schema_has_key(schema, key)) {
    GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
    GVariant* v = g_settings_get_value(s, key);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
      out = g_variant_get_string(v, nullptr);
    } else {
      gchar* text = g_variant_print(v, FALSE);
      out = text;
      g_free(text);
    }
    g_variant_unref(v);
    g_object_unref(s);
  }
  g_settings_schema_unref(schema);
  return out;
}

void SetKey(const char* schema_id, const char* key, const char* gvariant_text) {
  GSettingsSchema* schema = g_settings_schema_source_lookup(g_settings_schema_source_get_default(), schema_id, TRUE);
  ASSERT_NE(schema, nullptr) << schema_id;
  GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
  GVariant* v = g_variant_parse(nullptr, gvariant_text, nullptr, nullptr, nullptr);
  ASSERT_NE(v, nullptr) << gvariant_text;
  EXPECT_TRUE(g_settings_set_value(s, key, v)) << key;
  g_settings_sync();
  g_object_unref(s);
  g_settings_schema_unref(schema);
}

struct Desktop {
  DesktopKind kind;
  const char* schema;
  const char* picture_key;
  bool uri;
  bool dark;  // the schema has picture-uri-dark
};
constexpr Desktop kDesktops[] = {
    {DesktopKind::kGnome, "org.gnome.desktop.background", "picture-uri", true, true},
    {DesktopKind::kCinnamon, "org.cinnamon.desktop.background", "picture-uri", true, false},
    {DesktopKind::kMate, "org.mate.background", "picture-filename", false, false},
};

struct Placement {
  std::int32_t code;
  const char* nick;
};
constexpr Placement kPlacements[] = {
    {kPlacementCentre, "centered"}, {kPlacementTile, "wallpaper"}, {kPlacementStretch, "stretched"},
    {kPlacementScaled, "scaled"},   {kPlacementZoom, "zoom"},      {kPlacementSpan, "spanned"},
};

std::string UriOf(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

std::string Expected(const Desktop& d, const std::string& path) { return d.uri ? UriOf(path) : path; }

// Every placement on every schema: the picture key (both light and dark where the schema has
// the dark one), the options' nick, and the same read back through the installer.
TEST(GSettingsKeyfile, WritesEachPlacementOnEachSchema) {
  TempFolder folder;
  CapturedLog log("wallpaper.keyfile");
  int n = 0;
  for (const Desktop& d : kDesktops) {
    WallpaperInstaller installer(d.kind, log.get(), FixedDisplays({}));
    ASSERT_TRUE(installer.IsActiveDesktopEnabled()) << DesktopKindName(d.kind);
    for (const Placement& p : kPlacements) {
      SCOPED_TRACE(std::string(DesktopKindName(d.kind)) + " " + p.nick);
      // A new name each time, with characters a URI has to escape.
      const std::string path = WritePicture(folder.File("pic ture#" + std::to_string(++n) + ".jpg"), 8, 8,
                                            [](int, int) { return 0x336699u; });
      ASSERT_EQ(installer.InstallWallpaper(path, p.code, true), S_OK);
      EXPECT_EQ(installer.LastBackend(), DesktopKindName(d.kind));
      const std::string value = Key(d.schema, d.picture_key);
      EXPECT_EQ(value, d.uri ? UriOf(path) : path);
      if (d.uri) {
        EXPECT_NE(value.find("%20"), std::string::npos) << value;
      }
      EXPECT_EQ(Key(d.schema, "picture-uri-dark"), d.dark ? value : "<missing>");
      EXPECT_EQ(Key(d.schema, "picture-options"), p.nick);
      testing_support::ExpectReadBack(installer, path, p.code);
    }
  }
  // The keyfile is no desktop's store: said once, not once per install.
  EXPECT_EQ(log.Count("not dconf"), 1) << log.text();
}

// The user's wallpaper recorded at start, three of our pictures, then the desktop put back:
// every key as it was, the dark picture and Cinnamon's paused slideshow included. The same
// when the run ends without putting it back (killed) and a second start restores.
TEST(GSettingsKeyfile, RestoresTheUserWallpaperAfterAQuitOrACrash) {
  for (const Desktop& d : kDesktops) {
    for (bool crash : {false, true}) {
      SCOPED_TRACE(std::string(DesktopKindName(d.kind)) + (crash ? " crash" : " quit"));
      TempFolder data;
      const std::string user_picture = WritePicture(data.File("my own.png"), 4, 4, [](int, int) { return 0xFF0000u; });
      const std::string user_value = Expected(d, user_picture);
      SetKey(d.schema, d.picture_key, ("'" + user_value + "'").c_str());
      if (d.dark) SetKey(d.schema, "picture-uri-dark", "'file:///usr/share/backgrounds/dark.png'");
      SetKey(d.schema, "picture-options", "'scaled'");
      if (d.kind == DesktopKind::kCinnamon)
        SetKey("org.cinnamon.desktop.background.slideshow", "slideshow-enabled", "true");

      const testing_support::Recorded recorded = testing_support::RestoreRoundTrip(
          [&] { return std::make_unique<WallpaperInstaller>(d.kind, nullptr, FixedDisplays({})); }, data.path() + "/",
          crash, [](const std::string& path) { return WritePicture(path, 8, 8, [](int, int) { return 0x00FF00u; }); },
          [&] {
            if (d.kind == DesktopKind::kCinnamon) {
              EXPECT_EQ(Key("org.cinnamon.desktop.background.slideshow", "slideshow-enabled"), "false");
            }
          });
      EXPECT_EQ(recorded.path, user_picture);
      EXPECT_EQ(recorded.placement, kPlacementScaled);
      EXPECT_EQ(Key(d.schema, d.picture_key), user_value);
      EXPECT_EQ(Key(d.schema, "picture-uri-dark"), d.dark ? "file:///usr/share/backgrounds/dark.png" : "<missing>");
      EXPECT_EQ(Key(d.schema, "picture-options"), "scaled");
      if (d.kind == DesktopKind::kCinnamon) {
        EXPECT_EQ(Key("org.cinnamon.desktop.background.slideshow", "slideshow-enabled"), "true");
      }
    }
  }
}

// The helper of the test below, run as a process of its own: records the user's wallpaper,
// then installs pictures until it is killed.
TEST(GSettingsKeyfile, ChildThatInstallsUntilKilled) {
  const char* folder = std::getenv("ORBISCAPE_TEST_CHILD_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "run by SurvivesAKillInTheMiddle";
  WallpaperInstaller installer(DesktopKind::kGnome, nullptr, FixedDisplays({}));
  ASSERT_EQ(installer.RecordUserWallpaper(std::string(folder) + "/"), S_OK);
  for (std::uint32_t i = 0;; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/OrbiscapeWallpaper%08X.JPG", i);
    const std::string path = WritePicture(folder + std::string(name), 8, 8, [](int, int) { return 0x00FF00u; });
    installer.InstallWallpaper(path, kPlacementSpan, true);
    ::usleep(20000);
  }
}

// A run killed (SIGKILL) while it installs: the next start finds our picture on the desktop,
// takes the user's wallpaper from the record and puts it back.
TEST(GSettingsKeyfile, SurvivesAKillInTheMiddle) {
  TempFolder data;
  SetKey("org.gnome.desktop.background", "picture-uri", "'file:///usr/share/backgrounds/user.jpg'");
  SetKey("org.gnome.desktop.background", "picture-uri-dark", "'file:///usr/share/backgrounds/user-dark.jpg'");
  SetKey("org.gnome.desktop.background", "picture-options", "'centered'");
  const std::string get = "gsettings get org.gnome.desktop.background ";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("ORBISCAPE_TEST_CHILD_FOLDER", data.path().c_str(), 1);
    ::execl("/proc/self/exe", "wallpaper_gsettings_tests", "--gtest_filter=GSettingsKeyfile.ChildThatInstallsUntilKilled",
            nullptr);
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  bool ours = false;
  for (int tries = 0; tries < 200 && !ours; ++tries) {
    ::usleep(50000);
    ours = testing_support::Run(get + "picture-uri").find("OrbiscapeWallpaper0000000") != std::string::npos;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(ours) << "the child never installed a picture";

  WallpaperInstaller second(DesktopKind::kGnome, nullptr, FixedDisplays({}));
  ASSERT_EQ(second.RecordUserWallpaper(data.path() + "/"), S_OK);
  std::string user;
  second.GetUserWallpaper(&user, nullptr);
  EXPECT_EQ(user, "/usr/share/backgrounds/user.jpg");
  ASSERT_EQ(second.RestoreUserWallpaper(data.path() + "/"), S_OK);
  EXPECT_EQ(testing_support::Run(get + "picture-uri"), "'file:///usr/share/backgrounds/user.jpg'");
  EXPECT_EQ(testing_support::Run(get + "picture-uri-dark"), "'file:///usr/share/backgrounds/user-dark.jpg'");
  EXPECT_EQ(testing_support::Run(get + "picture-options"), "'centered'");
}

// The last picture kept: a JPEG named "Orbiscape Wallpaper.jpg" in the pictures folder,
// installed with the placement it had.
TEST(GSettingsKeyfile, KeepsTheLastPictureInThePicturesFolder) {
  TempFolder data, pictures;
  testing_support::ScopedEnv env("XDG_PICTURES_DIR", pictures.path().c_str());
  WallpaperInstaller installer(DesktopKind::kGnome, nullptr, FixedDisplays({}));
  const std::string ours =
      WritePicture(data.File("OrbiscapeWallpaper0000ABCD.JPG"), 8, 8, [](int, int) { return 0x0000FFu; });
  ASSERT_EQ(installer.InstallWallpaper(ours, kPlacementZoom, true), S_OK);
  ASSERT_EQ(installer.KeepLastPicture(true), S_OK);
  const std::string kept = pictures.File("Orbiscape Wallpaper.jpg");
  EXPECT_EQ(testing_support::ReadBytes(kept), testing_support::ReadBytes(ours));
  EXPECT_EQ(Key("org.gnome.desktop.background", "picture-uri"), UriOf(kept));
  EXPECT_EQ(Key("org.gnome.desktop.background", "picture-options"), "zoom");

  // A user who has no pictures folder yet gets one.
  const std::string fresh = pictures.File("new/Pictures");
  testing_support::ScopedEnv none_yet("XDG_PICTURES_DIR", fresh.c_str());
  ASSERT_EQ(installer.KeepLastPicture(true), S_OK);
  EXPECT_EQ(testing_support::ReadBytes(fresh + "/Orbiscape Wallpaper.jpg"), testing_support::ReadBytes(ours));
}

// Only MATE's schema is there: GNOME's and Cinnamon's back ends are refused without an
// abort, and with no X display there is no fallback either.
TEST(GSettingsMissing, AMissingSchemaIsRefusedCleanly) {
  testing_support::ScopedEnv no_display("DISPLAY", nullptr);
  CapturedLog log("wallpaper.missing");
  for (DesktopKind kind : {DesktopKind::kGnome, DesktopKind::kCinnamon}) {
    WallpaperInstaller installer(kind, log.get(), FixedDisplays({}));
    EXPECT_FALSE(installer.IsActiveDesktopEnabled());
    EXPECT_NE(installer.InstallWallpaper("/tmp/x.jpg", kPlacementZoom, true), S_OK);
    std::string path;
    EXPECT_NE(installer.GetCurrentWallpaper(&path, nullptr, true), S_OK);
  }
  EXPECT_EQ(log.Count("org.gnome.desktop.background is not installed"), 1) << log.text();
  EXPECT_EQ(log.Count("org.cinnamon.desktop.background is not installed"), 1) << log.text();
  WallpaperInstaller mate(DesktopKind::kMate, log.get(), FixedDisplays({}));
  EXPECT_EQ(mate.InstallWallpaper("/tmp/x.jpg", kPlacementZoom, true), S_OK);
}

// dconf, as desktops have it, behind a private bus: values land in dconf and nothing is said
// about the store.
TEST(GSettingsDconf, WritesThroughDconf) {
  TempFolder folder;
  CapturedLog log("wallpaper.dconf");
  WallpaperInstaller installer(DesktopKind::kGnome, log.get(), FixedDisplays({}));
  const std::string path = WritePicture(folder.File("a.jpg"), 8, 8, [](int, int) { return 0x123456u; });
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementSpan, true), S_OK);
  EXPECT_EQ(testing_support::Run("gsettings get org.gnome.desktop.background picture-uri"),
            "'" + UriOf(path) + "'");
  EXPECT_EQ(testing_support::Run("gsettings get org.gnome.desktop.background picture-options"), "'spanned'");
  // dconf's own database holds them, not a keyfile.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(IsFile(std::string(config) + "/dconf/user"));
  EXPECT_FALSE(IsFile(std::string(config) + "/glib-2.0/settings/keyfile"));
  EXPECT_EQ(log.Count("not dconf"), 0) << log.text();
}

}  // namespace
}  // namespace orbiscape
