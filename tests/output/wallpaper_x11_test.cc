// The X11 root pixmap back end on Xorg with the dummy driver, started around this program by
// CTest (start-x-dummy.sh --outputs 1920x1080,1280x1024): what the root pixmap and the screen
// show at each monitor, per layout; the previous setter's pixmap freed; no pixmap left over.
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output/wallpaper.h"
#include "wallpaper_screen_support.h"
#include "wallpaper_test_support.h"

namespace orbiscape {
namespace {

using testing_support::NearColour;
using testing_support::ShownOutputs;

using testing_support::TempFolder;
using testing_support::WritePicture;

class X {
 public:
  X() : c_(xcb_connect(nullptr, nullptr)) { screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data; }
  ~X() { xcb_disconnect(c_); }

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  xcb_pixmap_t PixmapOf(const char* atom) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, screen_->root, Atom(atom), XCB_ATOM_PIXMAP, 0, 1), nullptr);
    xcb_pixmap_t p = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 4) std::memcpy(&p, xcb_get_property_value(r), 4);
    std::free(r);
    return p;
  }
  // The 0x00RRGGBB pixel at (x, y) of a drawable; 0xFFFFFFFF when it cannot be read.
  std::uint32_t Pixel(xcb_drawable_t d, int x, int y) {
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, d, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          1, 1, ~0u),
        nullptr);
    std::uint32_t p = 0xFFFFFFFF;
    if (r && xcb_get_image_data_length(r) >= 4) {
      std::memcpy(&p, xcb_get_image_data(r), 4);
      p &= 0xFFFFFF;
    }
    std::free(r);
    return p;
  }
  // The clients the server holds, closed ones kept with their resources included.
  int Clients() {
    xcb_res_query_clients_reply_t* r = xcb_res_query_clients_reply(c_, xcb_res_query_clients(c_), nullptr);
    const int n = r ? static_cast<int>(r->num_clients) : -1;
    std::free(r);
    return n;
  }
  bool Exists(xcb_drawable_t d) {
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, d), nullptr);
    std::free(r);
    return r != nullptr;
  }
  xcb_window_t root() const { return screen_->root; }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// A layout of the two outputs and what each one must show of a spanning picture.
struct Layout {
  const char* name;
  const char* xrandr;  // the arrangement, from DUMMY0 1920x1080 and DUMMY1 1280x1024
};
constexpr Layout kLayouts[] = {
    {"side by side", "xrandr --output DUMMY1 --mode 1280x1024 --right-of DUMMY0"},
    {"stacked", "xrandr --output DUMMY1 --mode 1280x1024 --below DUMMY0"},
    {"left of the primary", "xrandr --output DUMMY1 --mode 1280x1024 --left-of DUMMY0"},
    {"clone", "xrandr --output DUMMY1 --mode 1280x1024 --same-as DUMMY0"},
};

class X11RootPixmap : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/desktop/start-x-dummy.sh";
    ::unsetenv("WAYLAND_DISPLAY");
  }
  TempFolder folder_;
  int pictures_ = 0;
  std::string Name() { return folder_.File("OrbiscapeWallpaper" + std::to_string(10000000 + ++pictures_) + ".JPG"); }
};

// A picture of the virtual desktop with a colour per monitor, spanned: each monitor shows its
// own colour at its centre, in the root pixmap and on the screen.
TEST_F(X11RootPixmap, EachMonitorShowsItsPartOfASpanningPicture) {
  X x;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    ASSERT_EQ(std::system((std::string(layout.xrandr) + " >/dev/null 2>&1").c_str()), 0);
    const std::vector<DisplayTarget> monitors = ShownOutputs();
    ASSERT_EQ(monitors.size(), 2u);
    // Where they overlap (a clone) the second monitor's colour shows.
    const std::string path = testing_support::WriteDesktopPicture(Name(), monitors);
    WallpaperInstaller installer(DesktopKind::kX11, nullptr);
    ASSERT_EQ(installer.InstallWallpaper(path, kPlacementSpan, true), S_OK);
    EXPECT_EQ(installer.LastBackend(), "x11");
    const xcb_pixmap_t pixmap = x.PixmapOf("_XROOTPMAP_ID");
    ASSERT_NE(pixmap, 0u);
    EXPECT_EQ(x.PixmapOf("ESETROOT_PMAP_ID"), pixmap);
    const bool clone = monitors[0].rect == monitors[1].rect ||
                       (monitors[0].rect.x == monitors[1].rect.x && monitors[0].rect.y == monitors[1].rect.y);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const DisplayRect& r = monitors[i].rect;
      // In a clone the smaller monitor's colour covers the top-left of the larger one.
      const std::uint32_t want = clone ? testing_support::kMonitorColours[1] : testing_support::kMonitorColours[i];
      const int cx = r.x + std::min(r.width, 1280) / 2, cy = r.y + std::min(r.height, 1024) / 2;
      EXPECT_TRUE(NearColour(x.Pixel(pixmap, cx, cy), want)) << monitors[i].connector << " " << std::hex
                                                              << x.Pixel(pixmap, cx, cy);
      EXPECT_TRUE(NearColour(x.Pixel(x.root(), cx, cy), want)) << monitors[i].connector << " on screen";
    }
    testing_support::ExpectReadBack(installer, path, kPlacementSpan);
  }
  ASSERT_EQ(std::system("xrandr --output DUMMY1 --mode 1280x1024 --right-of DUMMY0 >/dev/null 2>&1"), 0);
}

// A small picture centred: every monitor shows it at its centre, black at its corners.
TEST_F(X11RootPixmap, CentresThePictureOnEachMonitor) {
  X x;
  const std::string path = WritePicture(Name(), 64, 48, [](int, int) { return 0xC020C0u; });
  WallpaperInstaller installer(DesktopKind::kX11, nullptr);
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementCentre, true), S_OK);
  const xcb_pixmap_t pixmap = x.PixmapOf("_XROOTPMAP_ID");
  for (const DisplayTarget& m : ShownOutputs()) {
    const DisplayRect& r = m.rect;
    EXPECT_TRUE(NearColour(x.Pixel(pixmap, r.x + r.width / 2, r.y + r.height / 2), 0xC020C0)) << m.connector;
    EXPECT_EQ(x.Pixel(pixmap, r.x + 2, r.y + 2), 0u) << m.connector;
  }
}

// Twenty pictures leave one pixmap of ours in the server: each install frees the one before.
// Another setter's pixmap is freed when both atoms name it, and kept when they disagree.
TEST_F(X11RootPixmap, FreesThePreviousPixmapAndLeaksNone) {
  X x;
  WallpaperInstaller installer(DesktopKind::kX11, nullptr);
  const std::string path = WritePicture(Name(), 320, 200, [](int px, int) { return px < 160 ? 0x102030u : 0x405060u; });
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementStretch, true), S_OK);
  const int clients = x.Clients();
  ASSERT_GT(clients, 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(installer.InstallWallpaper(path, kPlacementStretch, true), S_OK) << i;
  EXPECT_EQ(x.Clients(), clients);

  // hsetroot keeps its pixmap the same way and names it in both atoms: ours replaces it and
  // frees it.
  ASSERT_EQ(testing_support::Run("hsetroot -solid '#ff0000' >/dev/null 2>&1; echo $?"), "0");
  const xcb_pixmap_t theirs = x.PixmapOf("_XROOTPMAP_ID");
  ASSERT_TRUE(x.Exists(theirs));
  const int with_theirs = x.Clients();
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementStretch, true), S_OK);
  EXPECT_FALSE(x.Exists(theirs));
  EXPECT_EQ(x.Clients(), with_theirs);

  // Atoms that disagree belong to nobody we may kill: that pixmap's client stays.
  ASSERT_EQ(testing_support::Run("hsetroot -solid '#00ff00' >/dev/null 2>&1; echo $?"), "0");
  const xcb_pixmap_t kept = x.PixmapOf("_XROOTPMAP_ID");
  ASSERT_EQ(testing_support::Run("xprop -root -f ESETROOT_PMAP_ID 32x -set ESETROOT_PMAP_ID 0x1234"), "");
  const int disagreeing = x.Clients();
  ASSERT_EQ(installer.InstallWallpaper(path, kPlacementStretch, true), S_OK);
  EXPECT_TRUE(x.Exists(kept));
  EXPECT_EQ(x.Clients(), disagreeing + 1);
}

// The user's root picture recorded at start and put back at quit, also after a run that
// ended without putting it back.
TEST_F(X11RootPixmap, RestoresTheRecordedPicture) {
  X x;
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash" : "quit");
    TempFolder data;
    const std::string user = WritePicture(data.File("mine.jpg"), 100, 100, [](int, int) { return 0xF0A000u; });
    ASSERT_EQ(WallpaperInstaller(DesktopKind::kX11, nullptr).InstallWallpaper(user, kPlacementStretch, true), S_OK);
    const testing_support::Recorded recorded = testing_support::RestoreRoundTrip(
        [] { return std::make_unique<WallpaperInstaller>(DesktopKind::kX11, nullptr); }, data.path() + "/", crash,
        [](const std::string& path) { return WritePicture(path, 50, 50, [](int, int) { return 0x0000A0u; }); });
    EXPECT_EQ(recorded.path, user);
    WallpaperInstaller reader(DesktopKind::kX11, nullptr);
    testing_support::ExpectReadBack(reader, user, kPlacementStretch);
    EXPECT_TRUE(NearColour(x.Pixel(x.PixmapOf("_XROOTPMAP_ID"), 960, 540), 0xF0A000));
  }
}

// A root picture someone else set (its pixmap names no file) and a root with no picture at
// all: each comes back as it was after our pictures, also after a run that never restored.
TEST_F(X11RootPixmap, RestoresAnotherSettersPictureOrNone) {
  X x;
  struct Case {
    const char* what;
    const char* seed;         // the shell command that makes the user's root
    std::uint32_t colour;     // what the root shows then, at (100, 100)
  };
  const Case cases[] = {
      {"hsetroot's picture", "hsetroot -solid '#ff8800'", 0xFF8800},
      {"no picture", "xprop -root -remove _XROOTPMAP_ID; xprop -root -remove ESETROOT_PMAP_ID; xsetroot -solid black",
       0x000000},
  };
  for (const Case& c : cases) {
    for (bool crash : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (crash ? " crash" : " quit"));
      ASSERT_EQ(std::system((std::string(c.seed) + " >/dev/null 2>&1").c_str()), 0);
      const bool had_pixmap = x.PixmapOf("_XROOTPMAP_ID") != 0;
      TempFolder data;
      testing_support::RestoreRoundTrip(
          [] { return std::make_unique<WallpaperInstaller>(DesktopKind::kX11, nullptr); }, data.path() + "/", crash,
          [](const std::string& path) { return WritePicture(path, 50, 50, [](int, int) { return 0x0000A0u; }); });
      EXPECT_TRUE(NearColour(x.Pixel(x.root(), 100, 100), c.colour, 2)) << std::hex << x.Pixel(x.root(), 100, 100);
      EXPECT_EQ(x.PixmapOf("_XROOTPMAP_ID") != 0, had_pixmap);
      if (had_pixmap) {
        EXPECT_TRUE(NearColour(x.Pixel(x.PixmapOf("_XROOTPMAP_ID"), 100, 100), c.colour, 2));
      }
    }
  }
}

}  // namespace
}  // namespace orbiscape
