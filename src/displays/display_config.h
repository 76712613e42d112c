// The display configuration as the session's display server reports it: every output, whether
// it is connected and shown, what it shows, and where. The monitor enumerator and the display
// rectangles are built on one such snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/result.h"

namespace orbiscape {

// The kind of connector, with the values the display configuration of Windows gives them, so
// that monitors rank the same way (a laptop panel first).
enum class OutputTechnology : std::int32_t {
  kOther = -1,
  kHd15 = 0,  // VGA
  kSVideo = 1,
  kCompositeVideo = 2,
  kComponentVideo = 3,
  kDvi = 4,
  kHdmi = 5,
  kLvds = 6,
  kDJpn = 8,
  kSdi = 9,
  kDisplayPortExternal = 10,
  kDisplayPortEmbedded = 11,
  kUdiExternal = 12,
  kUdiEmbedded = 13,
  kSdtvDongle = 14,
  kInternal = INT32_MIN,
};

struct DisplayRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

// The smallest rectangle holding both; an empty one adds nothing.
DisplayRect UnionRect(const DisplayRect& a, const DisplayRect& b);

// One output of the display server, in the server's order.
struct DisplayTarget {
  std::uint64_t adapter = 0;    // the graphics adapter; outputs are numbered adapter by adapter
  std::uint32_t target_id = 0;  // the output's position in the server's order, from 0
  std::string source;           // what the output shows (its CRTC); outputs showing the same
                                // source are clones. Unique per output when it shows nothing.
  bool available = false;       // a monitor is connected
  bool active = false;          // it shows part of the desktop
  OutputTechnology technology = OutputTechnology::kOther;
  std::string connector;        // the server's name of the output ("eDP-1", "HDMI-A-1")
  std::string device_name;      // "\\.\DISPLAYk", k its position in the server's order from 1
  DisplayRect rect;             // in physical pixels, desktop coordinates; empty when inactive
};

// The technology a connector name stands for: eDP → embedded DisplayPort; LVDS, DSI →
// embedded UDI... as the table in the .cc says; anything unknown → kOther.
OutputTechnology TechnologyOfConnector(std::string_view connector);

// "\\.\DISPLAY" followed by the number.
std::string DeviceNameOf(std::uint32_t number);

// Reads the display configuration into `targets`.
using DisplaySource = std::function<HRESULT(std::vector<DisplayTarget>* targets)>;

// The session's display server: Wayland when WAYLAND_DISPLAY is set, else X11 when DISPLAY
// is set, else no display at all (no targets, S_OK).
HRESULT ReadSessionDisplays(std::vector<DisplayTarget>* targets);
// The RandR outputs of the X server `display` (null: $DISPLAY).
HRESULT ReadX11Displays(const char* display, std::vector<DisplayTarget>* targets);
// The wl_output globals of the Wayland compositor `display` (null: $WAYLAND_DISPLAY).
HRESULT ReadWaylandDisplays(const char* display, std::vector<DisplayTarget>* targets);

// A layout given by hand, "WxH+X+Y[,WxH+X+Y...]": active monitors \\.\DISPLAY1, 2, ... in
// the order given. kErrParam for anything else (sizes 1..32767, positions within ±32767).
HRESULT ParseMonitorLayout(std::string_view text, std::vector<DisplayTarget>* targets);

// A source that answers a fixed snapshot.
DisplaySource FixedDisplays(std::vector<DisplayTarget> targets);

// The union of the rectangles of the shown monitors (the virtual desktop).
DisplayRect VirtualDesktopRect(const std::vector<DisplayTarget>& targets);
// The rectangle of the shown monitor with that device name; E_FAIL when none has it.
HRESULT DisplayRectOf(const std::vector<DisplayTarget>& targets, std::string_view device_name,
                      DisplayRect* rect);

}  // namespace orbiscape
