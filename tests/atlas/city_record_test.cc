/*
 * Tests the 100-byte city record and the packed values inside it. A record has fixed byte offsets:
 * city at 0, country at 32, latitude and longitude at 64 and 68, zone names at 76, daylight start
 * and shift at 84 and 92, and station at 96. Numbers are little-endian. Angles pack degrees,
 * minutes and seconds into bytes 2, 1 and 0, with the top bit set for south or west. Encoding and
 * decoding must round-trip every byte, and a list is just records laid end to end.
 */
#include "atlas/city_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orbiscape {
namespace {

TEST(CityRecord, LondonRecordFieldByField) {
  // London's start and end rules, 0x2669 and 0x5469, equal the 9833 and 21609 that the fixture
  // atlas stores.
  const CityRecord& r = LondonCityRecord();
  EXPECT_EQ(FieldText(r.city), "London");
  EXPECT_EQ(FieldText(r.country), "United Kingdom");
  EXPECT_EQ(r.latitude, 0x00330830u);
  EXPECT_EQ(r.longitude, 0x80000B30u);
  EXPECT_EQ(r.gmt_offset, 0);
  EXPECT_EQ(FieldText(r.standard_zone), "GMT");
  EXPECT_EQ(FieldText(r.daylight_zone), "BST");
  EXPECT_EQ(r.daylight_start, 0x00002669u);
  EXPECT_EQ(r.daylight_end, 0x00005469u);
  EXPECT_EQ(r.daylight_shift, 3600);
  EXPECT_EQ(FieldText(r.station), "EGLL");
  // 0x00330830 is 0x33 = 51 degrees, 0x08 = 8 minutes and 0x30 = 48 seconds, with the sign bit
  // clear, so N. Degrees are padded to two places, as " 0" below.
  EXPECT_EQ(FormatAngle(r.latitude, AngleAxis::kLatitude), "51\u00B0 08' 48'' N");
  EXPECT_EQ(FormatAngle(r.longitude, AngleAxis::kLongitude), " 0\u00B0 11' 48'' W");
}

TEST(CityRecord, EncodesTheHundredByteLayout) {
  CityRecordBytes b = EncodeCityRecord(LondonCityRecord());
  EXPECT_EQ(std::memcmp(b.data(), "London\0", 7), 0);
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(std::memcmp(b.data() + 32, "United Kingdom", 15), 0);
  // Latitude 0x00330830 and longitude 0x80000B30, little-endian.
  const std::uint8_t lat[] = {0x30, 0x08, 0x33, 0x00}, lon[] = {0x30, 0x0B, 0x00, 0x80};
  EXPECT_EQ(std::memcmp(b.data() + 64, lat, 4), 0);
  EXPECT_EQ(std::memcmp(b.data() + 68, lon, 4), 0);
  // Standard and daylight zone names take 4 bytes each.
  EXPECT_EQ(std::memcmp(b.data() + 76, "GMT\0BST\0", 8), 0);
  const std::uint8_t start[] = {0x69, 0x26, 0, 0}, shift[] = {0x10, 0x0E, 0, 0};
  EXPECT_EQ(std::memcmp(b.data() + 84, start, 4), 0);
  EXPECT_EQ(std::memcmp(b.data() + 92, shift, 4), 0);
  // The station fills its 4 bytes, which end the record.
  EXPECT_EQ(std::memcmp(b.data() + 96, "EGLL", 4), 0);  // not terminated
}

TEST(CityRecord, DecodeIsTheInverseAndKeepsEveryByte) {
  // A record with a negative GMT offset, no daylight saving and rule values that must be
  // carried unchanged, and text fields that fill their whole width.
  CityRecord r{};
  // The city keeps a terminating zero at index 31, while the daylight zone is cut to 4 characters.
  SetFieldText(r.city, "Abcdefghijklmnopqrstuvwxyz012345678");  // cut to 31 characters
  SetFieldText(r.country, "Chile");
  r.latitude = MakeAngle(33, 26, 15, 1);
  r.longitude = MakeAngle(70, 39, 1, 1);
  r.gmt_offset = -4 * 3600;
  SetFieldText(r.standard_zone, "CLTX");
  SetFieldText(r.daylight_zone, "CLSTX");  // cut to 4
  r.daylight_start = 0x12345679;
  // The same value as the fixed-day rule in DecodesAndEncodesDaylightRules.
  r.daylight_end = 0x00002650;
  r.daylight_shift = 0;
  SetFieldText(r.station, "SCEL");
  EXPECT_EQ(FieldText(r.city).size(), 31u);
  EXPECT_EQ(r.city[31], '\0');
  EXPECT_EQ(FieldText(r.daylight_zone), "CLST");

  CityRecordBytes b = EncodeCityRecord(r);
  CityRecord back = DecodeCityRecord(b);
  EXPECT_EQ(back, r);
  EXPECT_EQ(back.gmt_offset, -14400);
  EXPECT_EQ(back.daylight_start, 0x12345679u);  // kept though the shift is 0
  // Encoding the decoded record gives back the same bytes, padding included.
  EXPECT_EQ(EncodeCityRecord(back), b);
}

TEST(CityRecord, ListsAreRecordsBackToBack) {
  CityRecord second{};
  SetFieldText(second.city, "Paris");
  std::vector<CityRecord> list = {LondonCityRecord(), second};
  std::vector<std::uint8_t> bytes = EncodeCityList(list);
  // Two records give 2 × 100 bytes, with no header.
  ASSERT_EQ(bytes.size(), 200u);
  EXPECT_EQ(std::memcmp(bytes.data() + 100, "Paris", 6), 0);
  EXPECT_EQ(DecodeCityList(bytes), list);
  // Only whole 100-byte records are decoded.
  bytes.resize(250);  // half a record more: ignored
  EXPECT_EQ(DecodeCityList(bytes), list);
  EXPECT_TRUE(DecodeCityList({}).empty());
}

TEST(CityRecord, FormatsAngles) {
  struct Case {
    std::uint32_t packed;
    AngleAxis axis;
    const char* text;
  };
  const Case cases[] = {
      {0x80010203, AngleAxis::kLatitude, " 1\u00B0 02' 03'' S"},
      {0x00B40000, AngleAxis::kLongitude, "180\u00B0 00' 00'' E"},
      {0x80B40000, AngleAxis::kLongitude, "180\u00B0 00' 00'' W"},
      {0x005A0000, AngleAxis::kLatitude, "90\u00B0 00' 00'' N"},
      {0x00000000, AngleAxis::kLongitude, " 0\u00B0 00' 00'' E"},
      {0x000C3B3B, AngleAxis::kLatitude, "12\u00B0 59' 59'' N"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatAngle(c.packed, c.axis), c.text) << std::hex << c.packed;
}

TEST(CityRecord, BuildsAndDecodesAngles) {
  struct Case {
    unsigned d, m, s, hemisphere;
    std::uint32_t packed;
    double degrees;
  };
  const Case cases[] = {
      {51, 30, 26, 0, 0x00331E1A, 51.0 + 30.0 / 60 + 26.0 / 3600},
      {0, 7, 39, 1, 0x80000727, -0.1275},
      {1, 2, 3, 1, 0x80010203, -(1.0 + 2.0 / 60 + 3.0 / 3600)},
      {180, 0, 0, 0, 0x00B40000, 180.0},
      {0, 0, 0, 1, 0x80000000, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    EXPECT_EQ(MakeAngle(c.d, c.m, c.s, c.hemisphere), c.packed);
    AngleParts parts = DecodeAngle(c.packed);
    EXPECT_EQ(parts.degrees, c.d);
    EXPECT_EQ(parts.minutes, c.m);
    EXPECT_EQ(parts.seconds, c.s);
    EXPECT_EQ(parts.south_or_west, c.hemisphere == 1);
    EXPECT_DOUBLE_EQ(AngleDegrees(c.packed), c.degrees);
  }
  // A southern latitude and a western longitude read as negative signed numbers.
  EXPECT_LT(static_cast<std::int32_t>(MakeAngle(10, 0, 0, 1)), 0);
  EXPECT_GT(static_cast<std::int32_t>(MakeAngle(10, 0, 0, 0)), 0);
}

TEST(CityRecord, DecodesAndEncodesDaylightRules) {
  struct Case {
    std::uint32_t value;
    DaylightRule rule;
  };
  DaylightRule last_sunday_march{.kind = kWeekdayRule, .month = 3, .hour = 1, .minute = 0,
                                 .ordinal = 5, .weekday = 1, .day_bound = 0};
  DaylightRule last_sunday_october = last_sunday_march;
  last_sunday_october.month = 10;
  last_sunday_october.hour = 2;
  DaylightRule tenth_of_march{.kind = kFixedDayRule, .month = 3, .hour = 1, .minute = 0, .day = 10};
  // Second Sunday on or after 8 March at 02:30.
  DaylightRule second_sunday{.kind = kWeekdayRule, .month = 3, .hour = 2, .minute = 30,
                             .ordinal = 2, .weekday = 1, .day_bound = 7};
  const Case cases[] = {
      {0x00002669, last_sunday_march},
      {0x00005469, last_sunday_october},
      {0x00002650, tenth_of_march},
      {0x07784651, second_sunday},
  };
  // Each value must decode to its rule, and the rule must encode back to the same value, so the
  // two functions are checked in both directions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DecodeDaylightRule(c.value), c.rule);
    EXPECT_EQ(EncodeDaylightRule(c.rule), c.value);
  }
}

}  // namespace
}  // namespace orbiscape
