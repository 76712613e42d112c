/*
 * Geometry and parsing helpers for display targets. ParseMonitorLayout chains ParseInt, Expect and
 * ParseOffset to build targets as a display server snapshot would; each of the three consumes from
 * the front of a string_view. FixedDisplays wraps such a snapshot as a DisplaySource.
 * VirtualDesktopRect and DisplayRectOf read only targets that are both available and active.
 */
#include "displays/display_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace orbiscape {

// Edges are summed in 64 bits so that x + width cannot wrap before the max is taken. Example:
// {0,0,1920,1080} with {1920,-100,1280,1024} gives left 0, top -100, right 3200 and bottom 1080,
// so the result is {0,-100,3200,1180}.
DisplayRect UnionRect(const DisplayRect& a, const DisplayRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const std::int64_t left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const std::int64_t right = std::max<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t bottom = std::max<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

OutputTechnology TechnologyOfConnector(std::string_view connector) {
  // Connector names of the kernel's DRM (and so of X and Wayland servers): the type, then a
  // dash or digits ("eDP-1", "HDMI-A-1", "DP-2", "DVI-I-1", "VGA-1", "LVDS1").
  struct Prefix {
    std::string_view name;
    OutputTechnology technology;
  };
  static constexpr Prefix kPrefixes[] = {
      {"eDP", OutputTechnology::kDisplayPortEmbedded}, {"LVDS", OutputTechnology::kLvds},
      {"DSI", OutputTechnology::kUdiEmbedded},         {"DP", OutputTechnology::kDisplayPortExternal},
      {"HDMI", OutputTechnology::kHdmi},               {"DVI", OutputTechnology::kDvi},
      {"VGA", OutputTechnology::kHd15},
  };
  // The first table entry whose name matches the start of the connector, ignoring case, decides
  // the result, so "hdmi-a-1" matches HDMI.
  for (const Prefix& p : kPrefixes) {
    if (connector.size() < p.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < p.name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(connector[i])) ==
             std::toupper(static_cast<unsigned char>(p.name[i]));
    if (!same) continue;
    // The type ends at a dash, a digit or the end: "DPI-1" is not DisplayPort.
    const char next = connector.size() > p.name.size() ? connector[p.name.size()] : '\0';
    if (next == '\0' || next == '-' || std::isdigit(static_cast<unsigned char>(next))) return p.technology;
  }
  return OutputTechnology::kOther;
}

std::string DeviceNameOf(std::uint32_t number) { return "\\\\.\\DISPLAY" + std::to_string(number); }

// The vector is cleared first, so when neither variable is set, or both are empty, the result is
// no targets and S_OK.
HRESULT ReadSessionDisplays(std::vector<DisplayTarget>* targets) {
  if (targets == nullptr) return kErrParam;
  targets->clear();
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') return ReadWaylandDisplays(nullptr, targets);
  const char* x11 = std::getenv("DISPLAY");
  if (x11 != nullptr && *x11 != '\0') return ReadX11Displays(nullptr, targets);
  return S_OK;
}

namespace {

// Reads a decimal integer from the front of `text` and drops what it read. A leading '-' is
// accepted; a leading '+' or a value that overflows int64 fails and leaves `text` unchanged.
bool ParseInt(std::string_view& text, std::int64_t* value) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin == end || *begin == '+') return false;
  auto [next, ec] = std::from_chars(begin, end, *value);
  if (ec != std::errc() || next == begin) return false;
  text.remove_prefix(static_cast<std::size_t>(next - begin));
  return true;
}

bool Expect(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// An offset of the form +N or -N.
bool ParseOffset(std::string_view& text, std::int64_t* value) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  // A second sign is refused here because ParseInt would accept "-5", which would let "+-5" pass
  // as -5.
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  if (!ParseInt(text, value)) return false;
  if (negative) *value = -*value;
  return true;
}

}  // namespace

// Each comma-separated item must be consumed whole. Any bad item fails the whole call, and
// `targets` keeps its old contents because the result is assigned only at the end. Empty text or a
// trailing comma gives an empty item, which fails. Example: "1920x1080+0+0,1280x1024+1920-56"
// gives \\.\DISPLAY1 at {0,0,1920,1080} and \\.\DISPLAY2 at {1920,-56,1280,1024}.
HRESULT ParseMonitorLayout(std::string_view text, std::vector<DisplayTarget>* targets) {
  if (targets == nullptr) return kErrParam;
  std::vector<DisplayTarget> parsed;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    std::int64_t w = 0, h = 0, x = 0, y = 0;
    if (!ParseInt(item, &w) || !Expect(item, 'x') || !ParseInt(item, &h) || !ParseOffset(item, &x) ||
        !ParseOffset(item, &y) || !item.empty())
      return kErrParam;
    // These bounds keep every value within int32, so the casts below cannot change them; a
    // negative size accepted by ParseInt fails here.
    if (w < 1 || h < 1 || w > 32767 || h > 32767 || std::llabs(x) > 32767 || std::llabs(y) > 32767)
      return kErrParam;
    DisplayTarget t;
    t.target_id = static_cast<std::uint32_t>(parsed.size());
    t.source = "layout:" + std::to_string(parsed.size());
    t.available = t.active = true;
    t.device_name = DeviceNameOf(t.target_id + 1);
    t.rect = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(w),
              static_cast<std::int32_t>(h)};
    parsed.push_back(std::move(t));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  *targets = std::move(parsed);
  return S_OK;
}

DisplaySource FixedDisplays(std::vector<DisplayTarget> targets) {
  return [targets = std::move(targets)](std::vector<DisplayTarget>* out) {
    if (out == nullptr) return kErrParam;
    *out = targets;
    return S_OK;
  };
}

// Starts from the empty rectangle, so when no monitor is shown the result is {0,0,0,0}.
DisplayRect VirtualDesktopRect(const std::vector<DisplayTarget>& targets) {
  DisplayRect all;
  for (const DisplayTarget& t : targets)
    if (t.available && t.active) all = UnionRect(all, t.rect);
  return all;
}

// The first shown target, in order, whose device name matches exactly (case counts) wins.
HRESULT DisplayRectOf(const std::vector<DisplayTarget>& targets, std::string_view device_name,
                      DisplayRect* rect) {
  if (rect == nullptr) return kErrParam;
  for (const DisplayTarget& t : targets) {
    if (t.available && t.active && t.device_name == device_name) {
      *rect = t.rect;
      return S_OK;
    }
  }
  return E_FAIL;
}

}  // namespace orbiscape
