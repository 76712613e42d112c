// The table between a monitor's three numbers: its display number (its tab's label), its device
// name ("\\.\DISPLAY3") and its settings number (3, the digits that end the device name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "displays/display_config.h"
#include "toolbox/unknown.h"

namespace orbiscape {

class IMonitorNumberTable : public IUnknown {
 public:
  static constexpr GUID kIid{0xBE1C2BB4, 0xC7C8, 0x4224, {0x99, 0x33, 0x5D, 0x49, 0xBA, 0x8A, 0x04, 0xDE}};

  // The device name stored for a display number; empty when the table has none.
  virtual std::string GetDeviceName(std::int32_t display_number) = 0;
  // The lowest display number stored with exactly this device name, or 0.
  virtual std::int32_t GetNumber(std::string_view device_name) = 0;
  // "\\.\DISPLAY" and the settings number.
  virtual std::string MakeDeviceName(std::int32_t settings_number) = 0;
  // The value of the decimal digits that end the name; 0 when it does not end in a digit.
  virtual std::uint32_t GetDisplayNumber(std::string_view device_name) = 0;
  // Refills the table from a new snapshot of the monitors.
  virtual void Rebuild() = 0;
};

// A table over the monitors `source` reads (the session's displays by default).
HRESULT CreateMonitorNumberTable(IMonitorNumberTable** out, DisplaySource source = ReadSessionDisplays);

// The settings number of a device name (the digits that end it), as GetDisplayNumber.
std::uint32_t SettingsNumberOf(std::string_view device_name);

}  // namespace orbiscape
