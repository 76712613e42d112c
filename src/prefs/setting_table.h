// The settings of the preference store as tables, one row per setting: the stored key, the
// record field that holds it (whose type fixes the stored type, below), the default, the
// range, and how it is written. The rows drive reading and writing the dictionaries and the
// records' defaults.
//
// Field type → stored type: bool → boolean (a stored number also reads, non-zero is true);
// int16 and uint16 → 16-bit signed number; uint8 → 8-bit character number; double → 64-bit
// float number; string → string (read cut to the capacity less one unit); optional string →
// string, unset while the key is absent; CityRecord → data of 100 bytes (fewer stored bytes
// fill the start of the record); list of CityRecord → data of 100 bytes per city, the key
// removed when the list is empty. A stored value of another kind reads as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "atlas/city_record.h"
#include "prefs/plist.h"
#include "prefs/settings.h"

namespace orbiscape {

template <class Record>
using SettingField =
    std::variant<bool Record::*, std::int16_t Record::*, std::uint16_t Record::*,
                 std::uint8_t Record::*, double Record::*, std::string Record::*,
                 std::optional<std::string> Record::*, CityRecord Record::*,
                 std::vector<CityRecord> Record::*>;

// A default: a number (a flag: non-zero is true), a text, or a city record. An optional
// string with no default text stays unset; a list starts empty.
struct SettingDefault {
  double number = 0;
  const char* text = nullptr;
  const CityRecord& (*city)() = nullptr;

  constexpr SettingDefault() = default;
  constexpr SettingDefault(bool flag) : number(flag ? 1 : 0) {}
  constexpr SettingDefault(int value) : number(value) {}
  constexpr SettingDefault(double value) : number(value) {}
  constexpr SettingDefault(const char* value) : text(value) {}
  constexpr SettingDefault(const CityRecord& (*value)()) : city(value) {}
};

// Numbers: the range the preferences window keeps a value inside (the store and the renderer
// take stored values as they come); none when min == max. Strings: the in-memory capacity in
// UTF-16 units with the terminator.
struct SettingLimits {
  double min = 0;
  double max = 0;
  std::size_t capacity = 0;
};
constexpr SettingLimits Range(double min, double max) { return {min, max, 0}; }
constexpr SettingLimits Capacity(std::size_t units) { return {0, 0, units}; }

enum class SettingWrite : std::uint8_t {
  kValue,  // the record's value
  kFalse,  // always written as false
  kNever,  // only read; a stored value is kept as it is
};

template <class Record>
struct Setting {
  constexpr Setting(const char* key, SettingField<Record> field, SettingDefault fallback,
                    SettingLimits limits = {}, SettingWrite write = SettingWrite::kValue)
      : key(key), field(field), fallback(fallback), limits(limits), write(write) {}

  const char* key;
  SettingField<Record> field;
  SettingDefault fallback;
  SettingLimits limits;
  SettingWrite write;
};

// "Display %d", one per monitor. `DisplayDeviceName` defaults to the monitor's own name
// (DefaultDisplaySettings).
std::span<const Setting<DisplaySettings>> DisplaySettingsTable();
// "GeneralPrefs", without the proxy settings.
std::span<const Setting<GeneralSettings>> GeneralSettingsTable();
// The proxy keys of "GeneralPrefs", without the password (kept apart, in scrambled form or in
// the desktop's keyring).
std::span<const Setting<ProxySettings>> ProxySettingsTable();

// The stored values of `dict` (nullptr: none) over the fields of `record`; a field whose key is
// missing or holds a value of another kind keeps what it has.
void ReadSettings(CFDictionaryRef dict, DisplaySettings* record);
void ReadSettings(CFDictionaryRef dict, GeneralSettings* record);  // without `proxy`
void ReadSettings(CFDictionaryRef dict, ProxySettings* record);    // without the password

// Sets every written key of the record's table in `dict` from `record`; other keys are kept.
// 0, or the first failure of the typed accessors.
int WriteSettings(CFDictionaryRef dict, const DisplaySettings& record);
int WriteSettings(CFDictionaryRef dict, const GeneralSettings& record);  // without `proxy`
int WriteSettings(CFDictionaryRef dict, const ProxySettings& record);    // without the password

}  // namespace orbiscape
