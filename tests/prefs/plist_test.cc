#include "prefs/plist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

namespace orbiscape {
namespace {

class PlistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = LiveObjectCount();
    LibraryStart("Quillfern/Orbiscape/5.1/");
  }
  void TearDown() override {
    LibraryStop();
    EXPECT_EQ(LiveObjectCount(), live_) << "objects leaked";
  }
  std::int64_t live_ = 0;
};

std::vector<std::uint8_t> Bytes(CFTypeRef object) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(SerializeToBytes(object, out));
  return out;
}

// Every type's code is its four characters with the first one most significant, and the
// binary form begins with that code written little-endian (so the characters stand reversed).
TEST_F(PlistTest, TypeCodesLeadTheBinaryForm) {
  std::int16_t n = 1;
  const std::uint8_t byte = 7;
  CFHolder<CFBase> objects[] = {
      CFHolder<CFBase>(StringCreateWithUtf8(nullptr, "s")),
      CFHolder<CFBase>(NumberCreate(nullptr, kCFNumberSInt16Type, &n)),
      CFHolder<CFBase>(Retain(BooleanTrue())),
      CFHolder<CFBase>(DataCreate(nullptr, &byte, 1)),
      CFHolder<CFBase>(DateCreate(nullptr, 1.0)),
      CFHolder<CFBase>(ArrayCreate(nullptr)),
      CFHolder<CFBase>(DictionaryCreateMutable(nullptr)),
  };
  const char* names[] = {"char", "numb", "bool", "data", "clok", "list", "dict"};
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    const std::string name = names[i];
    const CFTypeCode code = GetTypeCode(objects[i].get());
    EXPECT_EQ(code, static_cast<CFTypeCode>(name[0]) << 24 | static_cast<CFTypeCode>(name[1]) << 16 |
                        static_cast<CFTypeCode>(name[2]) << 8 | static_cast<CFTypeCode>(name[3]))
        << name;
    const std::vector<std::uint8_t> bytes = Bytes(objects[i].get());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.rbegin() + static_cast<long>(bytes.size()) - 4, bytes.rend()), name);
  }
}

// The one-entry dictionary {A: true} in binary form.
TEST_F(PlistTest, OneEntryDictionaryBinaryForm) {
  CFHolder<__CFDictionary> dict(DictionaryCreateMutable(nullptr));
  CFHolder<__CFString> key(StringCreateWithCString(nullptr, "A", kCFStringEncodingUTF8));
  ASSERT_TRUE(DictionarySetValue(dict.get(), key.get(), BooleanTrue()));
  const std::vector<std::uint8_t> expected = {
      0x74, 0x63, 0x69, 0x64, 0x01, 0x00, 0x00, 0x00,  // 'dict', 1 entry
      0x72, 0x61, 0x68, 0x63, 0x01, 0x00, 0x00, 0x00,  // 'char', 1 unit
      0x41, 0x00,                                      // "A"
      0x6C, 0x6F, 0x6F, 0x62, 0x01};                   // 'bool', true
  EXPECT_EQ(Bytes(dict.get()), expected);

  CFHolder<CFBase> back(DeserializeBytes(expected));
  auto* d = CFCast<__CFDictionary>(back.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DictionaryGetCount(d), 1);
  EXPECT_EQ(DictionaryGetValue(d, StringConstant("A")), BooleanTrue());
}

// Every serialisable type survives a trip through a real file.
TEST_F(PlistTest, RoundTripThroughFile) {
  CFHolder<__CFDictionary> dict(DictionaryCreateMutable(nullptr));
  std::int16_t s16 = -1234;
  double f64 = 2.5;
  const std::uint8_t block[] = {1, 2, 3, 0, 255};
  const char16_t units[] = {u'\u00e9', u'\xd83d', u'\xde00'};
  CFHolder<__CFArray> array(ArrayCreate(nullptr));
  CFHolder<CFBase> n16(NumberCreate(nullptr, kCFNumberSInt16Type, &s16));
  CFHolder<CFBase> d64(NumberCreate(nullptr, kCFNumberFloat64Type, &f64));
  CFHolder<CFBase> data(DataCreate(nullptr, block, sizeof block));
  CFHolder<CFBase> empty(DataCreate(nullptr, nullptr, 0));
  CFHolder<CFBase> date(DateCreate(nullptr, 123456.75));
  CFHolder<CFBase> text(StringCreateWithCharacters(nullptr, units, 3));
  ArrayAppendValue(array.get(), n16.get());
  ArrayAppendValue(array.get(), BooleanFalse());
  DictionarySetValue(dict.get(), StringConstant("n"), d64.get());
  DictionarySetValue(dict.get(), StringConstant("data"), data.get());
  DictionarySetValue(dict.get(), StringConstant("empty"), empty.get());
  DictionarySetValue(dict.get(), StringConstant("date"), date.get());
  DictionarySetValue(dict.get(), StringConstant("text"), text.get());
  DictionarySetValue(dict.get(), StringConstant("list"), array.get());

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Serialize(dict.get(), f), 0);
  std::fputc(0x5A, f);  // a trailing byte the reader must leave alone
  std::rewind(f);
  CFHolder<CFBase> back(Deserialize(f));
  EXPECT_EQ(std::fgetc(f), 0x5A);
  std::fclose(f);

  auto* d = CFCast<__CFDictionary>(back.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Bytes(d), Bytes(dict.get()));
  double got = 0;
  NumberGetValue(CFCast<__CFNumber>(DictionaryGetValue(d, StringConstant("n"))),
                 kCFNumberFloat64Type, &got);
  EXPECT_EQ(got, 2.5);
  auto* list = CFCast<__CFArray>(DictionaryGetValue(d, StringConstant("list")));
  ASSERT_EQ(ArrayGetCount(list), 2);
  EXPECT_EQ(ArrayGetValueAtIndex(list, 1), BooleanFalse());
  EXPECT_EQ(ArrayGetValueAtIndex(list, 2), nullptr);
  EXPECT_EQ(StringGetUtf8(CFCast<__CFString>(DictionaryGetValue(d, StringConstant("text")))),
            "\u00e9\U0001F600");
  EXPECT_EQ(DataGetLength(CFCast<__CFData>(DictionaryGetValue(d, StringConstant("empty")))), 0);
  EXPECT_EQ(CFCast<__CFDate>(DictionaryGetValue(d, StringConstant("date")))->seconds(),
            123456.75);
}

// Inputs found by the fuzzer: each reads back, writes out to no more bytes, and that output
// reads back and writes out to as many bytes again.
TEST_F(PlistTest, FuzzerFindingsRoundTrip) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      // A dictionary keyed by dates and a nested dictionary (entry order not fixed).
      {0x74, 0x63, 0x69, 0x64, 0x02, 0x00, 0x00, 0x00, 0x6b, 0x6f, 0x6c, 0x63, 0x8c, 0x9c,
       0x96, 0x9b, 0xfe, 0x00, 0x00, 0x07, 0x6b, 0x6f, 0x6c, 0x63, 0x63, 0x74, 0x69, 0x64,
       0x02, 0x00, 0x00, 0x00, 0x6b, 0x6f, 0x6c, 0x63, 0x02, 0x00, 0x69, 0x64, 0x02, 0x00,
       0x00, 0x00, 0x6b, 0x6f, 0x6c, 0x63, 0x68, 0x63, 0x02, 0x62, 0x6f, 0x6f, 0x6c, 0x2c,
       0x00, 0x00, 0x00, 0xff, 0xff, 0x16, 0x00, 0x72, 0x00, 0x63, 0x69, 0x64, 0x01},
      // Dictionaries whose keys repeat: the later entry replaces the earlier.
      {0x74, 0x63, 0x69, 0x64, 0x02, 0x00, 0x00, 0x00, 0x72, 0x61, 0x68, 0x63, 0x02, 0x00,
       0x00, 0x00, 0x00, 0x72, 0x61, 0x68, 0x74, 0x63, 0x69, 0x64, 0x00, 0x00, 0x00, 0x00,
       0x72, 0x61, 0x68, 0x63, 0x02, 0x00, 0x00, 0x00, 0x00, 0x72, 0x61, 0x68, 0x74, 0x63,
       0x69, 0x64, 0x01, 0x00, 0x00, 0x00, 0x72, 0x61, 0x68, 0x63, 0x02, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x72, 0x61, 0x68, 0x63, 0x02, 0x00, 0x00, 0x00, 0xff, 0xff,
       0xff, 0xff, 0x16, 0x00, 0x72, 0x00},
  };
  for (const auto& bytes : cases) {
    std::size_t consumed = 0;
    CFHolder<CFBase> object(DeserializeBytes(bytes, &consumed));
    ASSERT_TRUE(object);
    const std::vector<std::uint8_t> out = Bytes(object.get());
    EXPECT_LE(out.size(), consumed);
    CFHolder<CFBase> again(DeserializeBytes(out));
    ASSERT_TRUE(again);
    EXPECT_EQ(Bytes(again.get()).size(), out.size());
  }
}

// Damaged input yields no object, whatever it claims.
TEST_F(PlistTest, DamagedInputYieldsNothing) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"short code", {0x74, 0x63}},
      {"unknown code", {'x', 'x', 'x', 'x', 0, 0, 0, 0}},
      {"ends inside a data block", {0x61, 0x74, 0x61, 0x64, 10, 0, 0, 0, 1, 2, 3}},
      {"negative dictionary count", {0x74, 0x63, 0x69, 0x64, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"count beyond the input", {0x74, 0x63, 0x69, 0x64, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0}},
      {"string longer than the input", {0x72, 0x61, 0x68, 0x63, 0xFF, 0xFF, 0xFF, 0x3F, 0x41}},
      {"number without its slot", {0x62, 0x6D, 0x75, 0x6E, 2, 0, 0, 0, 5, 0}},
      {"boolean without its byte", {0x6C, 0x6F, 0x6F, 0x62}},
      {"dictionary element fails",
       {0x74, 0x63, 0x69, 0x64, 1, 0, 0, 0, 0x6C, 0x6F, 0x6F, 0x62, 1, 'x', 'x', 'x', 'x'}},
      {"null has no binary form", {0x6C, 0x6C, 0x75, 0x6E, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    CFHolder<CFBase> object(DeserializeBytes(c.bytes));
    EXPECT_EQ(object.get(), nullptr) << c.what;
  }
  // Deep nesting is refused rather than recursed into without bound.
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {0x74, 0x73, 0x69, 0x6C, 1, 0, 0, 0});
  CFHolder<CFBase> nested(DeserializeBytes(deep));
  EXPECT_EQ(nested.get(), nullptr);
}

// Number conversion: truncation toward zero, low bytes kept, integers to floats.
TEST_F(PlistTest, NumberConversion) {
  struct Case {
    double stored;
    std::int16_t as16;
  };
  const Case cases[] = {{2.9, 2}, {-2.9, -2}, {0.0, 0}, {65537.0, 1}, {-32769.0, 32767}};
  for (const Case& c : cases) {
    CFHolder<__CFNumber> n(NumberCreate(nullptr, kCFNumberFloat64Type, &c.stored));
    std::int16_t v = 99;
    EXPECT_TRUE(NumberGetValue(n.get(), kCFNumberSInt16Type, &v));
    EXPECT_EQ(v, c.as16) << c.stored;
  }
  std::int32_t big = 0x12345678;
  CFHolder<__CFNumber> n(NumberCreate(nullptr, kCFNumberSInt32Type, &big));
  std::int8_t low = 0;
  NumberGetValue(n.get(), kCFNumberSInt8Type, &low);
  EXPECT_EQ(low, 0x78);
  float f = 0;
  NumberGetValue(n.get(), kCFNumberFloat32Type, &f);
  EXPECT_EQ(f, 305419896.0f);
  std::int64_t wide = 0;
  std::int8_t neg = -5;
  CFHolder<__CFNumber> m(NumberCreate(nullptr, kCFNumberCharType, &neg));
  NumberGetValue(m.get(), kCFNumberLongLongType, &wide);
  EXPECT_EQ(wide, -5);
  EXPECT_EQ(NumberGetKind(m.get()), kCFNumberCharType);
  // A kind without width stores nothing and reads as 0.
  CFHolder<__CFNumber> odd(NumberCreate(nullptr, 99, nullptr));
  double d = 7;
  NumberGetValue(odd.get(), kCFNumberDoubleType, &d);
  EXPECT_EQ(d, 0.0);
}

// A fresh string key with the same text replaces the entry made under another object.
TEST_F(PlistTest, EqualStringKeysNameOneEntry) {
  CFHolder<__CFDictionary> dict(DictionaryCreateMutable(nullptr));
  double one = 1.0, two = 2.0;
  CFHolder<CFBase> v1(NumberCreate(nullptr, kCFNumberFloat64Type, &one));
  CFHolder<CFBase> v2(NumberCreate(nullptr, kCFNumberFloat64Type, &two));
  DictionarySetValue(dict.get(), StringConstant("MapZoom"), v1.get());
  CFHolder<__CFString> fresh(StringCreateWithCString(nullptr, "MapZoom", kCFStringEncodingUTF8));
  DictionarySetValue(dict.get(), fresh.get(), v2.get());
  EXPECT_EQ(DictionaryGetCount(dict.get()), 1);
  EXPECT_EQ(GetRetainCount(v1.get()), 1);  // the old value was released
  EXPECT_EQ(DictionaryGetValue(dict.get(), StringConstant("MapZoom")), v2.get());
  CFHolder<__CFString> other(StringCreateWithCString(nullptr, "MapZoom", 0));
  DictionaryRemoveValue(dict.get(), other.get());
  EXPECT_EQ(DictionaryGetCount(dict.get()), 0);
  EXPECT_EQ(GetRetainCount(v2.get()), 1);
}

// C text in each encoding (code page tables: Apple's MacRoman, ISO 8859-1, IBM CP850).
TEST_F(PlistTest, StringsFromCText) {
  struct Case {
    const char* text;
    std::uint32_t encoding;
    std::u16string expected;
  };
  const Case cases[] = {
      {"\x8E", kCFStringEncodingMacRoman, u"\u00e9"},
      {"\xE9", kCFStringEncodingISOLatin1, u"\u00e9"},
      {"\x82", kCFStringEncodingDOSLatin1, u"\u00e9"},
      {"\xC3\xA9", kCFStringEncodingUTF8, u"\u00e9"},
      {"\xC3\xA9", kCFStringEncodingUnicode, u"\u00e9"},
      {"\xC3\xA9", 0x0A00, u"\u00e9"},  // another encoding: the system's own (UTF-8)
      {"abc", kCFStringEncodingASCII, u"abc"},
      {"\xC3", kCFStringEncodingUTF8, u""},   // a failed conversion leaves the string empty
      {"\xE9", kCFStringEncodingASCII, u""},
      {"", kCFStringEncodingUTF8, std::u16string(1, u'\0')},  // converted as its terminator
  };
  for (const Case& c : cases) {
    CFHolder<__CFString> s(StringCreateWithCString(nullptr, c.text, c.encoding));
    ASSERT_TRUE(s) << c.text;
    std::u16string got(static_cast<std::size_t>(StringGetLength(s.get())), u'?');
    EXPECT_TRUE(StringGetCharacters(s.get(), {0, StringGetLength(s.get())}, got.data()));
    EXPECT_EQ(got, c.expected) << c.text << " in " << c.encoding;
  }
  CFHolder<__CFString> s(StringCreateWithCString(nullptr, "abc", kCFStringEncodingUTF8));
  char16_t buf[4];
  EXPECT_FALSE(StringGetCharacters(s.get(), {2, 2}, buf));
  EXPECT_FALSE(StringGetCharacters(s.get(), {-1, 1}, buf));
}

TEST_F(PlistTest, StringCompareOrder) {
  struct Case {
    std::u16string a, b;
    int expected;
  };
  const Case cases[] = {
      {u"abc", u"abc", 0}, {u"ab", u"abc", -1}, {u"abd", u"abc", 1},
      {u"\xFFFF", u"a", 1},  // units compare unsigned
      {u"", u"", 0},
  };
  for (const Case& c : cases) {
    CFHolder<__CFString> a(StringCreateWithCharacters(nullptr, c.a.data(), c.a.size()));
    CFHolder<__CFString> b(StringCreateWithCharacters(nullptr, c.b.data(), c.b.size()));
    EXPECT_EQ(StringCompare(a.get(), b.get(), 0), c.expected);
    EXPECT_EQ(StringCompare(b.get(), a.get(), 0), -c.expected);
  }
}

TEST_F(PlistTest, ConstantsAndCounting) {
  static const char kText[] = "GeneralPrefs";
  CFStringRef a = StringConstant(kText);
  EXPECT_EQ(StringConstant(kText), a);
  EXPECT_EQ(StringGetUtf8(a), "GeneralPrefs");
  // A second start only counts: the shared instances stay the same.
  CFBooleanRef t = BooleanTrue();
  LibraryStart("ignored");
  EXPECT_EQ(BooleanTrue(), t);
  EXPECT_EQ(LibraryPreferencesSubfolder(), "Quillfern/Orbiscape/5.1/");
  LibraryStop();
  EXPECT_EQ(BooleanTrue(), t);
  EXPECT_EQ(BooleanGetValue(BooleanTrue()), 1);
  EXPECT_EQ(BooleanGetValue(BooleanFalse()), 0);

  CFHolder<__CFData> data(DataCreate(nullptr, reinterpret_cast<const std::uint8_t*>("xyz"), 3));
  EXPECT_EQ(GetRetainCount(data.get()), 1);
  Retain(data.get());
  EXPECT_EQ(GetRetainCount(data.get()), 2);
  Release(data.get());
  CFHolder<CFBase> copy(Copy(data.get(), nullptr));
  EXPECT_NE(copy.get(), data.get());
  EXPECT_EQ(Bytes(copy.get()), Bytes(data.get()));
  EXPECT_EQ(Copy(BooleanTrue(), nullptr), BooleanTrue());
  Release(BooleanTrue());
  CFHolder<CFBase> null(__CFNull::Create(nullptr));
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(SerializeToBytes(null.get(), out));
  EXPECT_EQ(Serialize(null.get(), stdout), -1);
}

// The reference date is 2001-01-01T00:00:00Z, 978 307 200 s after the Unix epoch.
// The bounds come from the same clock: time() reads a coarser one, which can lag behind by a
// tick and put a correct time past its next whole second.
TEST_F(PlistTest, AbsoluteTimeIsSince2001) {
  auto unix_seconds = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const double before = unix_seconds() - 978307200.0;
  const double now = CurrentAbsoluteTime();
  const double after = unix_seconds() - 978307200.0;
  EXPECT_GE(now, before - 1e-6);  // the absolute time keeps 100 ns ticks
  EXPECT_LE(now, after);
}

// One dictionary used from several threads at once: each thread's own keys end as its last
// writes left them, a shared key holds one of the values written to it, and every copy
// taken meanwhile is a whole dictionary.
TEST_F(PlistTest, ConcurrentUse) {
  constexpr int kThreads = 4, kRounds = 500, kKeys = 17;
  CFHolder<__CFDictionary> dict(DictionaryCreateMutable(nullptr));
  CFHolder<__CFString> shared(StringCreateWithUtf8(nullptr, "shared"));
  auto name = [](int t, int k) { return "t" + std::to_string(t) + "k" + std::to_string(k); };
  std::vector<std::thread> threads;
  std::atomic<int> bad_copies{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::int32_t i = 0; i < kRounds; ++i) {
        CFHolder<__CFString> key(StringCreateWithUtf8(nullptr, name(t, i % kKeys)));
        CFHolder<CFBase> value(NumberCreate(nullptr, kCFNumberSInt32Type, &i));
        CFHolder<CFBase> shared_value(NumberCreate(nullptr, kCFNumberSInt32Type, &i));
        DictionarySetValue(dict.get(), key.get(), value.get());
        DictionarySetValue(dict.get(), shared.get(), shared_value.get());
        CFHolder<CFBase> copy(Copy(dict.get(), nullptr));
        auto* d = CFCast<__CFDictionary>(copy.get());
        if (!d || DictionaryGetValue(d, key.get()) == nullptr ||
            DictionaryGetCount(d) > kThreads * kKeys + 1)
          ++bad_copies;
        if (i % 3 == 0) DictionaryRemoveValue(dict.get(), key.get());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad_copies.load(), 0);
  int expected_count = 1;  // the shared key
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      int last = k + (kRounds - 1 - k) / kKeys * kKeys;  // the last round that wrote key k
      CFHolder<__CFString> key(StringCreateWithUtf8(nullptr, name(t, k)));
      auto* value = CFCast<__CFNumber>(DictionaryGetValue(dict.get(), key.get()));
      if (last % 3 == 0) {
        EXPECT_EQ(value, nullptr) << name(t, k);
        continue;
      }
      ++expected_count;
      ASSERT_NE(value, nullptr) << name(t, k);
      std::int32_t v = -1;
      NumberGetValue(value, kCFNumberSInt32Type, &v);
      EXPECT_EQ(v, last) << name(t, k);
      EXPECT_EQ(GetRetainCount(value), 1) << "held by the dictionary alone";
    }
  }
  EXPECT_EQ(DictionaryGetCount(dict.get()), expected_count);
  std::int32_t v = -1;
  NumberGetValue(CFCast<__CFNumber>(DictionaryGetValue(dict.get(), shared.get())), kCFNumberSInt32Type, &v);
  EXPECT_EQ(v, kRounds - 1);
}

}  // namespace
}  // namespace orbiscape
