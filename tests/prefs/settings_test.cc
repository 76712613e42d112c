/*
 * Tests the preference model in four parts: choice menus and the coded values, texts and names in
 * them; the helpers that convert favorite-center codes, background styles and zoom slider
 * positions; the default display and general records; and the setting tables. Each table row is
 * checked against a default-constructed record. Tables that write to the same dictionary share one
 * key set, so a key repeated between the general and proxy tables is caught as a duplicate.
 */
#include "prefs/settings.h"
#include "prefs/setting_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

namespace orbiscape {
namespace {

// Coded values and separators of the choice menus (menus 154, 158, 159, 4, 160).
TEST(SettingsMenus, ValuesAndSeparators) {
  // A separator holds a menu position but no coded value, so FindMenuValue must answer null for
  // it, just as it does outside the range.
  struct Case {
    const ChoiceMenu& menu;
    std::vector<int> values;      // coded values with an entry
    std::vector<int> separators;  // positions that never occur as values
  };
  const Case cases[] = {
      {ImageMenu(), {1, 2, 3, 4}, {}},
      {ProjectionMenu(), {1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 15}, {6, 11, 14}},
      {ShadingMenu(), {1, 3, 4, 5, 7}, {2, 6}},
      {CenteringMenu(), {1, 3, 4, 5, 6, 8, 9, 10, 11, 13}, {2, 7, 12, 14}},
      {PositionMenu(), {1, 3, 4, 5, 6}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu.title);
    for (int v : c.values) EXPECT_NE(FindMenuValue(c.menu, v), nullptr) << v;
    for (int v : c.separators) EXPECT_EQ(FindMenuValue(c.menu, v), nullptr) << v;
    // Zero and the value one past the entry count fall outside every menu's coded range, so both
    // lookups must find nothing.
    EXPECT_EQ(FindMenuValue(c.menu, 0), nullptr);
    EXPECT_EQ(FindMenuValue(c.menu, static_cast<int>(c.menu.entries.size()) + 1), nullptr);
  }
}

TEST(SettingsMenus, TextsAndNames) {
  struct Case {
    const ChoiceMenu& menu;
    int value;
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {ImageMenu(), kGraphicNaturalColor, "Natural Color", "seasonal"},
      {ProjectionMenu(), kProjectionTransverseMercator, "Transverse Mercator",
       "transverse-mercator"},
      {ProjectionMenu(), kProjectionRobinson, "Robinson", "robinson"},
      {ProjectionMenu(), kProjectionRandom, "Random", "random"},
      {ShadingMenu(), kShadingDaylightOnly, "Daylight Only", "daylight"},
      {CenteringMenu(), 11, "Equatorial Moonrise", "moonrise"},
      {CenteringMenu(), 13, "Random", "random"},
      {PositionMenu(), kBackgroundStretchFit, "Stretch (Retain Aspect Ratio)", "fill"},
  };
  for (const Case& c : cases) {
    const MenuEntry* e = FindMenuValue(c.menu, c.value);
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_STREQ(e->text, c.text);
    // FindMenuName accepts either the short name or the display text, and the two need not look
    // alike: "Natural Color" is named "seasonal".
    EXPECT_EQ(FindMenuName(c.menu, c.name), c.value);
    EXPECT_EQ(FindMenuName(c.menu, c.text), c.value);
  }
  // Name lookup ignores case, and an unknown name answers 0, which the first test shows no menu
  // uses as a value.
  EXPECT_EQ(FindMenuName(ProjectionMenu(), "GLOBE"), kProjectionGlobe);
  EXPECT_EQ(FindMenuName(ProjectionMenu(), "cylindrical"), 0);
}

TEST(SettingsCodes, FavoriteCenterAndPlacement) {
  // The 0x8000 bit marks a favorite, and the low bits hold its index, so 0x8002 and index 2
  // convert into each other, while 13 is a plain centering value.
  EXPECT_TRUE(IsFavoriteCenter(0x8002));
  EXPECT_EQ(FavoriteCenterIndex(0x8002), 2);
  EXPECT_EQ(FavoriteCenter(2), 0x8002);
  EXPECT_FALSE(IsFavoriteCenter(13));
  EXPECT_EQ(BackgroundPlacement(kBackgroundCenter), 0);
  EXPECT_EQ(BackgroundPlacement(kBackgroundStretchFit), 3);
  // The expected values fit zoom = slider / 20 and percent = slider × 5. Slider 10 gives 0.5,
  // slider 80 gives 4.0 and 400 percent, and zoom 1.05 maps back to 21.
  EXPECT_EQ(ZoomFromSlider(10), 0.5);
  EXPECT_EQ(ZoomFromSlider(80), 4.0);
  EXPECT_EQ(SliderFromZoom(1.05), 21);
  EXPECT_EQ(ZoomPercentForSlider(80), 400);
}

// A monitor that has never been configured.
TEST(SettingsDefaults, Display) {
  // The argument is the monitor number, which ends up in the device name; the source escapes make
  // that name read \\.\DISPLAY2.
  DisplaySettings s = DefaultDisplaySettings(2);
  EXPECT_TRUE(s.MapActive);
  EXPECT_FALSE(s.MapShowClouds);
  EXPECT_EQ(s.MapGraphic, kGraphicSatellite);
  EXPECT_EQ(s.MapShading, kShadingRealMoonlight);
  EXPECT_EQ(s.MapProjection, kProjectionEquirectangular);
  EXPECT_EQ(s.MapCenter, 1);  // the map origin
  EXPECT_EQ(s.MapZoom, 1.0);
  EXPECT_EQ(s.Contrast, 100.0);
  EXPECT_EQ(s.MapCloudIntensity, 100.0);
  EXPECT_FALSE(s.MapInvert);
  EXPECT_EQ(s.UpdateFrequency, 5);
  EXPECT_FALSE(s.MapOverlay);
  EXPECT_TRUE(s.MapWinDesktopPicture);
  EXPECT_EQ(s.MapBackgroundStyle, kBackgroundWindowsSettings);
  EXPECT_EQ(s.CenterLocation, LondonCityRecord());
  EXPECT_EQ(s.DisplayDeviceName, "\\\\.\\DISPLAY2");
}

TEST(SettingsDefaults, General) {
  // Unlike the display record, the general record gets its defaults from its own constructor. The
  // proxy password starts absent, not as an empty string.
  GeneralSettings g;
  EXPECT_EQ(g.HomeLocation, LondonCityRecord());
  EXPECT_TRUE(g.FavoritesList.empty());
  EXPECT_TRUE(g.LocalDSTActive);
  EXPECT_TRUE(g.FirstRun);
  EXPECT_EQ(g.CurrentTab, 0);
  EXPECT_FALSE(g.MultimonitorSupport);
  EXPECT_TRUE(g.NotActiveDesktop);
  EXPECT_FALSE(g.HideTrayIcon);
  EXPECT_TRUE(g.MapRestore);
  EXPECT_FALSE(g.MapDistribute);
  EXPECT_TRUE(g.EnableCloudImage);
  EXPECT_FALSE(g.proxy.enabled);
  EXPECT_TRUE(g.proxy.use_system_settings);
  EXPECT_EQ(g.proxy.port, 0);
  EXPECT_FALSE(g.proxy.requires_auth);
  EXPECT_FALSE(g.proxy.remember_password);
  EXPECT_FALSE(g.proxy.password.has_value());
}

// The rows of each dictionary name distinct keys, strings have a capacity, and every default
// lies inside its row's range.
template <class Record>
void CheckTable(std::span<const Setting<Record>> table, std::set<std::string>& keys) {
  // Defaults come from a default-constructed Record. The visitor receives a pointer-to-member out
  // of the row's variant and branches on that member's type at compile time.
  const Record defaults;
  for (const Setting<Record>& row : table) {
    SCOPED_TRACE(row.key);
    // insert reports false for its second part when the key is already in the set, including keys
    // added by an earlier table.
    EXPECT_TRUE(keys.insert(row.key).second) << "key twice";
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(defaults.*member)>;
          if constexpr (std::is_arithmetic_v<T>) {
            // A row whose min is not below its max gives no range, so its default goes unchecked.
            if (row.limits.min < row.limits.max) {
              EXPECT_GE(static_cast<double>(defaults.*member), row.limits.min);
              EXPECT_LE(static_cast<double>(defaults.*member), row.limits.max);
            }
          } else if constexpr (std::is_same_v<T, std::string> ||
                               std::is_same_v<T, std::optional<std::string>>) {
            EXPECT_GT(row.limits.capacity, 1u);
          }
        },
        row.field);
  }
}

TEST(SettingsTable, RowsAreConsistent) {
  std::set<std::string> display, general;
  CheckTable(DisplaySettingsTable(), display);
  EXPECT_EQ(display.size(), 17u);
  CheckTable(GeneralSettingsTable(), general);
  // The proxy keys go into the same set, so 18 is the number of distinct keys across both tables.
  CheckTable(ProxySettingsTable(), general);  // the same dictionary, "GeneralPrefs"
  EXPECT_EQ(general.size(), 18u);              // the password's key is kept apart
  EXPECT_EQ(general.count(keys::kInactiveSession), 0u);
}

}  // namespace
}  // namespace orbiscape
