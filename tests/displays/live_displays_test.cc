// The monitors of real display servers, started around this program by CTest: Xorg with the
// dummy driver (X11Displays.*) and a headless sway (WaylandDisplays.*).
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "displays/monitor_enumerator.h"

namespace orbiscape {
namespace {

struct Shown {
  std::uint32_t number;
  std::string name;
  DisplayRect rect;
  friend bool operator==(const Shown&, const Shown&) = default;
  friend void PrintTo(const Shown& s, std::ostream* os) {
    *os << s.number << " " << s.name << " " << s.rect.width << "x" << s.rect.height << "+" << s.rect.x << "+"
        << s.rect.y;
  }
};

std::vector<Shown> Session() {
  Ref<IMonitorEnumerator> e;
  EXPECT_EQ(CreateMonitorEnumerator(e.Put()), S_OK);
  std::vector<Shown> out;
  if (!e) return out;
  std::uint32_t count = 0;
  e->GetCount(&count);
  for (std::uint32_t i = 1; i <= count; ++i) {
    Shown s{};
    char name[256];
    EXPECT_EQ(e->GetMonitor(i, &s.number, name, sizeof name), S_OK);
    s.name = name;
    EXPECT_EQ(e->GetRect(i, &s.rect), S_OK);
    out.push_back(s);
  }
  return out;
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Started as: start-x-dummy.sh --outputs 1920x1080,1280x1024,800x600,off:1024x768
TEST(X11Displays, OutputsInServerOrderAndHotPlug) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/desktop/start-x-dummy.sh";
  ::unsetenv("WAYLAND_DISPLAY");
  std::vector<DisplayTarget> targets;
  ASSERT_EQ(ReadSessionDisplays(&targets), S_OK);
  ASSERT_EQ(targets.size(), 16u);  // the dummy driver's DUMMY0..DUMMY15
  EXPECT_EQ(targets[0].connector, "DUMMY0");
  EXPECT_TRUE(targets[3].available);
  EXPECT_FALSE(targets[3].active);
  EXPECT_FALSE(targets[4].available);

  // DUMMY3 is connected but off: it takes number 4 and is not listed.
  EXPECT_EQ(Session(), (std::vector<Shown>{{1, "\\\\.\\DISPLAY1", {0, 0, 1920, 1080}},
                                           {2, "\\\\.\\DISPLAY2", {1920, 0, 1280, 1024}},
                                           {3, "\\\\.\\DISPLAY3", {3200, 0, 800, 600}}}));
  EXPECT_EQ(VirtualDesktopRect(targets), (DisplayRect{0, 0, 4000, 1080}));
  EXPECT_EQ(GetMonitorCount(), 3u);

  // Turned on, it shows up in a fresh snapshot; the one taken before keeps its state.
  Ref<IMonitorEnumerator> before;
  ASSERT_EQ(CreateMonitorEnumerator(before.Put()), S_OK);
  ASSERT_EQ(Shell("xrandr --output DUMMY3 --mode 1024x768 --pos 0x1080"), 0);
  std::vector<Shown> now = Session();
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[3], (Shown{4, "\\\\.\\DISPLAY4", {0, 1080, 1024, 768}}));
  std::uint32_t count = 0;
  before->GetCount(&count);
  EXPECT_EQ(count, 3u);

  // The first turned off: the others keep their device names, so their settings.
  ASSERT_EQ(Shell("xrandr --output DUMMY0 --off"), 0);
  now = Session();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0].name, "\\\\.\\DISPLAY2");
  EXPECT_EQ(now[0].number, 2u);
}

TEST(X11Displays, NoServerMeansNoMonitors) {
  ::unsetenv("WAYLAND_DISPLAY");
  std::vector<DisplayTarget> targets;
  EXPECT_EQ(ReadX11Displays(":4093", &targets), E_FAIL);
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  EXPECT_EQ(ReadSessionDisplays(&targets), S_OK);
  EXPECT_TRUE(targets.empty());
  EXPECT_EQ(GetMonitorCount(), 0u);
  ::setenv("DISPLAY", ":4093", 1);  // a display that is not there
  EXPECT_EQ(GetMonitorCount(), 0u);
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
}

// Started as: start-sway.sh --modes 1280x720,1024x768
TEST(WaylandDisplays, OutputsInAnnouncedOrderAtPhysicalSize) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run under tests/desktop/start-sway.sh";
  ::setenv("DISPLAY", ":4093", 1);  // the session is Wayland: X is not asked
  EXPECT_EQ(Session(), (std::vector<Shown>{{1, "\\\\.\\DISPLAY1", {0, 0, 1280, 720}},
                                           {2, "\\\\.\\DISPLAY2", {1280, 0, 1024, 768}}}));
  std::vector<DisplayTarget> targets;
  ASSERT_EQ(ReadSessionDisplays(&targets), S_OK);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1].connector, "HEADLESS-2");

  // At scale 2 the first monitor keeps its physical size: a picture twice its logical size.
  ASSERT_EQ(Shell("swaymsg output HEADLESS-1 scale 2"), 0);
  std::vector<Shown> now = Session();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].rect, (DisplayRect{0, 0, 1280, 720}));
  EXPECT_EQ(now[1].rect.width, 1024);
  EXPECT_GE(now[1].rect.x, 1280);  // never overlapping the first
}

}  // namespace
}  // namespace orbiscape
