// Property-list objects: reference-counted strings, numbers, booleans, data blocks, dates,
// arrays and dictionaries, each with its own lock, and their compact binary form (the format
// of the preference file).
//
// Ownership follows the Create rule: an object handed out by a Create/Copy/Deserialize call
// carries one reference that the receiver releases; Get calls add none. `CFHolder` releases
// a reference it was given.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orbiscape {

using CFIndex = std::int64_t;
using CFTypeCode = std::uint32_t;

struct CFRange {
  CFIndex location;
  CFIndex length;
};

// The 32-bit value whose most significant byte is the first character ('dict' = 0x64696374).
constexpr CFTypeCode FourCharCode(const char (&s)[5]) {
  return static_cast<CFTypeCode>(static_cast<unsigned char>(s[0])) << 24 |
         static_cast<CFTypeCode>(static_cast<unsigned char>(s[1])) << 16 |
         static_cast<CFTypeCode>(static_cast<unsigned char>(s[2])) << 8 |
         static_cast<CFTypeCode>(static_cast<unsigned char>(s[3]));
}

inline constexpr CFTypeCode kCFStringCode = FourCharCode("char");
inline constexpr CFTypeCode kCFNumberCode = FourCharCode("numb");
inline constexpr CFTypeCode kCFBooleanCode = FourCharCode("bool");
inline constexpr CFTypeCode kCFDataCode = FourCharCode("data");
inline constexpr CFTypeCode kCFDateCode = FourCharCode("clok");
inline constexpr CFTypeCode kCFArrayCode = FourCharCode("list");
inline constexpr CFTypeCode kCFDictionaryCode = FourCharCode("dict");
inline constexpr CFTypeCode kCFNullCode = FourCharCode("null");
inline constexpr CFTypeCode kCFTimeZoneCode = FourCharCode("tmzn");
inline constexpr CFTypeCode kCFAllocatorCode = FourCharCode("allc");

// Number kinds; the kind number is part of the binary form.
enum CFNumberType : std::int32_t {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberCharType = 7,      // 1 byte
  kCFNumberShortType = 8,     // 2 bytes
  kCFNumberIntType = 9,       // 4 bytes
  kCFNumberLongType = 10,     // 4 bytes
  kCFNumberLongLongType = 11, // 8 bytes
  kCFNumberFloatType = 12,    // 4 bytes
  kCFNumberDoubleType = 13,   // 8 bytes
  kCFNumberCFIndexType = 14,  // 4 bytes
};
// The width in bytes of a number kind; 0 for a kind that stores nothing.
int NumberKindWidth(std::int32_t kind);

// Text encodings of StringCreateWithCString.
enum CFStringEncoding : std::uint32_t {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingUnicode = 0x100,  // taken as UTF-8, like the next one
  kCFStringEncodingUTF8 = 0x08000100,
  kCFStringEncodingISOLatin1 = 0x201,
  kCFStringEncodingDOSLatin1 = 0x500,  // code page 850
  kCFStringEncodingASCII = 0x600,
};

class __CFAllocator;
class CFFactory;

// The base of every property-list object. The virtual operations keep this slot order.
class CFBase {
 public:
  CFBase(const CFBase&) = delete;
  CFBase& operator=(const CFBase&) = delete;

  virtual void Destroy();
  virtual CFBase* Retain();
  virtual void Release();
  virtual std::int32_t RetainCount();
  virtual __CFAllocator* Allocator();
  // A new object of the same type and value (containers share their elements); nullptr on
  // failure.
  virtual CFBase* Copy(__CFAllocator* allocator) = 0;
  virtual CFTypeCode TypeCode() const = 0;
  // Appends the binary form; false for a type without one.
  virtual bool SerializeTo(std::vector<std::uint8_t>& out);

  std::recursive_mutex& mutex() { return mutex_; }

 protected:
  explicit CFBase(__CFAllocator* allocator);
  virtual ~CFBase();

 private:
  std::int32_t count_ = 1;
  std::recursive_mutex mutex_;
  __CFAllocator* allocator_;
};

class __CFAllocator final : public CFBase {
 public:
  int kind() const { return kind_; }
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFAllocatorCode; }

 private:
  friend class CFFactory;
  explicit __CFAllocator(int kind);
  int kind_;
};

class __CFString final : public CFBase {
 public:
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFStringCode; }
  bool SerializeTo(std::vector<std::uint8_t>& out) override;
  const std::u16string& units() const { return units_; }  // under mutex()

 private:
  friend class CFFactory;
  __CFString(__CFAllocator* allocator, std::u16string units);
  std::u16string units_;
};

class __CFNumber final : public CFBase {
 public:
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFNumberCode; }
  bool SerializeTo(std::vector<std::uint8_t>& out) override;
  std::int32_t kind() const { return kind_; }
  const std::uint8_t* slot() const { return slot_; }

 private:
  friend class CFFactory;
  __CFNumber(__CFAllocator* allocator, std::int32_t kind, const std::uint8_t slot[8]);
  std::int32_t kind_;
  std::uint8_t slot_[8];
};

class __CFBoolean : public CFBase {
 public:
  CFBase* Copy(__CFAllocator* allocator) override;  // the same shared instance
  CFTypeCode TypeCode() const override { return kCFBooleanCode; }
  bool SerializeTo(std::vector<std::uint8_t>& out) override;
  virtual int Value() const = 0;  // 1 or 0

 protected:
  using CFBase::CFBase;
};

class __CFBooleanTrue final : public __CFBoolean {
 public:
  int Value() const override { return 1; }

 private:
  friend class CFFactory;
  explicit __CFBooleanTrue(__CFAllocator* allocator) : __CFBoolean(allocator) {}
};

class __CFBooleanFalse final : public __CFBoolean {
 public:
  int Value() const override { return 0; }

 private:
  friend class CFFactory;
  explicit __CFBooleanFalse(__CFAllocator* allocator) : __CFBoolean(allocator) {}
};

class __CFData final : public CFBase {
 public:
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFDataCode; }
  bool SerializeTo(std::vector<std::uint8_t>& out) override;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }  // under mutex()

 private:
  friend class CFFactory;
  __CFData(__CFAllocator* allocator, std::vector<std::uint8_t> bytes);
  std::vector<std::uint8_t> bytes_;
};

class __CFDate final : public CFBase {
 public:
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFDateCode; }
  bool SerializeTo(std::vector<std::uint8_t>& out) override;
  double seconds() const { return seconds_; }

 private:
  friend class CFFactory;
  __CFDate(__CFAllocator* allocator, double seconds) : CFBase(allocator), seconds_(seconds) {}
  double seconds_;
};

class __CFArray final : public CFBase {
 public:
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFArrayCode; }
  bool SerializeTo(std::vector<std::uint8_t>& out) override;
  void Destroy() override;
  std::vector<CFBase*>& values() { return values_; }  // under mutex()

 private:
  friend class CFFactory;
  explicit __CFArray(__CFAllocator* allocator) : CFBase(allocator) {}
  std::vector<CFBase*> values_;
};

class __CFDictionary final : public CFBase {
 public:
  using Entry = std::pair<CFBase*, CFBase*>;  // key, value; string keys in text order
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFDictionaryCode; }
  bool SerializeTo(std::vector<std::uint8_t>& out) override;
  void Destroy() override;
  std::vector<Entry>& entries() { return entries_; }  // under mutex()

 private:
  friend class CFFactory;
  explicit __CFDictionary(__CFAllocator* allocator) : CFBase(allocator) {}
  std::vector<Entry> entries_;
};

class __CFNull final : public CFBase {
 public:
  static __CFNull* Create(__CFAllocator* allocator);
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFNullCode; }

 private:
  using CFBase::CFBase;
};

class __CFTimeZone final : public CFBase {
 public:
  static __CFTimeZone* Create(__CFAllocator* allocator);
  CFBase* Copy(__CFAllocator* allocator) override;
  CFTypeCode TypeCode() const override { return kCFTimeZoneCode; }

 private:
  using CFBase::CFBase;
};

using CFTypeRef = CFBase*;
using CFAllocatorRef = __CFAllocator*;
using CFStringRef = __CFString*;
using CFNumberRef = __CFNumber*;
using CFBooleanRef = __CFBoolean*;
using CFDataRef = __CFData*;
using CFDateRef = __CFDate*;
using CFArrayRef = __CFArray*;
using CFDictionaryRef = __CFDictionary*;

// The object as type T when its type code matches, else nullptr.
template <class T>
T* CFCast(CFBase* object);
template <> inline __CFString* CFCast(CFBase* o) {
  return o && o->TypeCode() == kCFStringCode ? static_cast<__CFString*>(o) : nullptr;
}
template <> inline __CFNumber* CFCast(CFBase* o) {
  return o && o->TypeCode() == kCFNumberCode ? static_cast<__CFNumber*>(o) : nullptr;
}
template <> inline __CFBoolean* CFCast(CFBase* o) {
  return o && o->TypeCode() == kCFBooleanCode ? static_cast<__CFBoolean*>(o) : nullptr;
}
template <> inline __CFData* CFCast(CFBase* o) {
  return o && o->TypeCode() == kCFDataCode ? static_cast<__CFData*>(o) : nullptr;
}
template <> inline __CFDate* CFCast(CFBase* o) {
  return o && o->TypeCode() == kCFDateCode ? static_cast<__CFDate*>(o) : nullptr;
}
template <> inline __CFArray* CFCast(CFBase* o) {
  return o && o->TypeCode() == kCFArrayCode ? static_cast<__CFArray*>(o) : nullptr;
}
template <> inline __CFDictionary* CFCast(CFBase* o) {
  return o && o->TypeCode() == kCFDictionaryCode ? static_cast<__CFDictionary*>(o) : nullptr;
}

// Holds one reference and releases it.
template <class T>
class CFHolder {
 public:
  CFHolder() = default;
  explicit CFHolder(T* adopted) : p_(adopted) {}
  CFHolder(const CFHolder&) = delete;
  CFHolder& operator=(const CFHolder&) = delete;
  CFHolder(CFHolder&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  CFHolder& operator=(CFHolder&& o) noexcept {
    reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~CFHolder() { reset(); }
  void reset(T* adopted = nullptr) {
    if (T* old = std::exchange(p_, adopted)) old->Release();
  }
  T* release() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// ---- library life --------------------------------------------------------------------------

// Counted start: the first call keeps `preferences_subfolder`, makes the default allocator,
// the two booleans and the constant-string table; later calls only count. Returns true.
bool LibraryStart(const std::string& preferences_subfolder);
// Undoes one start; the last one lets go of all of it.
void LibraryStop();
// The subfolder given to the first start ("" when not started).
std::string LibraryPreferencesSubfolder();
// The default allocator (nullptr when the library is not started).
CFAllocatorRef DefaultAllocator();
// Live property-list objects in the process.
std::int64_t LiveObjectCount();

// ---- common --------------------------------------------------------------------------------

CFTypeRef Retain(CFTypeRef object);
void Release(CFTypeRef object);
std::int32_t GetRetainCount(CFTypeRef object);
CFTypeCode GetTypeCode(CFTypeRef object);
CFTypeRef Copy(CFTypeRef object, CFAllocatorRef allocator);
// Writes the binary form; 0, the C runtime's error number of a failed write, or −1 for a
// missing object or a type without a binary form.
int Serialize(CFTypeRef object, std::FILE* file);
// The binary form in memory; false for a type without one.
bool SerializeToBytes(CFTypeRef object, std::vector<std::uint8_t>& out);
// Reads one object from the file's position; nullptr on a short read, an unknown code, a
// negative count or a failed element (the position is then unspecified).
CFTypeRef Deserialize(std::FILE* file);
// Reads one object from the front of `bytes`; `consumed` (when given) gets its size.
CFTypeRef DeserializeBytes(std::span<const std::uint8_t> bytes, std::size_t* consumed = nullptr);

// ---- strings -------------------------------------------------------------------------------

CFStringRef StringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                    std::uint32_t encoding);
CFStringRef StringCreateWithCharacters(CFAllocatorRef allocator, const char16_t* units,
                                       CFIndex count);
// One shared string per distinct text address, alive until the library stops; no reference
// is added for the caller.
CFStringRef StringConstant(const char* text);
CFIndex StringGetLength(CFStringRef string);
// Copies the units of `range`; false (nothing copied) when the range is outside the string.
bool StringGetCharacters(CFStringRef string, CFRange range, char16_t* buffer);
// Code units compared as unsigned 16-bit values; a prefix sorts first. −1, 0 or 1.
int StringCompare(CFStringRef a, CFStringRef b, unsigned options);

// UTF-8 ⇄ UTF-16 helpers for the store (ill-formed sequences become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view units);
CFStringRef StringCreateWithUtf8(CFAllocatorRef allocator, std::string_view text);
// The text up to the first NUL unit, as UTF-8.
std::string StringGetUtf8(CFStringRef string);

// ---- numbers, booleans, data, dates --------------------------------------------------------

// Reads NumberKindWidth(kind) bytes from `value`; a kind without width stores nothing.
CFNumberRef NumberCreate(CFAllocatorRef allocator, std::int32_t kind, const void* value);
// Writes the value converted to `kind` (NumberKindWidth(kind) bytes) to `out`. True.
bool NumberGetValue(CFNumberRef number, std::int32_t kind, void* out);
std::int32_t NumberGetKind(CFNumberRef number);

CFBooleanRef BooleanTrue();   // nullptr when the library is not started
CFBooleanRef BooleanFalse();
int BooleanGetValue(CFBooleanRef boolean);

CFDataRef DataCreate(CFAllocatorRef allocator, const std::uint8_t* bytes, CFIndex length);
CFIndex DataGetLength(CFDataRef data);
bool DataGetBytes(CFDataRef data, CFRange range, std::uint8_t* buffer);

CFDateRef DateCreate(CFAllocatorRef allocator, double seconds);
// The UTC clock as seconds since 1 January 2001 00:00:00 UTC.
double CurrentAbsoluteTime();

// ---- containers ----------------------------------------------------------------------------

CFArrayRef ArrayCreate(CFAllocatorRef allocator);
bool ArrayAppendValue(CFArrayRef array, CFTypeRef value);  // retains; refuses the array itself
CFIndex ArrayGetCount(CFArrayRef array);
CFTypeRef ArrayGetValueAtIndex(CFArrayRef array, CFIndex index);  // nullptr out of range

// `capacity` and the callbacks are accepted and not used.
CFDictionaryRef DictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity = 0,
                                        const void* key_callbacks = nullptr,
                                        const void* value_callbacks = nullptr);
CFDictionaryRef DictionaryCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                            CFDictionaryRef dictionary);
// The same key object, or a string key with equal text. No reference added.
CFTypeRef DictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key);
bool DictionarySetValue(CFDictionaryRef dictionary, CFTypeRef key, CFTypeRef value);
void DictionaryRemoveValue(CFDictionaryRef dictionary, CFTypeRef key);
CFIndex DictionaryGetCount(CFDictionaryRef dictionary);

}  // namespace orbiscape
