// The settings records: what picture is drawn on each monitor and how, the general settings
// and the proxy record. Plain data; the preference store (prefs/preferences.h) reads and
// writes them. Coded settings hold the 1-based position of the chosen entry in the menu that
// lists the choices, separators counted; the menus are the tables below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/city_record.h"

namespace orbiscape {

// The application's property-list domain and the dictionary keys of the preference file.
inline constexpr char kPrefsDomain[] = "com.quillfern.orbiscape3";
inline constexpr char kGeneralPrefsKey[] = "GeneralPrefs";
inline constexpr char kDisplayKeyFormat[] = "Display %d";  // monitor number from 1

// ---- menus and their codings ---------------------------------------------------------------

// One line of a choice menu. A separator has no text; its position is never a stored value.
struct MenuEntry {
  const char* text;  // the text shown, UTF-8; nullptr for a separator
  const char* name;  // short command-line name; nullptr for a separator
  bool separator() const { return text == nullptr; }
};

struct ChoiceMenu {
  int resource_id;                // the menu resource number
  const char* title;              // its title
  std::span<const MenuEntry> entries;  // entry i has the coded value i + 1
};

// `MapGraphic`, menu 154 "Image".
enum MapGraphicValue : std::int16_t {
  kGraphicSatellite = 1,     // "Verdance™ Satellite", satellite day map
  kGraphicNaturalColor = 2,  // "Natural Color", seasonal (monthly) satellite map
  kGraphicPolitical = 3,     // "Political"
  kGraphicShadedRelief = 4,  // "Shaded Relief"
};

// `MapProjection`, menu 158 "Projection"; 6, 11 and 14 are separators.
enum MapProjectionValue : std::int16_t {
  kProjectionEquirectangular = 1,
  kProjectionVanDerGrinten = 2,
  kProjectionMiller = 3,
  kProjectionMercator = 4,
  kProjectionTransverseMercator = 5,
  kProjectionRobinson = 7,
  kProjectionMollweide = 8,
  kProjectionHammer = 9,
  kProjectionSinusoidal = 10,
  kProjectionAzimuthal = 12,
  kProjectionGlobe = 13,
  kProjectionRandom = 15,
};

// `MapShading`, menu 159 "Shading"; 2 and 6 are separators.
enum MapShadingValue : std::int16_t {
  kShadingRealMoonlight = 1,
  kShadingFullMoonlight = 3,
  kShadingVariableMoonlight = 4,
  kShadingNoMoonlight = 5,
  kShadingDaylightOnly = 7,
};

// `MapCenter`, menu 4 "Centering" followed by the favourite locations; 2, 7, 12 and 14 are
// separators (the named values are astronomy/map_center.h's MapCenterValue). Bit 15 marks a
// favourite, the lower 15 bits are its index in `FavoritesList`.
inline constexpr std::uint16_t kCenterFavoriteFlag = 0x8000;
inline constexpr std::uint16_t kCenterFavoriteIndexMask = 0x7FFF;

constexpr bool IsFavoriteCenter(std::uint16_t center) {
  return (center & kCenterFavoriteFlag) != 0;
}
constexpr std::uint16_t FavoriteCenterIndex(std::uint16_t center) {
  return center & kCenterFavoriteIndexMask;
}
constexpr std::uint16_t FavoriteCenter(std::uint16_t index) {
  return static_cast<std::uint16_t>(kCenterFavoriteFlag | (index & kCenterFavoriteIndexMask));
}

// `MapBackgroundStyle`, menu 160 "Position"; 2 is a separator.
enum MapBackgroundStyleValue : std::uint8_t {
  kBackgroundWindowsSettings = 1,  // the placement the desktop picture has in the system
  kBackgroundCenter = 3,
  kBackgroundTile = 4,
  kBackgroundStretch = 5,      // ignore aspect ratio
  kBackgroundStretchFit = 6,   // retain aspect ratio
};
// The placement handed to the background loader: value − 3 (Center 0, Tile 1, Stretch 2,
// Stretch retaining the aspect ratio 3; "Use Windows Settings" gives −2, i.e. no placement).
constexpr int BackgroundPlacement(std::uint8_t style) { return static_cast<int>(style) - 3; }

const ChoiceMenu& ImageMenu();       // 154
const ChoiceMenu& ProjectionMenu();  // 158
const ChoiceMenu& ShadingMenu();     // 159
const ChoiceMenu& CenteringMenu();   // 4 (the favourites follow it, not listed here)
const ChoiceMenu& PositionMenu();    // 160

// The entry with the coded `value`, or nullptr for a separator or a value out of the menu.
const MenuEntry* FindMenuValue(const ChoiceMenu& menu, int value);
// The coded value of the entry whose text or command-line name is `name` (ASCII case
// ignored for names), or 0 when none.
int FindMenuName(const ChoiceMenu& menu, std::string_view name);

// ---- ranges --------------------------------------------------------------------------------
// The preferences window keeps values inside these; the renderer takes them as they come.

inline constexpr double kMapZoomMin = 0.5, kMapZoomMax = 4.0, kMapZoomStep = 0.05;
inline constexpr int kZoomSliderMin = 10, kZoomSliderMax = 80;  // value = slider / 20
inline constexpr double kContrastMin = 50.0, kContrastMax = 200.0;
inline constexpr double kCloudIntensityMin = 0.0, kCloudIntensityMax = 100.0;
inline constexpr int kUpdateFrequencyMin = 1, kUpdateFrequencyMax = 15;  // minutes

constexpr double ZoomFromSlider(int slider) { return slider / 20.0; }
int SliderFromZoom(double zoom);  // rounded to the nearest slider step
constexpr int ZoomPercentForSlider(int slider) { return slider * 5; }

// In-memory limits of the strings, in UTF-16 units including the terminator.
inline constexpr std::size_t kMaxPathUnits = 260;
inline constexpr std::size_t kMaxDeviceNameUnits = 32;

// ---- records -------------------------------------------------------------------------------
// The stored key, default and range of every field are given once, in the settings tables
// (prefs/setting_table.h); a record made by its constructor holds the defaults.

// One monitor's settings, dictionary "Display %d". Field names are the stored keys. Strings
// are UTF-8 in memory.
struct DisplaySettings {
  DisplaySettings();

  bool MapActive;
  bool MapShowClouds;
  std::int16_t MapGraphic;
  std::int16_t MapShading;
  std::int16_t MapProjection;
  std::uint16_t MapCenter;
  double MapZoom;
  double Contrast;                    // percent
  double MapCloudIntensity;           // percent
  bool MapInvert;
  std::int16_t UpdateFrequency;       // minutes
  bool MapOverlay;
  bool MapWinDesktopPicture;
  std::string MapUserBackground;      // full path of the user's own picture
  std::uint8_t MapBackgroundStyle;
  CityRecord CenterLocation;
  std::string DisplayDeviceName;      // read only; "\\.\DISPLAY%d" by default

  bool operator==(const DisplaySettings&) const = default;
};

// The defaults of monitor `monitor` (from 1): the record above with its device name.
DisplaySettings DefaultDisplaySettings(int monitor);
// "\\.\DISPLAY%d" for `monitor`.
std::string DisplayDeviceNameFor(int monitor);

// The proxy part of the general settings as one record. `password` is a secret: keep it out
// of logs. A record overwrites its password's characters before it lets go of them (when it
// is destroyed or assigned over); it is copied, never moved, so no buffer leaves with them.
struct ProxySettings {
  ProxySettings();
  ProxySettings(const ProxySettings& other) = default;
  ProxySettings& operator=(const ProxySettings& other);
  ~ProxySettings();

  bool enabled;                          // "ProxyEnabled"
  bool use_system_settings;              // "UseIESettings"
  std::optional<std::string> address;    // "ProxyAddress"
  std::int16_t port;                     // "ProxyPort"
  bool requires_auth;                    // "ProxyRequireAuth"
  std::optional<std::string> user_name;  // "ProxyUserName"
  std::optional<std::string> password;   // remembered while remember_password is set
  bool remember_password;                // "ProxyRememberPswd"

  bool operator==(const ProxySettings&) const = default;
};

// The dictionary "GeneralPrefs". Field names are the stored keys ("Home Location" →
// HomeLocation); the proxy keys are gathered in `proxy`.
struct GeneralSettings {
  GeneralSettings();

  std::vector<CityRecord> FavoritesList;  // key removed when empty
  CityRecord HomeLocation;
  bool LocalDSTActive;          // always written as false; no effect
  bool FirstRun;
  std::int16_t CurrentTab;
  bool MultimonitorSupport;
  bool NotActiveDesktop;
  bool HideTrayIcon;            // the negation of "Show system tray icon"
  bool MapRestore;
  bool MapDistribute;
  bool EnableCloudImage;
  ProxySettings proxy;

  bool operator==(const GeneralSettings&) const = default;
};

// Stored keys.
namespace keys {
inline constexpr char kMapActive[] = "MapActive";
inline constexpr char kMapShowClouds[] = "MapShowClouds";
inline constexpr char kMapGraphic[] = "MapGraphic";
inline constexpr char kMapShading[] = "MapShading";
inline constexpr char kMapProjection[] = "MapProjection";
inline constexpr char kMapCenter[] = "MapCenter";
inline constexpr char kMapZoom[] = "MapZoom";
inline constexpr char kContrast[] = "Contrast";
inline constexpr char kMapCloudIntensity[] = "MapCloudIntensity";
inline constexpr char kMapInvert[] = "MapInvert";
inline constexpr char kUpdateFrequency[] = "UpdateFrequency";
inline constexpr char kMapOverlay[] = "MapOverlay";
inline constexpr char kMapWinDesktopPicture[] = "MapWinDesktopPicture";
inline constexpr char kMapUserBackground[] = "MapUserBackground";
inline constexpr char kMapBackgroundStyle[] = "MapBackgroundStyle";
inline constexpr char kCenterLocation[] = "CenterLocation";
inline constexpr char kDisplayDeviceName[] = "DisplayDeviceName";

inline constexpr char kFavoritesList[] = "FavoritesList";
inline constexpr char kHomeLocation[] = "Home Location";
inline constexpr char kLocalDSTActive[] = "LocalDSTActive";
inline constexpr char kFirstRun[] = "FirstRun";
inline constexpr char kCurrentTab[] = "CurrentTab";
inline constexpr char kMultimonitorSupport[] = "MultimonitorSupport";
inline constexpr char kNotActiveDesktop[] = "NotActiveDesktop";
inline constexpr char kHideTrayIcon[] = "HideTrayIcon";
inline constexpr char kMapRestore[] = "MapRestore";
inline constexpr char kMapDistribute[] = "MapDistribute";
inline constexpr char kEnableCloudImage[] = "EnableCloudImage";
inline constexpr char kProxyEnabled[] = "ProxyEnabled";
inline constexpr char kUseIESettings[] = "UseIESettings";
inline constexpr char kProxyAddress[] = "ProxyAddress";
inline constexpr char kProxyPort[] = "ProxyPort";
inline constexpr char kProxyRequireAuth[] = "ProxyRequireAuth";
inline constexpr char kProxyUserName[] = "ProxyUserName";
inline constexpr char kProxyRememberPswd[] = "ProxyRememberPswd";
inline constexpr char kInactiveSession[] = "InactiveSession";
}  // namespace keys

}  // namespace orbiscape
