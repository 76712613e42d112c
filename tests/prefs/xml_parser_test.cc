/*
 * Tests the XML preference parser on buffers and on files. The fixture starts the library and
 * creates a parser before each test, and releases both afterwards. Parse keeps whatever root
 * dictionary comes back, even with a failure code, so tests can inspect partial results. Plist
 * wraps a body in the plist and dict envelope. EncodeBase64 and PackedData build data payloads
 * made of four leading bytes and then a zlib stream, which the parser inflates. The cases cover
 * base64 decoding, scalar and nested values, recorded error codes, nesting depth and file reading.
 */
#include "prefs/xml_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace orbiscape {
namespace {

class XmlParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryStart("");
    ASSERT_EQ(CreateXMLPrefParser(parser_.Put()), S_OK);
  }
  void TearDown() override {
    // The parser is released before the library stops, the reverse of the order in SetUp.
    parser_.Reset();
    LibraryStop();
  }
  // Parses `doc`; the root dictionary goes to `root_`.
  int Parse(const std::string& doc) {
    CFDictionaryRef root = nullptr;
    int rc = parser_->ParseBuffer(doc.data(), doc.size(), &root);
    // reset takes the new root and drops the one from the previous Parse, so values fetched
    // earlier through Value belong to the old dictionary.
    root_.reset(root);
    return rc;
  }
  CFBase* Value(const char* key) {
    // The temporary key string is released by its holder once the lookup has returned.
    CFHolder<__CFString> k(StringCreateWithUtf8(nullptr, key));
    return DictionaryGetValue(root_.get(), k.get());
  }
  Ref<IXMLPrefParser> parser_;
  CFHolder<__CFDictionary> root_;
};

std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
         "\n</dict>\n</plist>\n";
}

// RFC 4648 §4 alphabet.
std::string EncodeBase64(const std::vector<std::uint8_t>& in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes becomes four characters, and '=' stands in for missing bytes. For
  // "f" (0x66), v is 0x660000, which gives indices 25 and 32, so the output is "Zg==".
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < in.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Four leading bytes, then a zlib stream of `content`.
std::string PackedData(const std::string& content) {
  // compressBound gives the worst-case size. compress then lowers size to the real stream length,
  // and resize trims the vector to it. The leading four bytes stay zero from value-initialization.
  uLongf size = compressBound(content.size());
  std::vector<std::uint8_t> packed(4 + size);
  compress(packed.data() + 4, &size, reinterpret_cast<const Bytef*>(content.data()),
           content.size());
  packed.resize(4 + size);
  return EncodeBase64(packed);
}

TEST(Base64, Rfc4648Vectors) {
  // RFC 4648 §10 test vectors.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"Zg==", "f"},     {"Zm8=", "fo"},       {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"},
      {"Zm9v\n YmFy", "foobar"}, {"Zm9vYg", "foob"},
  };
  // The decoder skips whitespace and accepts missing padding: "Zm9vYg" still yields "foob".
  for (auto [encoded, plain] : cases) {
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(DecodeBase64(encoded, std::strlen(encoded), out)) << encoded;
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  }
  // The rejected inputs are, in order: a character outside the alphabet, one lone character, five
  // characters leaving one extra, padding first, and data after padding.
  for (const char* bad : {"Zm9v!", "Z", "Zm9vY", "=Zg", "Zg==Zg=="}) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(DecodeBase64(bad, std::strlen(bad), out)) << bad;
  }
}

TEST_F(XmlParserTest, MirrorListDocument) {
  const std::string doc = Plist(R"(
    <key>CloudServers</key>
    <array>
      <dict><key>csURL</key><string>http://a.example/clouds.jpg</string></dict>
      <dict><key>csURL</key>
        <string>
           http://b.example/clouds.jpg
        </string>
      </dict>
    </array>)");
  ASSERT_EQ(Parse(doc), 0);
  EXPECT_EQ(parser_->LastRecordedError(), 0);
  ASSERT_TRUE(root_);
  EXPECT_EQ(DictionaryGetCount(root_.get()), 1);
  auto* servers = CFCast<__CFArray>(Value("CloudServers"));
  ASSERT_EQ(ArrayGetCount(servers), 2);
  const char* urls[] = {"http://a.example/clouds.jpg", "http://b.example/clouds.jpg"};
  for (int i = 0; i < 2; ++i) {
    auto* entry = CFCast<__CFDictionary>(ArrayGetValueAtIndex(servers, i));
    ASSERT_EQ(DictionaryGetCount(entry), 1);
    CFHolder<__CFString> key(StringCreateWithUtf8(nullptr, "csURL"));
    auto* url = CFCast<__CFString>(DictionaryGetValue(entry, key.get()));
    EXPECT_EQ(StringGetUtf8(url), urls[i]);  // no blanks kept around the text
  }
}

TEST_F(XmlParserTest, ScalarValues) {
  const double before = CurrentAbsoluteTime();
  const std::string doc = Plist(
      "<key>i</key><integer>-42</integer><key>r</key><real>2.5</real>"
      "<key>max</key><integer>2147483647</integer><key>min</key><integer>-2147483648</integer>"
      "<key>t</key><true/><key>f</key><false/><key>d</key><date>1999-01-01T00:00:00Z</date>"
      "<key>s</key><string>caf\xC3\xA9</string><key>e</key><data></data>"
      "<key>z</key><data>" + PackedData("hello, clouds") + "</data>");
  ASSERT_EQ(Parse(doc), 0);
  std::int32_t i = 0;
  NumberGetValue(CFCast<__CFNumber>(Value("i")), kCFNumberSInt32Type, &i);
  EXPECT_EQ(i, -42);
  EXPECT_EQ(NumberGetKind(CFCast<__CFNumber>(Value("i"))), kCFNumberSInt32Type);
  // Both ends of the 32-bit range must parse exactly, since the recorded-error cases reject one
  // step beyond either end.
  for (auto [key, expected] : {std::pair{"max", INT32_MAX}, std::pair{"min", INT32_MIN}}) {
    std::int32_t v = 0;
    NumberGetValue(CFCast<__CFNumber>(Value(key)), kCFNumberSInt32Type, &v);
    EXPECT_EQ(v, expected) << key;
  }
  double r = 0;
  NumberGetValue(CFCast<__CFNumber>(Value("r")), kCFNumberFloat64Type, &r);
  EXPECT_EQ(r, 2.5);
  EXPECT_EQ(Value("t"), BooleanTrue());
  EXPECT_EQ(Value("f"), BooleanFalse());
  // The date's text is not read: it holds the time of parsing.
  EXPECT_GE(CFCast<__CFDate>(Value("d"))->seconds(), before);
  EXPECT_EQ(StringGetUtf8(CFCast<__CFString>(Value("s"))), "caf\xC3\xA9");
  EXPECT_EQ(DataGetLength(CFCast<__CFData>(Value("e"))), 0);
  auto* z = CFCast<__CFData>(Value("z"));
  // 13 is the length of "hello, clouds", so the element holds the inflated content without the
  // four leading bytes.
  ASSERT_EQ(DataGetLength(z), 13);
  EXPECT_EQ(std::string(z->bytes().begin(), z->bytes().end()), "hello, clouds");
}

TEST_F(XmlParserTest, RecordedErrors) {
  // 2 MB of zeros packs into far less than 1/128 of it.
  const std::string too_big = PackedData(std::string(2 << 20, '\0'));
  struct Case {
    const char* what;
    std::string doc;
    int recorded;
  };
  // "AAAAAA==" decodes to only the four leading zero bytes with no stream after them.
  // "AAAAAAAAAAAA" decodes to nine zero bytes, which do not begin a valid zlib stream.
  const Case cases[] = {
      {"value without key", Plist("<string>x</string>"), kXmlErrNotAllowed},
      {"key without value", Plist("<key>a</key>"), kXmlErrNotAllowed},
      {"key without value, inner", Plist("<key>a</key><dict><key>b</key></dict>"),
       kXmlErrNotAllowed},
      {"empty key", Plist("<key> </key><true/>"), kXmlErrEmptyKey},
      {"well-formed", Plist("<key>a</key><true/>"), 0},
      {"well-formed, empty", Plist(""), 0},
      {"no dict in plist", "<plist/>", kXmlErrNotAllowed},
      {"no dict in plist, spaced", "<plist version=\"1.0\">\n</plist>", kXmlErrNotAllowed},
      {"integer beyond 32 bits", Plist("<key>a</key><integer>2147483648</integer>"),
       kXmlErrBadData},
      {"integer below 32 bits", Plist("<key>a</key><integer>-2147483649</integer>"),
       kXmlErrBadData},
      {"integer beyond 64 bits", Plist("<key>a</key><integer>99999999999999999999</integer>"),
       kXmlErrBadData},
      {"second root element", "<plist><dict></dict><dict></dict></plist>", kXmlErrNotAllowed},
      {"unknown element", Plist("<key>a</key><bogus/>"), kXmlErrNotAllowed},
      {"key in an array", Plist("<key>a</key><array><key>b</key></array>"), kXmlErrNotAllowed},
      {"root not plist", "<dict><key>a</key><true/></dict>", kXmlErrNotAllowed},
      {"plist holds an array", "<plist><array/></plist>", kXmlErrNotAllowed},
      {"bad base64", Plist("<key>a</key><data>@@@@</data>"), kXmlErrBadData},
      {"data too short", Plist("<key>a</key><data>AAAAAA==</data>"), kXmlErrBadData},
      {"not zlib", Plist("<key>a</key><data>AAAAAAAAAAAA</data>"), kXmlErrBadData},
      {"inflates beyond 128x", Plist("<key>a</key><data>" + too_big + "</data>"),
       kXmlErrNoMemory},
  };
  for (const Case& c : cases) {
    int rc = Parse(c.doc);
    EXPECT_EQ(parser_->LastRecordedError(), c.recorded) << c.what;
    // A recorded error must always come with a nonzero return, and a success must come with a
    // root.
    if (c.recorded != 0) {
      EXPECT_NE(rc, 0) << c.what;
    } else {
      EXPECT_EQ(rc, 0) << c.what;
      EXPECT_TRUE(root_) << c.what;
    }
  }
  // The partial root is handed out with the failure.
  EXPECT_NE(Parse(Plist("<key>a</key><true/><key>b</key><bogus/>")), 0);
  ASSERT_TRUE(root_);
  // Keys read before the failing element stay in the partial root.
  EXPECT_EQ(Value("a"), BooleanTrue());
  // Malformed XML: Expat's own error, nothing recorded.
  EXPECT_NE(Parse("<plist><dict>"), 0);
  EXPECT_NE(Parse("<plist><dict></plist>"), 0);
}

TEST_F(XmlParserTest, DeepNestingIsRefused) {
  std::string doc = "<plist><dict><key>a</key>";
  // The arrays are never closed, so the input also ends early. Because Expat's own errors record
  // nothing, the recorded kXmlErrNotAllowed shows the depth limit stopped the parse first.
  for (int i = 0; i < 5000; ++i) doc += "<array>";
  EXPECT_NE(Parse(doc), 0);
  EXPECT_EQ(parser_->LastRecordedError(), kXmlErrNotAllowed);
}

// Files are read whole, up to a bound; anything else that cannot be read answers 1.
TEST_F(XmlParserTest, ParseFile) {
  char pattern[] = "/tmp/orb-xml-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string good = Plist("<key>a</key><true/>");
  std::ofstream(dir + "/servers.xml") << good;
  // The padding pushes the file past kMaxXmlFileBytes by the length of the valid document, even
  // though its XML is well-formed.
  std::ofstream(dir + "/large.xml") << good << std::string(kMaxXmlFileBytes, ' ');
  struct Case {
    std::string path;
    int rc;
  };
  const Case cases[] = {
      {dir + "/servers.xml", 0},
      {dir + "/missing.xml", 1},
      {dir + "/large.xml", 1},
      {dir, 1},  // a folder
  };
  for (const Case& c : cases) {
    // Starting from a non-null value lets the next check see that ParseFile clears root on
    // failure.
    CFDictionaryRef root = reinterpret_cast<CFDictionaryRef>(1);
    EXPECT_EQ(parser_->ParseFile(c.path.c_str(), &root), c.rc) << c.path;
    EXPECT_EQ(root != nullptr, c.rc == 0) << c.path;
    Release(root);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orbiscape
