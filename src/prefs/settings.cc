/*
 * Defines the choice menus of the preferences window, each a titled list of entries with a display
 * text and a short name, and maps between a stored value and an entry. A value is the entry's
 * 1-based position, and separators take positions too, so FindMenuValue and FindMenuName agree
 * only through this shared counting. The file also derives the zoom slider position and each
 * monitor's default device name.
 */
#include "prefs/settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace orbiscape {
namespace {

// Each separator occupies a value, so in the projection menu Robinson is 7, not 6.
constexpr MenuEntry kSeparator{nullptr, nullptr};

constexpr MenuEntry kImageEntries[] = {
    {"Verdance\u2122 Satellite", "satellite"},
    {"Natural Color", "seasonal"},
    {"Political", "political"},
    {"Shaded Relief", "relief"},
};

constexpr MenuEntry kProjectionEntries[] = {
    {"Equirectangular", "equirectangular"},
    {"Van Der Grinten", "vandergrinten"},
    {"Miller", "miller"},
    {"Mercator", "mercator"},
    {"Transverse Mercator", "transverse-mercator"},
    kSeparator,
    {"Robinson", "robinson"},
    {"Mollweide", "mollweide"},
    {"Hammer", "hammer"},
    {"Sinusoidal", "sinusoidal"},
    kSeparator,
    {"Azimuthal", "azimuthal"},
    {"Globe", "globe"},
    kSeparator,
    {"Random", "random"},
};

constexpr MenuEntry kShadingEntries[] = {
    {"Real Moonlight", "real"},
    kSeparator,
    {"Full Moonlight", "full"},
    {"Variable Moonlight", "variable"},
    {"No Moonlight", "none"},
    kSeparator,
    {"Daylight Only", "daylight"},
};

// The table has 14 entries, so FindMenuValue returns nullptr for any value above 14.
constexpr MenuEntry kCenteringEntries[] = {
    {"Map Origin (0\u00B0N 0\u00B0E)", "origin"},
    kSeparator,
    {"Subsolar Point", "subsolar"},
    {"Subsolar Antipode", "subsolar-antipode"},
    {"Sublunar Point", "sublunar"},
    {"Sublunar Antipode", "sublunar-antipode"},
    kSeparator,
    {"Equatorial Sunset", "sunset"},
    {"Equatorial Sunrise", "sunrise"},
    {"Equatorial Moonset", "moonset"},
    {"Equatorial Moonrise", "moonrise"},
    kSeparator,
    {"Random", "random"},
    kSeparator,  // the favourite locations follow
};

constexpr MenuEntry kPositionEntries[] = {
    {"Use Windows Settings", "windows"},
    kSeparator,
    {"Center", "center"},
    {"Tile", "tile"},
    {"Stretch (Ignore Aspect Ratio)", "stretch"},
    {"Stretch (Retain Aspect Ratio)", "fill"},
};

const ChoiceMenu kImageMenu{154, "Image", kImageEntries};
const ChoiceMenu kProjectionMenu{158, "Projection", kProjectionEntries};
const ChoiceMenu kShadingMenu{159, "Shading", kShadingEntries};
const ChoiceMenu kCenteringMenu{4, "Centering", kCenteringEntries};
const ChoiceMenu kPositionMenu{160, "Position", kPositionEntries};

// Folds only A to Z; every other byte, including those of UTF-8 text, must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const ChoiceMenu& ImageMenu() { return kImageMenu; }
const ChoiceMenu& ProjectionMenu() { return kProjectionMenu; }
const ChoiceMenu& ShadingMenu() { return kShadingMenu; }
const ChoiceMenu& CenteringMenu() { return kCenteringMenu; }
const ChoiceMenu& PositionMenu() { return kPositionMenu; }

// Values below 1, past the end, or on a separator give nullptr. For example, shading 2 is a
// separator and shading 3 is Full Moonlight.
const MenuEntry* FindMenuValue(const ChoiceMenu& menu, int value) {
  if (value < 1 || static_cast<std::size_t>(value) > menu.entries.size()) return nullptr;
  const MenuEntry& e = menu.entries[static_cast<std::size_t>(value) - 1];
  return e.separator() ? nullptr : &e;
}

// Matches the display text exactly, or the short name ignoring ASCII case. "MERCATOR" in the
// projection menu gives 4, and an unknown name gives 0.
int FindMenuName(const ChoiceMenu& menu, std::string_view name) {
  for (std::size_t i = 0; i < menu.entries.size(); ++i) {
    const MenuEntry& e = menu.entries[i];
    if (e.separator()) continue;
    if (name == e.text || EqualsIgnoringAsciiCase(name, e.name)) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Twenty slider steps per unit of zoom, rounded half away from zero: 1.0 gives 20 and 1.23 gives
// 25.
int SliderFromZoom(double zoom) { return static_cast<int>(std::lround(zoom * 20.0)); }

std::string DisplayDeviceNameFor(int monitor) {
  char buf[128];
  // Monitor 2 gives \\.\DISPLAY2; the buffer has room for the digits of any int.
  std::snprintf(buf, sizeof buf, "\\\\.\\DISPLAY%d", monitor);
  return buf;
}

// Every other field comes from the record's constructor defaults.
DisplaySettings DefaultDisplaySettings(int monitor) {
  DisplaySettings s;
  s.DisplayDeviceName = DisplayDeviceNameFor(monitor);
  return s;
}

}  // namespace orbiscape
