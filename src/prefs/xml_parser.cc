/*
 * Builds a property-list dictionary tree from XML with Expat's callbacks. ParseBuffer resets the
 * parser and feeds it the buffer. Start checks each element against the state machine in state_
 * and opens dict and array containers on a stack, and Text gathers character data. End turns the
 * gathered text into a value and attaches it to the innermost open container, under the latest
 * pending key when that container is a dictionary. The first failure is recorded in error_ and
 * stops Expat; ParseBuffer then releases whatever containers and keys are still open and hands
 * over the root.
 */
#include "prefs/xml_parser.h"

#include <expat.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/files.h"

namespace orbiscape {

// Six bits per character collect in acc, and each time eight or more are pending the top eight
// become a byte: for "QQ==" the two Q's give 12 bits, one byte 0x41 (acc >> 4), and the 4 leftover
// bits are dropped.
bool DecodeBase64(const char* text, std::size_t length, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(length / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  int quantum = 0;  // characters of the current 4-character group
  bool padding = false;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Spaces and control characters, line breaks included, may fall anywhere, even between padding
    // characters.
    if (c <= 32) continue;
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      // Padding is allowed only after the second or third character of a group; it advances the
      // group count like data, so "QQ==" ends on a full group.
      if (quantum < 2) return false;
      padding = true;
      quantum = (quantum + 1) % 4;
      continue;
    } else {
      return false;
    }
    if (padding) return false;  // data after the padding
    // Only the low bits of acc are ever read, so bits shifted out of its 32 do not matter.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    quantum = (quantum + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // A group left at one character holds only 6 bits, too few for a byte; groups of two or three
  // are accepted unpadded.
  return quantum != 1;
}

namespace {

// The element expected next: kValueExpected follows a key, kInArray is inside an array, and after
// a nested container closes, End restores its parent's state.
enum ParseState { kBeforeRoot = 0, kInPlist = 1, kKeyExpected = 2, kValueExpected = 3,
                  kInArray = 4, kRootClosed = 5 };

// Nesting beyond this is refused, so that releasing or writing the result cannot exhaust
// the stack.
constexpr std::size_t kMaxDepth = 256;
// The inflated content of one "data" element never exceeds this.
constexpr std::size_t kMaxInflated = 64u << 20;

// The elements that may stand as a value; "key" and "plist" are not among them, so a key where a
// value is due is refused.
bool IsValueElement(std::string_view name) {
  return name == "dict" || name == "array" || name == "string" || name == "data" ||
         name == "date" || name == "real" || name == "integer" || name == "true" ||
         name == "false";
}

class CXMLPrefParser final : public ComObject<IXMLPrefParser> {
 public:
  HRESULT Init() {
    parser_ = XML_ParserCreate(nullptr);
    return parser_ ? S_OK : E_OUTOFMEMORY;
  }

  int ParseBuffer(const void* bytes, std::size_t length, CFDictionaryRef* result) override {
    if (result) *result = nullptr;
    // XML_ParserReset clears Expat's handlers and user data, so they are set again for each parse;
    // the reader's own state is reset with them, so one parser serves successive documents.
    if (!XML_ParserReset(parser_, nullptr)) return XML_ERROR_NO_MEMORY;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &CXMLPrefParser::OnStart, &CXMLPrefParser::OnEnd);
    XML_SetCharacterDataHandler(parser_, &CXMLPrefParser::OnText);
    state_ = kBeforeRoot;
    error_ = 0;
    text_.clear();

    int code = 0;
    if (!bytes && length > 0) {
      Record(kXmlErrMissingArgument);
      code = XML_ERROR_ABORTED;
    } else {
      const char* p = static_cast<const char*>(bytes);
      std::size_t left = length;
      // XML_Parse takes an int length; the do loop also gives an empty buffer its one final call,
      // so Expat still judges it.
      do {  // the whole buffer, in pieces only when it exceeds what one call takes
        const int piece = static_cast<int>(std::min<std::size_t>(left, INT_MAX / 2));
        left -= static_cast<std::size_t>(piece);
        if (XML_Parse(parser_, p, piece, left == 0) != XML_STATUS_OK) {
          code = XML_GetErrorCode(parser_);
          if (code == 0) code = XML_ERROR_ABORTED;
          break;
        }
        p += piece;
      } while (left > 0);
    }
    // Covers a recorded error that Expat's return status did not report.
    if (code == 0 && error_ != 0) code = XML_ERROR_ABORTED;

    // After a complete parse the stack and key list are empty; after a failure they still hold
    // references to open containers and unconsumed keys, released here, while result_ keeps the
    // partial root.
    for (CFBase* c : containers_) c->Release();
    containers_.clear();
    for (CFBase* k : keys_) k->Release();
    keys_.clear();
    text_.clear();
    text_.shrink_to_fit();
    CFDictionaryRef root = result_.release();
    if (result) {
      *result = root;
    } else {
      orbiscape::Release(root);
    }
    return code;
  }

  int ParseFile(const char* path, CFDictionaryRef* result) override {
    if (result) *result = nullptr;
    if (!path) return 1;
    std::vector<std::uint8_t> bytes;
    if (ReadFile(path, kMaxXmlFileBytes, &bytes) != S_OK) return 1;
    return ParseBuffer(bytes.data(), bytes.size(), result);
  }

  int LastRecordedError() const override { return error_; }

 private:
  // Private, so the object is destroyed only through Release.
  ~CXMLPrefParser() override {
    if (parser_) XML_ParserFree(parser_);
  }

  // Records the first error and stops Expat.
  void Record(int code) {
    if (error_ == 0) error_ = code;
    // Expat may still deliver some callbacks after a stop, which is why each handler returns early
    // once error_ is set.
    XML_StopParser(parser_, XML_FALSE);
  }

  // Expat's C callbacks; the user data set in ParseBuffer carries the parser object.
  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<CXMLPrefParser*>(self)->Start(name);
  }
  static void XMLCALL OnEnd(void* self, const XML_Char* name) {
    static_cast<CXMLPrefParser*>(self)->End(name);
  }
  static void XMLCALL OnText(void* self, const XML_Char* s, int len) {
    static_cast<CXMLPrefParser*>(self)->Text(s, len);
  }

  void Start(std::string_view name) {
    if (error_) return;
    // Each start tag discards the text gathered so far, so blanks between elements never reach a
    // value.
    text_.clear();
    switch (state_) {
      case kBeforeRoot:
        if (name != "plist") return Record(kXmlErrNotAllowed);
        state_ = kInPlist;
        return;
      case kInPlist: {
        if (name != "dict") return Record(kXmlErrNotAllowed);
        // The root is owned twice: result_ keeps it for the caller, and the stack's extra
        // reference is dropped when its end tag is handled.
        result_.reset(DictionaryCreateMutable(nullptr));
        if (!result_) return Record(kXmlErrObjectFailed);
        containers_.push_back(orbiscape::Retain(result_.get()));
        state_ = kKeyExpected;
        return;
      }
      case kKeyExpected:
        if (name != "key") return Record(kXmlErrNotAllowed);
        state_ = kValueExpected;
        return;
      case kValueExpected:
      case kInArray: {
        // Scalar elements change nothing here; their value is made from the gathered text at their
        // end tag.
        if (!IsValueElement(name)) return Record(kXmlErrNotAllowed);
        if (name == "dict" || name == "array") {
          // The root counts towards the limit, so at most 256 containers are open at once.
          if (containers_.size() >= kMaxDepth) return Record(kXmlErrNotAllowed);
          CFBase* container = name == "dict" ? static_cast<CFBase*>(DictionaryCreateMutable(nullptr))
                                             : static_cast<CFBase*>(ArrayCreate(nullptr));
          if (!container) return Record(kXmlErrObjectFailed);
          containers_.push_back(container);
          state_ = name == "dict" ? kKeyExpected : kInArray;
        }
        return;
      }
      default:
        return Record(kXmlErrNotAllowed);
    }
  }

  void Text(const XML_Char* s, int len) {
    if (error_ || len <= 0) return;
    // Expat may split one element's text over several calls; blanks are trimmed from each piece,
    // not from the joined text.
    std::string_view piece(s, static_cast<std::size_t>(len));
    while (!piece.empty() && static_cast<unsigned char>(piece.front()) <= 32) piece.remove_prefix(1);
    while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= 32) piece.remove_suffix(1);
    try {
      text_.append(piece);
    } catch (const std::bad_alloc&) {
      Record(kXmlErrNoMemory);
    }
  }

  void End(std::string_view name) {
    if (error_) return;
    if (name == "key") {
      // The state is already kValueExpected, set at the key's start tag; the key waits in keys_
      // until its value's end tag.
      if (text_.empty()) return Record(kXmlErrEmptyKey);
      CFStringRef key = StringCreateWithUtf8(nullptr, text_);
      if (!key) return Record(kXmlErrObjectFailed);
      keys_.push_back(key);
      return;
    }
    if (name == "plist") {
      // The state is still kInPlist only when no root dict was opened; once the root closes it is
      // kRootClosed.
      if (state_ == kInPlist) return Record(kXmlErrNotAllowed);  // no "dict" in it
      state_ = kRootClosed;
      return;
    }
    if (name == "dict" && state_ == kValueExpected) {
      return Record(kXmlErrNotAllowed);  // its last key has no value
    }
    CFHolder<CFBase> value;
    if (name == "dict" || name == "array") {
      if (containers_.empty()) return Record(kXmlErrNotAllowed);
      // value takes over the stack's reference to the closing container.
      value.reset(containers_.back());
      containers_.pop_back();
    } else if (name == "string") {
      value.reset(StringCreateWithCString(nullptr, text_.c_str(), kCFStringEncodingUTF8));
    } else if (name == "integer" || name == "real") {
      value.reset(MakeNumber(name));
    } else if (name == "true") {
      value.reset(orbiscape::Retain(BooleanTrue()));
    } else if (name == "false") {
      value.reset(orbiscape::Retain(BooleanFalse()));
    } else if (name == "date") {
      value.reset(DateCreate(nullptr, CurrentAbsoluteTime()));
    } else if (name == "data") {
      value.reset(MakeData());
      if (error_) return;
    } else {
      return Record(kXmlErrNotAllowed);
    }
    if (error_) return;
    if (!value) return Record(kXmlErrObjectFailed);

    // Only the root dict's end tag empties the stack; result_ keeps its own reference while value
    // drops the stack's.
    if (containers_.empty()) {  // the root has closed
      state_ = kRootClosed;
      return;
    }
    CFBase* top = containers_.back();
    if (auto* dict = CFCast<__CFDictionary>(top)) {
      // The latest pending key belongs to this dictionary, since keys of nested dictionaries were
      // pushed and consumed while those were open.
      if (keys_.empty()) return Record(kXmlErrNotAllowed);
      // The holder drops the key list's reference after the set, whether it succeeds or not.
      CFHolder<__CFString> key(keys_.back());
      keys_.pop_back();
      if (!DictionarySetValue(dict, key.get(), value.get())) return Record(kXmlErrObjectFailed);
      // Restores the parent's state after a nested container closes, ready for its next key or
      // element.
      state_ = kKeyExpected;
    } else if (auto* array = CFCast<__CFArray>(top)) {
      if (!ArrayAppendValue(array, value.get())) return Record(kXmlErrObjectFailed);
      state_ = kInArray;
    }
  }

  CFBase* MakeNumber(std::string_view name) {
    if (name == "integer") {
      // As "%d" reads it (no digits: 0), but a value beyond 32 bits is refused.
      errno = 0;
      const long long v = std::strtoll(text_.c_str(), nullptr, 10);
      if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        Record(kXmlErrBadData);
        return nullptr;
      }
      const std::int32_t n = static_cast<std::int32_t>(v);
      return NumberCreate(nullptr, kCFNumberSInt32Type, &n);
    }
    if (name == "real") {
      double v = 0;
      // Text that sscanf cannot read leaves v at 0.
      std::sscanf(text_.c_str(), "%lf", &v);
      return NumberCreate(nullptr, kCFNumberFloat64Type, &v);
    }
    Record(kXmlErrNotAllowed);
    return nullptr;
  }

  // Base64 text: 4 bytes to skip, then a zlib stream inflated into at most 128 times the
  // decoded length.
  CFBase* MakeData() {
    // An empty element gives empty data, not an error.
    if (text_.empty()) return DataCreate(nullptr, nullptr, 0);
    std::vector<std::uint8_t> decoded;
    // At least 5 bytes are needed: the 4 skipped and one of the stream.
    if (!DecodeBase64(text_.data(), text_.size(), decoded) || decoded.size() < 5) {
      Record(kXmlErrBadData);
      return nullptr;
    }
    // For example, 100 decoded bytes give a cap of 12800; the buffer starts at 400 bytes and
    // doubles to 800, 1600 and so on until it reaches the cap, and kMaxInflated bounds it for
    // large input.
    const std::size_t cap = std::min(decoded.size() * 128, kMaxInflated);
    std::vector<std::uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
      Record(kXmlErrNoMemory);
      return nullptr;
    }
    z.next_in = decoded.data() + 4;
    z.avail_in = static_cast<uInt>(decoded.size() - 4);
    int rc = Z_OK;
    std::size_t used = 0;
    while (rc == Z_OK) {
      if (used == out.size()) {
        // Output is full at the cap while inflate still wants room; rc stays Z_OK, reported below
        // as kXmlErrNoMemory.
        if (out.size() >= cap) break;  // full, and the stream wants more
        out.resize(std::min(cap, std::max<std::size_t>(4 * decoded.size(), 2 * out.size())));
      }
      z.next_out = out.data() + used;
      z.avail_out = static_cast<uInt>(out.size() - used);
      rc = inflate(&z, Z_NO_FLUSH);
      used = out.size() - z.avail_out;
      if (rc == Z_BUF_ERROR && z.avail_out > 0) break;  // input ended inside the stream
      // Z_BUF_ERROR with no output room only means the buffer is full, so the loop grows it and
      // goes on.
      if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
      // A stream that stopped at the cap reports out of memory; truncated or corrupt input reports
      // bad data.
      Record(used >= cap && (rc == Z_OK || rc == Z_BUF_ERROR) ? kXmlErrNoMemory : kXmlErrBadData);
      return nullptr;
    }
    return DataCreate(nullptr, out.data(), static_cast<CFIndex>(used));
  }

  XML_Parser parser_ = nullptr;
  std::vector<CFBase*> containers_;  // open containers, one reference each
  std::vector<CFStringRef> keys_;    // pending keys, one reference each
  // The root dictionary, one reference, handed to the caller by ParseBuffer.
  CFHolder<__CFDictionary> result_;
  // A ParseState value.
  int state_ = kBeforeRoot;
  // The first recorded code; 0 while the parse is sound.
  int error_ = 0;
  // Trimmed character data since the last start tag.
  std::string text_;
};

}  // namespace

HRESULT CreateXMLPrefParser(IXMLPrefParser** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // nothrow, so a failed allocation returns E_OUTOFMEMORY instead of throwing.
  auto* parser = new (std::nothrow) CXMLPrefParser;
  if (!parser) return E_OUTOFMEMORY;
  HRESULT hr = parser->Init();
  // A failed Init releases the object rather than returning it, leaving *out null.
  if (Failed(hr)) {
    parser->Release();
    return hr;
  }
  *out = parser;
  return S_OK;
}

}  // namespace orbiscape
