// The wallpaper back ends, one file each, and their table. A back end sets and reads one
// desktop's wallpaper and records and restores every value of it that we change.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "displays/display_config.h"
#include "output/wallpaper.h"
#include "toolbox/result.h"

namespace log4cpp {
class Category;
}
typedef struct _GDBusConnection GDBusConnection;

namespace orbiscape {

// One picture on one monitor, or on all of them when `connector` is empty.
struct MonitorPicture {
  std::string connector;
  std::string path;
  friend bool operator==(const MonitorPicture&, const MonitorPicture&) = default;
};

// What a desktop shows: one picture for every monitor (a single entry with an empty
// connector) or one per monitor, and the placement code.
struct WallpaperSetting {
  std::vector<MonitorPicture> pictures;
  std::int32_t placement = kPlacementCentre;
  friend bool operator==(const WallpaperSetting&, const WallpaperSetting&) = default;
};

// A back end's record of the user's wallpaper: names and values in the back end's own
// terms (a value is text the back end alone reads, e.g. a GVariant in its text form). The
// name kStateAbsent as a value means "not set" (to be removed again on restore).
using WallpaperState = std::vector<std::pair<std::string, std::string>>;
inline constexpr const char* kStateAbsent = "@absent";

// The monitors a back end addresses: the shown outputs with their connector names and
// rectangles, in the server's order.
using MonitorList = std::vector<DisplayTarget>;

class WallpaperBackend {
 public:
  virtual ~WallpaperBackend() = default;
  // The desktop's name as ORBISCAPE_DESKTOP gives it.
  virtual const char* Name() const = 0;
  // Whether the desktop shows one picture over all monitors itself (else the picture is cut
  // per monitor).
  virtual bool CanSpan() const = 0;
  // Puts `setting` on the desktop. A per-monitor setting names every shown monitor.
  virtual HRESULT Apply(const WallpaperSetting& setting, const MonitorList& monitors) = 0;
  // What the desktop shows now; an empty path when it shows no picture.
  virtual HRESULT Read(const MonitorList& monitors, WallpaperSetting* setting) = 0;
  // Every value Apply changes, as the desktop has it now. What cannot be named by a value (a
  // picture that exists only in the display server) is copied into `data_folder` (ending
  // with '/').
  virtual HRESULT SaveState(const MonitorList& monitors, const std::string& data_folder, WallpaperState* state) = 0;
  // Puts back the values of SaveState.
  virtual HRESULT RestoreState(const WallpaperState& state) = 0;
};

// Makes the back end, or null when its desktop's interface cannot be reached at all (a
// missing schema, no bus, no compositor); the reason is logged.
using BackendMaker = std::unique_ptr<WallpaperBackend> (*)(log4cpp::Category* log);

struct BackendEntry {
  DesktopKind kind;
  BackendMaker make;
};

// Every back end, by desktop.
std::span<const BackendEntry> WallpaperBackends();

std::unique_ptr<WallpaperBackend> MakeGnomeBackend(log4cpp::Category* log);
std::unique_ptr<WallpaperBackend> MakeCinnamonBackend(log4cpp::Category* log);
std::unique_ptr<WallpaperBackend> MakeMateBackend(log4cpp::Category* log);
std::unique_ptr<WallpaperBackend> MakeKdeBackend(log4cpp::Category* log);
std::unique_ptr<WallpaperBackend> MakeXfceBackend(log4cpp::Category* log);
std::unique_ptr<WallpaperBackend> MakeLxqtBackend(log4cpp::Category* log);
std::unique_ptr<WallpaperBackend> MakeSwayBackend(log4cpp::Category* log);
std::unique_ptr<WallpaperBackend> MakeX11Backend(log4cpp::Category* log);

// A desktop's own name (or number) for a placement code: each back end keeps a table of them.
template <typename Value>
struct PlacementName {
  std::int32_t placement;
  Value value;
};

// The desktop's value for `placement`, `otherwise` when the table has none.
template <typename Value, std::size_t N>
constexpr Value ValueOfPlacement(const PlacementName<Value> (&table)[N], std::int32_t placement, Value otherwise) {
  for (const PlacementName<Value>& p : table)
    if (p.placement == placement) return p.value;
  return otherwise;
}

// The placement code of the desktop's `value`, centre when the table does not know it.
template <typename Value, std::size_t N>
constexpr std::int32_t PlacementOfValue(const PlacementName<Value> (&table)[N], Value value) {
  for (const PlacementName<Value>& p : table)
    if (p.value == value) return p.placement;
  return kPlacementCentre;
}

// The source name of the wallpaper's log lines.
inline constexpr const char* kWallpaperSource = "CWallpaper";

// The session bus (a new reference), or null, logged as a reason `desktop` cannot be reached.
GDBusConnection* SessionBus(log4cpp::Category* log, const char* desktop);

// The path of a file:// URI ("" for anything else) and the file:// URI of an absolute path.
std::string PathOfFileUri(const std::string& uri);
std::string FileUriOf(const std::string& path);

}  // namespace orbiscape
