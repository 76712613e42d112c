// The XML property-list reader: turns a "plist" document into a dictionary of property-list
// objects. Read only; the system never writes XML property lists.
#pragma once

#include <cstddef>

#include "prefs/plist.h"
#include "toolbox/unknown.h"

namespace orbiscape {

// Codes recorded by the reader's callbacks (LastRecordedError).
inline constexpr int kXmlErrMissingArgument = -50;
inline constexpr int kXmlErrNoMemory = -108;        // also: inflated data does not fit
inline constexpr int kXmlErrEmptyKey = -416;
inline constexpr int kXmlErrBadData = -1702;        // malformed Base64 or zlib, too short, or
                                                    // an integer beyond 32 bits
inline constexpr int kXmlErrNotAllowed = -2158;     // element not allowed here, a value with no
                                                    // key or a key with no value, or no "dict"
                                                    // in "plist"
inline constexpr int kXmlErrObjectFailed = -4960;

// ParseFile refuses a larger file (the mirror document is a few kilobytes).
inline constexpr std::size_t kMaxXmlFileBytes = 1u << 20;

class IXMLPrefParser : public IUnknown {
 public:
  static constexpr GUID kIid{
      0x3BAE8326, 0xA811, 0x4A63, {0xBC, 0x9C, 0x14, 0x16, 0x3F, 0xC4, 0x2E, 0xD5}};

  // Parses a complete document in memory. `*result` gets the root dictionary built so far
  // (one reference, or nullptr) in every case. Returns 0 or Expat's error code (non-zero
  // whenever a callback recorded an error).
  virtual int ParseBuffer(const void* bytes, std::size_t length, CFDictionaryRef* result) = 0;
  // Reads the whole file and parses it; 1 when the file cannot be opened or read, or is
  // larger than kMaxXmlFileBytes.
  virtual int ParseFile(const char* path, CFDictionaryRef* result) = 0;
  // The first code recorded by the callbacks during the last parse, 0 when none.
  virtual int LastRecordedError() const = 0;
};

// E_OUTOFMEMORY when the Expat instance cannot be made.
HRESULT CreateXMLPrefParser(IXMLPrefParser** out);

// Standard Base64 (RFC 4648 §4); blanks are skipped, the padding may be left out. False on
// any other character or a lone trailing character.
bool DecodeBase64(const char* text, std::size_t length, std::vector<std::uint8_t>& out);

}  // namespace orbiscape
