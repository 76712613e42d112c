/*
 * Holds the three settings tables and drives everything from them. Each record's constructor
 * applies the rows' defaults, ReadSettings overlays the values found in a dictionary, and
 * WriteSettings stores them back. Every row carries a member pointer in a variant, and std::visit
 * hands that pointer to the overloaded SetDefault, ReadField or WriteField, so the field's C++
 * type alone picks the stored type. Reading only overwrites fields whose key holds a usable value,
 * so a record built here and then read keeps its defaults for every missing key.
 */
#include "prefs/setting_table.h"

#include <mutex>

#include "astronomy/map_center.h"
#include "prefs/accessors.h"

namespace orbiscape {
namespace {

// In-memory capacity (UTF-16 units with the terminator) of the proxy host and user name.
constexpr std::size_t kProxyTextUnits = 1024;

using D = DisplaySettings;
// Rows are read and written in this order. The ranges are not applied by Read, so a stored zoom
// outside kMapZoomMin..kMapZoomMax reads back as stored. DisplayDeviceName is never written, so
// its stored value survives every save.
constexpr Setting<D> kDisplayTable[] = {
    {keys::kMapActive, &D::MapActive, true},
    {keys::kMapShowClouds, &D::MapShowClouds, false},
    {keys::kMapGraphic, &D::MapGraphic, kGraphicSatellite},
    {keys::kMapShading, &D::MapShading, kShadingRealMoonlight},
    {keys::kMapProjection, &D::MapProjection, kProjectionEquirectangular},
    {keys::kMapCenter, &D::MapCenter, kCenterMapOrigin},
    {keys::kMapZoom, &D::MapZoom, 1.0, Range(kMapZoomMin, kMapZoomMax)},
    {keys::kContrast, &D::Contrast, 100.0, Range(kContrastMin, kContrastMax)},
    {keys::kMapCloudIntensity, &D::MapCloudIntensity, 100.0,
     Range(kCloudIntensityMin, kCloudIntensityMax)},
    {keys::kMapInvert, &D::MapInvert, false},
    {keys::kUpdateFrequency, &D::UpdateFrequency, 5, Range(kUpdateFrequencyMin, kUpdateFrequencyMax)},
    {keys::kMapOverlay, &D::MapOverlay, false},
    {keys::kMapWinDesktopPicture, &D::MapWinDesktopPicture, true},
    {keys::kMapUserBackground, &D::MapUserBackground, "", Capacity(kMaxPathUnits)},
    {keys::kMapBackgroundStyle, &D::MapBackgroundStyle, kBackgroundWindowsSettings},
    {keys::kCenterLocation, &D::CenterLocation, &LondonCityRecord},
    {keys::kDisplayDeviceName, &D::DisplayDeviceName, "", Capacity(kMaxDeviceNameUnits),
     SettingWrite::kNever},
};

using G = GeneralSettings;
// LocalDSTActive starts true in a fresh record, but every write stores false, so a record read
// back after a save holds false.
constexpr Setting<G> kGeneralTable[] = {
    {keys::kFavoritesList, &G::FavoritesList, {}},
    {keys::kHomeLocation, &G::HomeLocation, &LondonCityRecord},
    {keys::kLocalDSTActive, &G::LocalDSTActive, true, {}, SettingWrite::kFalse},
    {keys::kFirstRun, &G::FirstRun, true},
    {keys::kCurrentTab, &G::CurrentTab, 0},
    {keys::kMultimonitorSupport, &G::MultimonitorSupport, false},
    {keys::kNotActiveDesktop, &G::NotActiveDesktop, true},
    {keys::kHideTrayIcon, &G::HideTrayIcon, false},
    {keys::kMapRestore, &G::MapRestore, true},
    {keys::kMapDistribute, &G::MapDistribute, false},
    {keys::kEnableCloudImage, &G::EnableCloudImage, true},
};

using P = ProxySettings;
// The address and user name read back at most kProxyTextUnits less one units, that is 1023.
constexpr Setting<P> kProxyTable[] = {
    {keys::kProxyEnabled, &P::enabled, false},
    {keys::kUseIESettings, &P::use_system_settings, true},
    {keys::kProxyAddress, &P::address, {}, Capacity(kProxyTextUnits)},
    {keys::kProxyPort, &P::port, 0},
    {keys::kProxyRequireAuth, &P::requires_auth, false},
    {keys::kProxyUserName, &P::user_name, {}, Capacity(kProxyTextUnits)},
    {keys::kProxyRememberPswd, &P::remember_password, false},
};

// ---- defaults ------------------------------------------------------------------------------

template <class T>
void SetDefault(const SettingDefault& d, T* field) {
  *field = static_cast<T>(d.number);
}
// Any non-zero number counts as true, matching the 1 or 0 that SettingDefault(bool) stores.
void SetDefault(const SettingDefault& d, bool* field) { *field = d.number != 0; }
// A row without default text gives an empty string.
void SetDefault(const SettingDefault& d, std::string* field) { *field = d.text ? d.text : ""; }
// Without default text the optional is left unset, and ReadField keeps it unset while the key is
// missing.
void SetDefault(const SettingDefault& d, std::optional<std::string>* field) {
  if (d.text) {
    *field = d.text;
  } else {
    field->reset();
  }
}
// The city default is a function, so the record is produced only when needed; without one the
// field is value-initialised.
void SetDefault(const SettingDefault& d, CityRecord* field) {
  *field = d.city ? d.city() : CityRecord{};
}
// A list always starts empty; its row's default is not consulted.
void SetDefault(const SettingDefault&, std::vector<CityRecord>* field) { field->clear(); }

// Visiting the variant yields a member pointer of the row's exact type, so overload resolution
// picks the SetDefault for that field.
template <class Record>
void ApplyDefaults(std::span<const Setting<Record>> table, Record* record) {
  for (const Setting<Record>& row : table)
    std::visit([&](auto member) { SetDefault(row.fallback, &(record->*member)); }, row.field);
}

// ---- reading -------------------------------------------------------------------------------

void ReadField(CFDictionaryRef d, const char* key, const SettingLimits&, bool* field) {
  *field = GetBooleanValue(d, key, *field);
}
// The field is left as it is when the key is absent or holds another kind of value, so the default
// survives.
void ReadField(CFDictionaryRef d, const char* key, const SettingLimits&, std::int16_t* field) {
  GetNumberValue(d, key, kCFNumberSInt16Type, field, nullptr);
}
void ReadField(CFDictionaryRef d, const char* key, const SettingLimits&, std::uint16_t* field) {
  GetNumberValue(d, key, kCFNumberSInt16Type, field, nullptr);
}
void ReadField(CFDictionaryRef d, const char* key, const SettingLimits&, std::uint8_t* field) {
  GetNumberValue(d, key, kCFNumberCharType, field, nullptr);
}
void ReadField(CFDictionaryRef d, const char* key, const SettingLimits&, double* field) {
  GetNumberValue(d, key, kCFNumberFloat64Type, field, nullptr);
}
// The current value is passed as the fallback, so a missing key keeps what the field holds.
void ReadField(CFDictionaryRef d, const char* key, const SettingLimits& limits,
               std::string* field) {
  *field = GetStringValue(d, key, limits.capacity, *field);
}
// Only a present key touches the field; a missing key leaves the optional as it was, which is
// unset by default.
void ReadField(CFDictionaryRef d, const char* key, const SettingLimits& limits,
               std::optional<std::string>* field) {
  if (LookupValue(d, key)) *field = GetStringValue(d, key, limits.capacity, "");
}
// The current record is encoded first so that a shorter stored value overwrites only the leading
// bytes and the rest keeps the field's current contents. With no stored value, the buffer still
// holds the current encoding.
void ReadField(CFDictionaryRef d, const char* key, const SettingLimits&, CityRecord* field) {
  CityRecordBytes bytes = EncodeCityRecord(*field);
  GetDataValue(d, key, bytes.data(), bytes.size(), nullptr);
  *field = DecodeCityRecord(bytes);
}
// The data object's own mutex is held while its bytes are decoded. Empty data keeps the current
// list rather than clearing it.
void ReadField(CFDictionaryRef d, const char* key, const SettingLimits&,
               std::vector<CityRecord>* field) {
  if (auto* data = CFCast<__CFData>(LookupValue(d, key))) {
    std::lock_guard<std::recursive_mutex> lock(data->mutex());
    if (!data->bytes().empty()) *field = DecodeCityList(data->bytes());
  }
}

// Does nothing on a null dictionary or record; otherwise every row is tried, so one unreadable key
// does not stop the others.
template <class Record>
void Read(CFDictionaryRef dict, std::span<const Setting<Record>> table, Record* record) {
  if (!dict || !record) return;
  for (const Setting<Record>& row : table) {
    std::visit([&](auto member) { ReadField(dict, row.key, row.limits, &(record->*member)); },
               row.field);
  }
}

// ---- writing -------------------------------------------------------------------------------

int WriteField(CFDictionaryRef d, const char* key, bool value) {
  return SetBooleanValue(d, key, value);
}
int WriteField(CFDictionaryRef d, const char* key, std::int16_t value) {
  return SetNumberValue(d, key, kCFNumberSInt16Type, &value);
}
int WriteField(CFDictionaryRef d, const char* key, std::uint16_t value) {
  return SetNumberValue(d, key, kCFNumberSInt16Type, &value);
}
int WriteField(CFDictionaryRef d, const char* key, std::uint8_t value) {
  return SetNumberValue(d, key, kCFNumberCharType, &value);
}
int WriteField(CFDictionaryRef d, const char* key, double value) {
  return SetNumberValue(d, key, kCFNumberFloat64Type, &value);
}
int WriteField(CFDictionaryRef d, const char* key, const std::string& value) {
  return SetStringValue(d, key, value);
}
// An unset optional is stored as an empty string, so after a save it reads back as set to empty.
int WriteField(CFDictionaryRef d, const char* key, const std::optional<std::string>& value) {
  return SetStringValue(d, key, value.value_or(""));
}
int WriteField(CFDictionaryRef d, const char* key, const CityRecord& value) {
  const CityRecordBytes bytes = EncodeCityRecord(value);
  return SetDataValue(d, key, bytes.data(), bytes.size());
}
// An empty list removes the key rather than storing empty data; reading the missing key then
// leaves the default empty list.
int WriteField(CFDictionaryRef d, const char* key, const std::vector<CityRecord>& value) {
  if (value.empty()) return RemoveValue(d, key);
  const std::vector<std::uint8_t> bytes = EncodeCityList(value);
  return SetDataValue(d, key, bytes.data(), bytes.size());
}

// Every row is written even after a failure, and rc keeps the first non-zero result. If the second
// and fifth rows both fail, the second's code is returned.
template <class Record>
int Write(CFDictionaryRef dict, std::span<const Setting<Record>> table, const Record& record) {
  int rc = 0;
  for (const Setting<Record>& row : table) {
    int r = 0;
    switch (row.write) {
      case SettingWrite::kValue:
        r = std::visit([&](auto member) { return WriteField(dict, row.key, record.*member); },
                       row.field);
        break;
      case SettingWrite::kFalse:
        r = SetBooleanValue(dict, row.key, false);
        break;
      // The existing stored value, if any, stays untouched.
      case SettingWrite::kNever:
        break;
    }
    if (rc == 0) rc = r;
  }
  return rc;
}

}  // namespace

// The spans view the namespace-scope constexpr arrays, so they stay valid for the whole process.
std::span<const Setting<DisplaySettings>> DisplaySettingsTable() { return kDisplayTable; }
std::span<const Setting<GeneralSettings>> GeneralSettingsTable() { return kGeneralTable; }
std::span<const Setting<ProxySettings>> ProxySettingsTable() { return kProxyTable; }

// Defaults are applied in the constructors so every record is complete before ReadSettings
// overlays stored values.
DisplaySettings::DisplaySettings() { ApplyDefaults(DisplaySettingsTable(), this); }
GeneralSettings::GeneralSettings() { ApplyDefaults(GeneralSettingsTable(), this); }
ProxySettings::ProxySettings() { ApplyDefaults(ProxySettingsTable(), this); }

void ReadSettings(CFDictionaryRef dict, DisplaySettings* record) {
  Read(dict, DisplaySettingsTable(), record);
}
void ReadSettings(CFDictionaryRef dict, GeneralSettings* record) {
  Read(dict, GeneralSettingsTable(), record);
}
void ReadSettings(CFDictionaryRef dict, ProxySettings* record) {
  Read(dict, ProxySettingsTable(), record);
}

int WriteSettings(CFDictionaryRef dict, const DisplaySettings& record) {
  return Write(dict, DisplaySettingsTable(), record);
}
int WriteSettings(CFDictionaryRef dict, const GeneralSettings& record) {
  return Write(dict, GeneralSettingsTable(), record);
}
int WriteSettings(CFDictionaryRef dict, const ProxySettings& record) {
  return Write(dict, ProxySettingsTable(), record);
}

}  // namespace orbiscape
