// A snapshot of the monitors that show part of the desktop: each one's display number (the one
// its tab is labelled with) and its device name "\\.\DISPLAYk" (under which its settings live).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "displays/display_config.h"
#include "toolbox/unknown.h"

namespace orbiscape {

// The buffer a device name did not fit in.
inline constexpr HRESULT kErrInsufficientBuffer = static_cast<HRESULT>(0x8007007Au);

class IMonitorEnumerator : public IUnknown {
 public:
  static constexpr GUID kIid{0x89D11B63, 0x2BEF, 0x4A40, {0x8A, 0x43, 0x37, 0x9B, 0xE8, 0x46, 0xBB, 0x5C}};

  // The number of shown monitors.
  virtual HRESULT GetCount(std::uint32_t* count) = 0;
  // Monitor `index` (from 1): its display number (when `number` is given; 0 first) and its
  // device name with its terminator in `name` of `length` characters. E_INVALIDARG for an
  // index out of 1..count or a length of 0; kErrInsufficientBuffer (and "") when it does not fit.
  virtual HRESULT GetMonitor(std::uint32_t index, std::uint32_t* number, char* name, std::size_t length) = 0;
  // The rectangle of monitor `index`, as the snapshot saw it.
  virtual HRESULT GetRect(std::uint32_t index, DisplayRect* rect) = 0;
};

// Takes a snapshot of `targets`: outputs grouped by adapter (lower adapter first), ranked by
// technology within an adapter (a laptop panel first), numbered 1, 2, ... over every connected
// output, shown or not; clones (a source already taken) are left out.
HRESULT CreateMonitorEnumerator(const std::vector<DisplayTarget>& targets, IMonitorEnumerator** out);
// A snapshot of what `source` reads (a failure of the source is the result).
HRESULT CreateMonitorEnumerator(const DisplaySource& source, IMonitorEnumerator** out);
// A snapshot of the session's displays.
HRESULT CreateMonitorEnumerator(IMonitorEnumerator** out);

// The number of shown monitors of the session; 0 when there is no display.
std::uint32_t GetMonitorCount();

// The rank of an output technology: lower ranks are numbered first.
int TechnologyRank(std::int32_t technology);

}  // namespace orbiscape
