/*
 * Converts city records to and from their 100-byte little-endian form, one at a time or as
 * back-to-back lists. It also decodes and encodes the packed angle and daylight-saving rule values
 * a record holds. Integers go through PutU32 and GetU32 byte by byte, so the stored form does not
 * depend on the host's byte order. Text fields are copied whole, padding included. The built-in
 * London record is built once, on first use.
 */
#include "atlas/city_record.h"

#include <cstdio>
#include <cstring>

namespace orbiscape {
namespace {

void PutU32(std::uint8_t* p, std::uint32_t v) {
  // Lowest byte first: 0x80000B30 is written as 30 0B 00 80.
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

template <std::size_t N>
void PutText(std::uint8_t* p, const char (&field)[N]) {
  // All N bytes are copied, so the stored form holds whatever the field holds after its NUL as
  // well.
  std::memcpy(p, field, N);
}

template <std::size_t N>
void GetText(char (&field)[N], const std::uint8_t* p) {
  std::memcpy(field, p, N);
}

CityRecord MakeLondon() {
  CityRecord r{};
  SetFieldText(r.city, "London");
  SetFieldText(r.country, "United Kingdom");
  r.latitude = 0x00330830;   // 51° 08' 48'' N
  r.longitude = 0x80000B30;  // 0° 11' 48'' W
  r.gmt_offset = 0;
  SetFieldText(r.standard_zone, "GMT");
  SetFieldText(r.daylight_zone, "BST");
  r.daylight_start = 0x00002669;  // last Sunday on or after 1 March, 01:00
  r.daylight_end = 0x00005469;    // last Sunday on or after 1 October, 02:00
  r.daylight_shift = 3600;
  SetFieldText(r.station, "EGLL");
  return r;
}

}  // namespace

CityRecordBytes EncodeCityRecord(const CityRecord& r) {
  CityRecordBytes b{};
  std::uint8_t* p = b.data();
  PutText(p + 0, r.city);
  PutText(p + 32, r.country);
  PutU32(p + 64, r.latitude);
  PutU32(p + 68, r.longitude);
  // Signed fields travel as their two's-complement bits; the cast in DecodeCityRecord restores the
  // sign, so -18000 comes back as -18000.
  PutU32(p + 72, static_cast<std::uint32_t>(r.gmt_offset));
  PutText(p + 76, r.standard_zone);
  PutText(p + 80, r.daylight_zone);
  PutU32(p + 84, r.daylight_start);
  PutU32(p + 88, r.daylight_end);
  PutU32(p + 92, static_cast<std::uint32_t>(r.daylight_shift));
  PutText(p + 96, r.station);
  return b;
}

CityRecord DecodeCityRecord(std::span<const std::uint8_t, kCityRecordSize> bytes) {
  const std::uint8_t* p = bytes.data();
  CityRecord r{};
  GetText(r.city, p + 0);
  GetText(r.country, p + 32);
  r.latitude = GetU32(p + 64);
  r.longitude = GetU32(p + 68);
  r.gmt_offset = static_cast<std::int32_t>(GetU32(p + 72));
  GetText(r.standard_zone, p + 76);
  GetText(r.daylight_zone, p + 80);
  r.daylight_start = GetU32(p + 84);
  r.daylight_end = GetU32(p + 88);
  r.daylight_shift = static_cast<std::int32_t>(GetU32(p + 92));
  GetText(r.station, p + 96);
  return r;
}

std::vector<std::uint8_t> EncodeCityList(std::span<const CityRecord> records) {
  std::vector<std::uint8_t> out;
  out.reserve(records.size() * kCityRecordSize);
  for (const CityRecord& r : records) {
    CityRecordBytes b = EncodeCityRecord(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::vector<CityRecord> DecodeCityList(std::span<const std::uint8_t> bytes) {
  std::vector<CityRecord> out;
  out.reserve(bytes.size() / kCityRecordSize);
  // The condition stops at the last whole record: 250 bytes give two records and the trailing 50
  // are never read.
  for (std::size_t at = 0; at + kCityRecordSize <= bytes.size(); at += kCityRecordSize)
    out.push_back(DecodeCityRecord(bytes.subspan(at).first<kCityRecordSize>()));
  return out;
}

const CityRecord& LondonCityRecord() {
  // A function-local static, built on the first call; every call returns that same object.
  static const CityRecord london = MakeLondon();
  return london;
}

AngleParts DecodeAngle(std::uint32_t packed) {
  // Bits 24-30 are ignored; only bit 31 gives the hemisphere.
  return {(packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF, (packed & kAngleSouthWest) != 0};
}

std::uint32_t MakeAngle(unsigned degrees, unsigned minutes, unsigned seconds, unsigned hemisphere) {
  std::uint32_t v = degrees * 65536u + minutes * 256u + seconds;
  // Any hemisphere other than 1, including 2 or more, leaves bit 31 clear, that is North or East.
  if (hemisphere == 1) v |= kAngleSouthWest;
  return v;
}

double AngleDegrees(std::uint32_t packed) {
  AngleParts a = DecodeAngle(packed);
  // London's latitude 0x00330830 gives 51 + 8/60 + 48/3600 ≈ 51.1467.
  double d = a.degrees + a.minutes / 60.0 + a.seconds / 3600.0;
  return a.south_or_west ? -d : d;
}

std::string FormatAngle(std::uint32_t packed, AngleAxis axis) {
  AngleParts a = DecodeAngle(packed);
  char letter = axis == AngleAxis::kLatitude ? (a.south_or_west ? 'S' : 'N') : (a.south_or_west ? 'W' : 'E');
  char text[32];
  // London's latitude prints as "51° 08' 48'' N"; %2u pads degrees below 10 with a space, and the
  // degree sign takes two of the 32 bytes.
  std::snprintf(text, sizeof text, "%2u\u00B0 %02u' %02u'' %c", a.degrees, a.minutes, a.seconds, letter);
  return text;
}

DaylightRule DecodeDaylightRule(std::uint32_t v) {
  DaylightRule r;
  // Worked example: London's start 0x2669 (9833) decodes as kind 1, ordinal 5, weekday 1, month 3,
  // hour 1, minute 0 and day_bound 0. That is the last Sunday on or after day 1 of March, at
  // 01:00.
  r.kind = v & 0x7;
  r.month = (v >> 9) & 0xF;
  r.hour = (v >> 13) & 0x1F;
  r.minute = (v >> 18) & 0x3F;
  // Bits 3-7 hold the day for a fixed day but ordinal and weekday for a weekday rule, so only the
  // set that matches the kind is read.
  if (r.kind == kWeekdayRule) {
    r.ordinal = (v >> 3) & 0x7;
    r.weekday = (v >> 6) & 0x7;
    r.day_bound = (v >> 24) & 0x1F;
  } else {
    r.day = (v >> 3) & 0x1F;
  }
  return r;
}

std::uint32_t EncodeDaylightRule(const DaylightRule& r) {
  // Each field is masked to its width before shifting, so an out-of-range value loses its high
  // bits instead of spilling into its neighbour: month 17 is stored as 1.
  std::uint32_t v = (r.kind & 0x7) | (r.month & 0xF) << 9 | (r.hour & 0x1F) << 13 | (r.minute & 0x3F) << 18;
  if (r.kind == kWeekdayRule)
    v |= (r.ordinal & 0x7) << 3 | (r.weekday & 0x7) << 6 | (r.day_bound & 0x1F) << 24;
  else
    v |= (r.day & 0x1F) << 3;
  return v;
}

}  // namespace orbiscape
