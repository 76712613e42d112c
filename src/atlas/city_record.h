// The city record: the fixed 100-byte form in which a city travels from the atlas into the
// preference store ("Home Location", CenterLocation, FavoritesList) and to the map centring.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbiscape {

inline constexpr std::size_t kCityRecordSize = 100;

// Byte layout (integers 32-bit little-endian):
//   0 city[32]  32 country[32]  64 latitude  68 longitude  72 GMT offset  76 standard zone[4]
//   80 daylight zone[4]  84 daylight start  88 daylight end  92 daylight shift  96 station[4]
// City and country are 8-bit text terminated by a NUL (at most 31 characters); the zones and
// the station are NUL-padded and not terminated when 4 characters long.
struct CityRecord {
  char city[32];
  char country[32];
  std::uint32_t latitude;        // packed angle, bit 31 = South
  std::uint32_t longitude;       // packed angle, bit 31 = West
  std::int32_t gmt_offset;       // standard time minus GMT, seconds, east positive
  char standard_zone[4];
  char daylight_zone[4];
  std::uint32_t daylight_start;  // daylight-saving rule
  std::uint32_t daylight_end;    // daylight-saving rule
  std::int32_t daylight_shift;   // 3600, or 0 when the city keeps no daylight saving time
  char station[4];               // weather station identifier

  friend bool operator==(const CityRecord&, const CityRecord&) = default;
};
static_assert(sizeof(CityRecord) == kCityRecordSize);
static_assert(offsetof(CityRecord, latitude) == 64 && offsetof(CityRecord, gmt_offset) == 72 &&
              offsetof(CityRecord, daylight_start) == 84 && offsetof(CityRecord, station) == 96);

using CityRecordBytes = std::array<std::uint8_t, kCityRecordSize>;

// The stored form of a record and back, byte for byte (explicitly little-endian).
CityRecordBytes EncodeCityRecord(const CityRecord& record);
CityRecord DecodeCityRecord(std::span<const std::uint8_t, kCityRecordSize> bytes);

// A list of records back to back, 100 bytes each, and back. Decoding takes one record per
// whole 100 bytes; trailing bytes short of a record are ignored.
std::vector<std::uint8_t> EncodeCityList(std::span<const CityRecord> records);
std::vector<CityRecord> DecodeCityList(std::span<const std::uint8_t> bytes);

// The built-in London record, the default home location and map-centre location.
const CityRecord& LondonCityRecord();

// Text of a fixed field: up to the first NUL or the end of the field.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return {field, n};
}

// Fills a fixed field with `text`, NUL-padded. City and country keep a terminating NUL (at
// most 31 characters); the 4-character fields keep up to 4 characters unterminated.
template <std::size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  constexpr std::size_t kMax = N > 4 ? N - 1 : N;
  std::size_t n = text.size() < kMax ? text.size() : kMax;
  for (std::size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : '\0';
}

// ---- Packed angles ------------------------------------------------------------------------
// bits 0-7 seconds, 8-15 minutes, 16-23 degrees, 24-30 zero, 31 South/West.

inline constexpr std::uint32_t kAngleSouthWest = 0x80000000u;

struct AngleParts {
  unsigned degrees;
  unsigned minutes;
  unsigned seconds;
  bool south_or_west;  // bit 31
};

AngleParts DecodeAngle(std::uint32_t packed);

// degrees × 65536 + minutes × 256 + seconds, bit 31 set for hemisphere 1 (South or West).
// No range check: the parts must fit their bit fields.
std::uint32_t MakeAngle(unsigned degrees, unsigned minutes, unsigned seconds, unsigned hemisphere);

// degrees + minutes / 60 + seconds / 3600, negative for South or West.
double AngleDegrees(std::uint32_t packed);

enum class AngleAxis { kLatitude, kLongitude };

// "%2u° %02u' %02u'' %c" (UTF-8), with N/S for a latitude and E/W for a longitude.
std::string FormatAngle(std::uint32_t packed, AngleAxis axis);

// ---- Daylight-saving rules ----------------------------------------------------------------
// bits 0-2 kind (0 fixed day, 1 weekday rule), 9-12 month, 13-17 hour, 18-23 minute;
// fixed day: bits 3-7 day of month; weekday rule: bits 3-5 ordinal (1..4, 5 = last),
// bits 6-8 weekday (1 Sunday .. 7 Saturday), bits 24-28 first day of month allowed, minus 1.

enum DaylightRuleKind : unsigned { kFixedDayRule = 0, kWeekdayRule = 1 };

struct DaylightRule {
  unsigned kind = kFixedDayRule;
  unsigned month = 0;      // 1 January .. 12 December
  unsigned hour = 0;       // 0-23
  unsigned minute = 0;     // 0-59
  unsigned day = 0;        // fixed day: day of the month, 1-31
  unsigned ordinal = 0;    // weekday rule: 1 First .. 4 Fourth, 5 Last
  unsigned weekday = 0;    // weekday rule: 1 Sunday .. 7 Saturday
  unsigned day_bound = 0;  // weekday rule: on or after this day of the month, stored as day − 1

  friend bool operator==(const DaylightRule&, const DaylightRule&) = default;
};

// Decodes the fields of the rule's kind (any kind but 1 reads as a fixed day); the other
// kind's fields stay 0.
DaylightRule DecodeDaylightRule(std::uint32_t value);
// The inverse for rules whose fields fit their bit fields.
std::uint32_t EncodeDaylightRule(const DaylightRule& rule);

// Numbers of the texts that name the parts of a rule.
inline constexpr unsigned kOrdinalTextBase = 7000;  // 7000 "First" .. 7004 "Last"
inline constexpr unsigned kFixedDayText = 7005;     // "Fixed Day"
inline constexpr unsigned kWeekdayTextBase = 7006;  // 7006 "Sunday" .. 7012 "Saturday"
inline constexpr unsigned kMonthTextBase = 7100;    // 7100 "January" .. 7111 "December"

}  // namespace orbiscape
