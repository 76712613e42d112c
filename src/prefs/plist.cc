/*
 * Implements a small reference-counted object model of strings, numbers, booleans, data, dates,
 * arrays and dictionaries, with a little-endian binary form and a bounded reader for it. Every
 * object derives from CFBase, which holds a count, a recursive mutex and an allocator. Release at
 * count one calls Destroy, and containers release their members there. LibraryStart makes the
 * default allocator and the two boolean singletons; before it, BooleanTrue returns null and new
 * objects get no allocator. Constant strings are cached by text address until the last
 * LibraryStop.
 */
#include "prefs/plist.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <unordered_map>

namespace orbiscape {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Each CFBase constructor adds one and each Destroy subtracts one. LiveObjectCount reports the
// running total.
std::atomic<std::int64_t> g_live_objects{0};

// Library state, guarded by its own mutex; the shared instances are also published through
// atomics so the accessors need no lock.
struct LibraryState {
  std::mutex mutex;
  // LibraryStart calls not yet matched by LibraryStop. Only the first start and the matching last
  // stop do any work.
  int starts = 0;
  std::string subfolder;
};
LibraryState& Library() {
  static LibraryState state;
  return state;
}
std::atomic<__CFAllocator*> g_default_allocator{nullptr};
std::atomic<__CFBoolean*> g_true{nullptr};
std::atomic<__CFBoolean*> g_false{nullptr};

// The constant-string table: text address → string, behind a spin lock.
std::atomic_flag g_constants_busy = ATOMIC_FLAG_INIT;
std::unordered_map<const char*, __CFString*>& Constants() {
  // Never destroyed: strings still in it at exit stay reachable, and no use after exit can
  // find it gone.
  static auto* table = new std::unordered_map<const char*, __CFString*>;
  return *table;
}
struct SpinGuard {
  SpinGuard() {
    // Sleeps 1 ms between tries instead of spinning hot. The flag is held for the table work in
    // StringConstant and LibraryStop.
    while (g_constants_busy.test_and_set(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SpinGuard() { g_constants_busy.clear(std::memory_order_release); }
};

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBytes(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}
void PutF64(std::vector<std::uint8_t>& out, double d) {
  std::uint64_t bits;
  // The double's bit pattern is written low byte first, so ReadDate can rebuild it with the same
  // memcpy.
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

bool IsFloatKind(std::int32_t kind) {
  return kind == kCFNumberFloat32Type || kind == kCFNumberFloat64Type ||
         kind == kCFNumberFloatType || kind == kCFNumberDoubleType;
}

}  // namespace

// Makes the objects; every creation goes through here so the constructors stay private.
class CFFactory {
 public:
  template <class T, class... Args>
  static T* New(Args&&... args) {
    // Allocation failure gives null rather than an exception, and callers hand that null on as
    // their own failure.
    return new (std::nothrow) T(std::forward<Args>(args)...);
  }
};

// Byte width of a number kind, used both when storing and when reading. An unknown kind gives 0,
// so nothing of its value is stored or written back.
int NumberKindWidth(std::int32_t kind) {
  switch (kind) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
      return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
      return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
    case kCFNumberIntType:
    case kCFNumberLongType:
    case kCFNumberFloatType:
    case kCFNumberCFIndexType:
      return 4;
    case kCFNumberSInt64Type:
    case kCFNumberFloat64Type:
    case kCFNumberLongLongType:
    case kCFNumberDoubleType:
      return 8;
    default:
      return 0;
  }
}

// ---- CFBase --------------------------------------------------------------------------------

CFBase::CFBase(__CFAllocator* allocator) {
  // A null allocator means the default one from LibraryStart. Each object holds its own retain on
  // the allocator it uses.
  if (!allocator) allocator = g_default_allocator.load();
  allocator_ = allocator;
  if (allocator_) allocator_->Retain();
  g_live_objects.fetch_add(1);
}

CFBase::~CFBase() = default;

void CFBase::Destroy() {
  count_ = -1;
  // The allocator pointer is taken out before delete this and released afterwards, because the
  // object's members cannot be touched once it is deleted.
  __CFAllocator* allocator = std::exchange(allocator_, nullptr);
  g_live_objects.fetch_sub(1);
  delete this;
  if (allocator) allocator->Release();
}

CFBase* CFBase::Retain() {
  Lock lock(mutex_);
  ++count_;
  return this;
}

void CFBase::Release() {
  std::int32_t was;
  {
    Lock lock(mutex_);
    // The old count is read under the lock. Only the call that takes it from 1 to 0 destroys, so
    // two threads dropping the last two references cannot both destroy.
    was = count_;
    if (count_ > 0) --count_;
  }
  // The last reference: nobody else can reach the object, so it is destroyed unlocked.
  if (was == 1) Destroy();
}

std::int32_t CFBase::RetainCount() {
  Lock lock(mutex_);
  return count_;
}

__CFAllocator* CFBase::Allocator() { return allocator_; }

// The default: no binary form. Serializing any container that holds such an object then fails.
bool CFBase::SerializeTo(std::vector<std::uint8_t>&) { return false; }

// ---- the simple types ----------------------------------------------------------------------

__CFAllocator::__CFAllocator(int kind) : CFBase(nullptr), kind_(kind) {}
CFBase* __CFAllocator::Copy(__CFAllocator*) { return CFFactory::New<__CFAllocator>(kind_); }

__CFNull* __CFNull::Create(__CFAllocator* allocator) {
  return new (std::nothrow) __CFNull(allocator);
}
CFBase* __CFNull::Copy(__CFAllocator* allocator) { return Create(allocator); }

__CFTimeZone* __CFTimeZone::Create(__CFAllocator* allocator) {
  return new (std::nothrow) __CFTimeZone(allocator);
}
CFBase* __CFTimeZone::Copy(__CFAllocator* allocator) { return Create(allocator); }

__CFString::__CFString(__CFAllocator* allocator, std::u16string units)
    : CFBase(allocator), units_(std::move(units)) {}

CFBase* __CFString::Copy(__CFAllocator* allocator) {
  Lock lock(mutex());
  return CFFactory::New<__CFString>(allocator, units_);
}

bool __CFString::SerializeTo(std::vector<std::uint8_t>& out) {
  Lock lock(mutex());
  PutU32(out, kCFStringCode);
  PutU32(out, static_cast<std::uint32_t>(units_.size()));
  for (char16_t u : units_) {
    out.push_back(static_cast<std::uint8_t>(u));
    // Each unit goes low byte first after the code and the unit count; e.g. "A" gives the code, 1,
    // then 41 00.
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return true;
}

__CFNumber::__CFNumber(__CFAllocator* allocator, std::int32_t kind, const std::uint8_t slot[8])
    : CFBase(allocator), kind_(kind) {
  std::memset(slot_, 0, sizeof slot_);
  // Only the kind's width is copied from `slot`. The rest of the 8-byte slot stays zero, and an
  // unknown kind copies nothing.
  if (slot) std::memcpy(slot_, slot, static_cast<std::size_t>(NumberKindWidth(kind)));
}

CFBase* __CFNumber::Copy(__CFAllocator* allocator) {
  Lock lock(mutex());
  return CFFactory::New<__CFNumber>(allocator, kind_, slot_);
}

bool __CFNumber::SerializeTo(std::vector<std::uint8_t>& out) {
  Lock lock(mutex());
  PutU32(out, kCFNumberCode);
  PutU32(out, static_cast<std::uint32_t>(kind_));
  // All 8 slot bytes are written whatever the kind, so every number record is 16 bytes: code,
  // kind, slot.
  PutBytes(out, slot_, 8);
  return true;
}

// Booleans are shared singletons, so a copy is one more reference to the same object.
CFBase* __CFBoolean::Copy(__CFAllocator*) { return Retain(); }

bool __CFBoolean::SerializeTo(std::vector<std::uint8_t>& out) {
  PutU32(out, kCFBooleanCode);
  // One byte from Value() follows the code. This 5-byte record is the smallest one, which the
  // reader's kMinObjectSize relies on.
  out.push_back(static_cast<std::uint8_t>(Value()));
  return true;
}

__CFData::__CFData(__CFAllocator* allocator, std::vector<std::uint8_t> bytes)
    : CFBase(allocator), bytes_(std::move(bytes)) {}

CFBase* __CFData::Copy(__CFAllocator* allocator) {
  Lock lock(mutex());
  return CFFactory::New<__CFData>(allocator, bytes_);
}

bool __CFData::SerializeTo(std::vector<std::uint8_t>& out) {
  Lock lock(mutex());
  PutU32(out, kCFDataCode);
  PutU32(out, static_cast<std::uint32_t>(bytes_.size()));
  PutBytes(out, bytes_.data(), bytes_.size());
  return true;
}

CFBase* __CFDate::Copy(__CFAllocator* allocator) {
  return CFFactory::New<__CFDate>(allocator, seconds_);
}

bool __CFDate::SerializeTo(std::vector<std::uint8_t>& out) {
  PutU32(out, kCFDateCode);
  PutF64(out, seconds_);
  return true;
}

// ---- containers ----------------------------------------------------------------------------

CFBase* __CFArray::Copy(__CFAllocator* allocator) {
  // The copy is made before the source is locked. Member pointers are shared and each is retained
  // again, so the original and the copy hold the same members.
  auto* copy = CFFactory::New<__CFArray>(allocator);
  if (!copy) return nullptr;
  Lock lock(mutex());
  copy->values_ = values_;
  for (CFBase* v : copy->values_) v->Retain();
  return copy;
}

bool __CFArray::SerializeTo(std::vector<std::uint8_t>& out) {
  Lock lock(mutex());
  PutU32(out, kCFArrayCode);
  PutU32(out, static_cast<std::uint32_t>(values_.size()));
  for (CFBase* v : values_)
    if (!v->SerializeTo(out)) return false;
  return true;
}

void __CFArray::Destroy() {
  // Members are moved out first, so the vector is already empty when the base Destroy deletes the
  // object.
  std::vector<CFBase*> values = std::move(values_);
  for (CFBase* v : values) v->Release();
  CFBase::Destroy();
}

CFBase* __CFDictionary::Copy(__CFAllocator* allocator) {
  auto* copy = CFFactory::New<__CFDictionary>(allocator);
  if (!copy) return nullptr;
  Lock lock(mutex());
  copy->entries_ = entries_;
  for (auto& [k, v] : copy->entries_) {
    k->Retain();
    v->Retain();
  }
  return copy;
}

bool __CFDictionary::SerializeTo(std::vector<std::uint8_t>& out) {
  Lock lock(mutex());
  PutU32(out, kCFDictionaryCode);
  PutU32(out, static_cast<std::uint32_t>(entries_.size()));
  for (auto& [k, v] : entries_)
    if (!k->SerializeTo(out) || !v->SerializeTo(out)) return false;
  return true;
}

void __CFDictionary::Destroy() {
  std::vector<Entry> entries = std::move(entries_);
  for (auto& [k, v] : entries) {
    k->Release();
    v->Release();
  }
  CFBase::Destroy();
}

// ---- library life --------------------------------------------------------------------------

bool LibraryStart(const std::string& preferences_subfolder) {
  LibraryState& lib = Library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  // Nested starts are only counted, and the subfolder given at the first start is kept.
  if (lib.starts++ > 0) return true;
  lib.subfolder = preferences_subfolder;
  g_default_allocator.store(CFFactory::New<__CFAllocator>(0));
  g_true.store(CFFactory::New<__CFBooleanTrue>(nullptr));
  g_false.store(CFFactory::New<__CFBooleanFalse>(nullptr));
  return true;
}

void LibraryStop() {
  LibraryState& lib = Library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  // Does nothing when not started. Only the stop that brings the count to zero tears down.
  if (lib.starts == 0 || --lib.starts > 0) return;
  std::unordered_map<const char*, __CFString*> constants;
  {
    SpinGuard guard;
    // The table is swapped out under the spin lock and its strings are released afterwards, so no
    // release runs while the flag is held.
    constants.swap(Constants());
  }
  for (auto& [text, string] : constants) string->Release();
  // Objects still holding the booleans or the allocator keep them alive by their count.
  if (auto* b = g_true.exchange(nullptr)) b->Release();
  if (auto* b = g_false.exchange(nullptr)) b->Release();
  if (auto* a = g_default_allocator.exchange(nullptr)) a->Release();
  lib.subfolder.clear();
}

std::string LibraryPreferencesSubfolder() {
  LibraryState& lib = Library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  return lib.subfolder;
}

CFAllocatorRef DefaultAllocator() { return g_default_allocator.load(); }
std::int64_t LiveObjectCount() { return g_live_objects.load(); }

// ---- common --------------------------------------------------------------------------------

CFTypeRef Retain(CFTypeRef object) { return object ? object->Retain() : nullptr; }
void Release(CFTypeRef object) {
  if (object) object->Release();
}
std::int32_t GetRetainCount(CFTypeRef object) { return object ? object->RetainCount() : 0; }
CFTypeCode GetTypeCode(CFTypeRef object) { return object ? object->TypeCode() : 0; }
CFTypeRef Copy(CFTypeRef object, CFAllocatorRef allocator) {
  return object ? object->Copy(allocator) : nullptr;
}

bool SerializeToBytes(CFTypeRef object, std::vector<std::uint8_t>& out) {
  return object && object->SerializeTo(out);
}

int Serialize(CFTypeRef object, std::FILE* file) {
  std::vector<std::uint8_t> bytes;
  if (!file || !SerializeToBytes(object, bytes)) return -1;
  errno = 0;
  // A short write returns errno when fwrite set it, else EIO. 0 means every byte was written.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return errno ? errno : EIO;
  return 0;
}

namespace {

// Reads the binary form from memory. Every count and length is checked against the bytes
// that remain, so nothing is allocated beyond what the input can hold; nesting is bounded.
class BinaryReader {
 public:
  explicit BinaryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t position() const { return pos_; }

  CFBase* ReadObject(int depth) {
    // Depth is the container nesting. Going past 256 fails the whole read, which keeps the
    // recursion bounded.
    if (depth > kMaxDepth) return nullptr;
    std::uint32_t code;
    // The code is only peeked at, because each Read* skips its own 4-byte code.
    if (!PeekU32(code)) return nullptr;
    switch (code) {
      case kCFStringCode: return ReadString();
      case kCFNumberCode: return ReadNumber();
      case kCFBooleanCode: return ReadBoolean();
      case kCFDataCode: return ReadData();
      case kCFDateCode: return ReadDate();
      case kCFArrayCode: return ReadArray(depth);
      case kCFDictionaryCode: return ReadDictionary(depth);
      default: return nullptr;
    }
  }

 private:
  static constexpr int kMaxDepth = 256;
  static constexpr std::size_t kMinObjectSize = 5;  // a boolean: code and one byte

  std::size_t remaining() const { return bytes_.size() - pos_; }

  bool PeekU32(std::uint32_t& v) const {
    if (remaining() < 4) return false;
    const std::uint8_t* p = bytes_.data() + pos_;
    v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return true;
  }
  bool ReadU32(std::uint32_t& v) {
    if (!PeekU32(v)) return false;
    pos_ += 4;
    return true;
  }
  bool ReadCount(std::int32_t& n) {
    std::uint32_t v;
    if (!ReadU32(v)) return false;
    n = static_cast<std::int32_t>(v);
    // Counts above 0x7FFFFFFF turn negative as int32 and are refused.
    return n >= 0;
  }
  bool Skip(std::size_t n) {
    if (remaining() < n) return false;
    pos_ += n;
    return true;
  }

  CFBase* ReadString() {
    std::int32_t n;
    // The count is checked against remaining/2 before allocating; e.g. with 10 bytes left at most
    // 5 units are accepted, and a larger count fails without allocating.
    if (!Skip(4) || !ReadCount(n) || remaining() / 2 < static_cast<std::size_t>(n)) return nullptr;
    std::u16string units(static_cast<std::size_t>(n), u'\0');
    const std::uint8_t* p = bytes_.data() + pos_;
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    pos_ += 2 * units.size();
    return CFFactory::New<__CFString>(nullptr, std::move(units));
  }

  CFBase* ReadNumber() {
    std::uint32_t kind;
    if (!Skip(4) || !ReadU32(kind) || remaining() < 8) return nullptr;
    const std::uint8_t* slot = bytes_.data() + pos_;
    pos_ += 8;
    // The kind is not checked: a kind of width 0 still consumes 8 bytes but keeps none of them.
    return CFFactory::New<__CFNumber>(nullptr, static_cast<std::int32_t>(kind), slot);
  }

  CFBase* ReadBoolean() {
    if (!Skip(4) || remaining() < 1) return nullptr;
    // Any non-zero byte reads as true. A new reference to the shared singleton is returned, or
    // null before LibraryStart.
    std::uint8_t b = bytes_[pos_++];
    CFBase* shared = b ? g_true.load() : g_false.load();
    return shared ? shared->Retain() : nullptr;
  }

  CFBase* ReadData() {
    std::int32_t n;
    if (!Skip(4) || !ReadCount(n) || remaining() < static_cast<std::size_t>(n)) return nullptr;
    std::vector<std::uint8_t> data(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                   bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += static_cast<std::size_t>(n);
    return CFFactory::New<__CFData>(nullptr, std::move(data));
  }

  CFBase* ReadDate() {
    if (!Skip(4) || remaining() < 8) return nullptr;
    std::uint64_t bits = 0;
    // Rebuilt low byte first, mirroring PutF64.
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 8;
    double seconds;
    std::memcpy(&seconds, &bits, 8);
    return CFFactory::New<__CFDate>(nullptr, seconds);
  }

  CFBase* ReadArray(int depth) {
    std::int32_t n;
    // Each member takes at least 5 bytes, so a count above remaining/5 is refused before reading;
    // e.g. 20 bytes left allow at most 4 members.
    if (!Skip(4) || !ReadCount(n) || remaining() / kMinObjectSize < static_cast<std::size_t>(n))
      return nullptr;
    CFHolder<__CFArray> array(ArrayCreate(nullptr));
    if (!array) return nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
      CFHolder<CFBase> value(ReadObject(depth + 1));
      // On a failed member the holder releases the partial array, and with it every member read so
      // far.
      if (!value || !ArrayAppendValue(array.get(), value.get())) return nullptr;
    }
    return array.release();
  }

  CFBase* ReadDictionary(int depth) {
    std::int32_t n;
    // Each entry is a key and a value, so it needs at least 10 bytes.
    if (!Skip(4) || !ReadCount(n) ||
        remaining() / (2 * kMinObjectSize) < static_cast<std::size_t>(n))
      return nullptr;
    CFHolder<__CFDictionary> dict(DictionaryCreateMutable(nullptr));
    if (!dict) return nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
      CFHolder<CFBase> key(ReadObject(depth + 1));
      if (!key) return nullptr;
      CFHolder<CFBase> value(ReadObject(depth + 1));
      // A repeated key replaces the earlier value, the same way DictionarySetValue does.
      if (!value || !DictionarySetValue(dict.get(), key.get(), value.get())) return nullptr;
    }
    return dict.release();
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

CFTypeRef DeserializeBytes(std::span<const std::uint8_t> bytes, std::size_t* consumed) {
  BinaryReader reader(bytes);
  CFBase* object = reader.ReadObject(0);
  // `consumed` is written only on success and counts the bytes of the one top-level object.
  // Trailing bytes are left unread.
  if (object && consumed) *consumed = reader.position();
  return object;
}

CFTypeRef Deserialize(std::FILE* file) {
  if (!file) return nullptr;
  // The rest of the file, read in pieces so that a bad size report cannot make a huge buffer.
  long start = std::ftell(file);
  std::vector<std::uint8_t> bytes;
  std::uint8_t piece[16384];
  for (;;) {
    std::size_t got = std::fread(piece, 1, sizeof piece, file);
    bytes.insert(bytes.end(), piece, piece + got);
    // A short piece ends the loop, whether from end of file or a read error.
    if (got < sizeof piece) break;
  }
  std::size_t consumed = 0;
  CFTypeRef object = DeserializeBytes(bytes, &consumed);
  // Seeks to just past the object, so a following object in the same file can be read next.
  if (object && start >= 0) std::fseek(file, start + static_cast<long>(consumed), SEEK_SET);
  return object;
}

// ---- strings -------------------------------------------------------------------------------

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // One unit per byte is enough, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  while (i < n) {
    std::uint32_t c = s[i];
    int extra = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, c &= 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, c &= 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, c &= 0x07, min = 0x10000;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    std::size_t j = 1;
    // Fails when the sequence would run past the end, e.g. a lone 0xE2 as the last byte.
    bool ok = i + static_cast<std::size_t>(extra) < n;
    for (; ok && j <= static_cast<std::size_t>(extra); ++j) {
      if ((s[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = c << 6 | (s[i + j] & 0x3F);
    }
    // Overlong forms (below `min`), values above U+10FFFF and surrogate code points become U+FFFD;
    // e.g. C0 80 decodes to 0, which is below 0x80 and rejected.
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      // After a bad continuation byte, j is that byte's index, so decoding resumes at it. When
      // every continuation byte was valid but the value was rejected, j is extra + 1 and the whole
      // sequence is skipped.
      i += std::max<std::size_t>(1, j);
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (c >= 0x10000) {
      // Above U+FFFF a surrogate pair is made: U+1F600 gives 0xF600, high 0xD800 + 0x3D = 0xD83D
      // and low 0xDC00 + 0x200 = 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    // A high surrogate followed by a low one combines into one code point. A surrogate of either
    // kind on its own becomes U+FFFD, written as EF BF BD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

const char* CharsetFor(std::uint32_t encoding) {
  switch (encoding) {
    case kCFStringEncodingMacRoman: return "MACINTOSH";
    case kCFStringEncodingUnicode:
    case kCFStringEncodingUTF8: return "UTF-8";
    case kCFStringEncodingISOLatin1: return "ISO-8859-1";
    case kCFStringEncodingDOSLatin1: return "CP850";
    case kCFStringEncodingASCII: return "ASCII";
    default: return "UTF-8";  // the system's own multibyte encoding
  }
}

// `text` (with `length` bytes) in the given charset as UTF-16; empty on a failed conversion.
std::u16string ConvertToUtf16(const char* text, std::size_t length, const char* charset) {
  // Converts to little-endian UTF-16 explicitly, so the byte pairing below needs no byte-order
  // mark and does not depend on the host.
  iconv_t cd = iconv_open("UTF-16LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Every supported charset gives at most one UTF-16 unit per input byte.
  std::string out(2 * length + 4, '\0');
  char* in = const_cast<char*>(text);
  std::size_t in_left = length;
  char* op = out.data();
  std::size_t out_left = out.size();
  std::size_t r = iconv(cd, &in, &in_left, &op, &out_left);
  // The call with null input flushes any pending shift state; its failure also counts as a failed
  // conversion.
  if (r != static_cast<std::size_t>(-1)) r = iconv(cd, nullptr, nullptr, &op, &out_left);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return {};
  // Units produced are the used output bytes halved.
  std::size_t produced = (out.size() - out_left) / 2;
  std::u16string units(produced, u'\0');
  for (std::size_t i = 0; i < produced; ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                     static_cast<unsigned char>(out[2 * i + 1]) << 8);
  return units;
}

}  // namespace

CFStringRef StringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                    std::uint32_t encoding) {
  if (!text) return nullptr;
  std::size_t length = std::strlen(text);
  // An empty text is converted as one character, its terminator.
  std::u16string units = ConvertToUtf16(text, length ? length : 1, CharsetFor(encoding));
  return CFFactory::New<__CFString>(allocator, std::move(units));
}

CFStringRef StringCreateWithCharacters(CFAllocatorRef allocator, const char16_t* units,
                                       CFIndex count) {
  if (count < 0 || (!units && count > 0)) return nullptr;
  return CFFactory::New<__CFString>(allocator,
                                    std::u16string(units, static_cast<std::size_t>(count)));
}

CFStringRef StringCreateWithUtf8(CFAllocatorRef allocator, std::string_view text) {
  return CFFactory::New<__CFString>(allocator, Utf8ToUtf16(text));
}

std::string StringGetUtf8(CFStringRef string) {
  if (!string) return {};
  Lock lock(string->mutex());
  std::u16string_view units = string->units();
  // Stops at the first NUL unit, so the terminator that StringCreateWithCString keeps for an empty
  // text comes back as "".
  return Utf16ToUtf8(units.substr(0, units.find(u'\0')));
}

// Keyed by the text's address, not its contents, so equal texts at two addresses give two strings.
// No retain is taken for the caller; the table holds its reference until LibraryStop.
CFStringRef StringConstant(const char* text) {
  if (!text) return nullptr;
  SpinGuard guard;
  auto& table = Constants();
  auto it = table.find(text);
  if (it != table.end()) return it->second;
  // Constant texts are read as MacRoman.
  CFStringRef string = StringCreateWithCString(nullptr, text, kCFStringEncodingMacRoman);
  if (string) table.emplace(text, string);
  return string;
}

CFIndex StringGetLength(CFStringRef string) {
  if (!string) return 0;
  Lock lock(string->mutex());
  return static_cast<CFIndex>(string->units().size());
}

bool StringGetCharacters(CFStringRef string, CFRange range, char16_t* buffer) {
  if (!string || (!buffer && range.length > 0)) return false;
  Lock lock(string->mutex());
  const auto size = static_cast<CFIndex>(string->units().size());
  // Checked as location ≤ size and length ≤ size − location, a form that cannot overflow; e.g.
  // size 5 accepts {3, 2} but not {3, 3}.
  if (range.location < 0 || range.length < 0 || range.location > size ||
      range.length > size - range.location)
    return false;
  std::copy_n(string->units().data() + range.location, range.length, buffer);
  return true;
}

int StringCompare(CFStringRef a, CFStringRef b, unsigned) {
  // A null string orders before any other, and two nulls are equal. The flags argument is ignored.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  auto compare = [&] {
    const std::u16string& x = a->units();
    const std::u16string& y = b->units();
    std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i)
      if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
  };
  // The same object compares equal without taking any lock.
  if (a == b) return 0;
  // Both locks at once, in an order that cannot deadlock against a compare of (b, a).
  std::scoped_lock lock(a->mutex(), b->mutex());
  return compare();
}

// ---- numbers -------------------------------------------------------------------------------

CFNumberRef NumberCreate(CFAllocatorRef allocator, std::int32_t kind, const void* value) {
  std::uint8_t slot[8] = {};
  int width = NumberKindWidth(kind);
  // Only kinds with a width need a value; an unknown kind stores nothing and accepts null.
  if (width > 0) {
    if (!value) return nullptr;
    std::memcpy(slot, value, static_cast<std::size_t>(width));
  }
  return CFFactory::New<__CFNumber>(allocator, kind, slot);
}

bool NumberGetValue(CFNumberRef number, std::int32_t kind, void* out) {
  if (!number || !out) return false;
  std::int32_t stored_kind;
  std::uint8_t slot[8];
  {
    Lock lock(number->mutex());
    stored_kind = number->kind();
    std::memcpy(slot, number->slot(), 8);
  }
  const int stored_width = NumberKindWidth(stored_kind);
  bool is_float = IsFloatKind(stored_kind);
  double f = 0;
  std::int64_t i = 0;
  if (is_float) {
    if (stored_width == 4) {
      float v;
      std::memcpy(&v, slot, 4);
      f = v;
    } else {
      std::memcpy(&f, slot, 8);
    }
  } else if (stored_width > 0) {
    std::uint64_t u = 0;
    std::memcpy(&u, slot, static_cast<std::size_t>(stored_width));  // little-endian host
    int shift = 64 - 8 * stored_width;
    // Sign-extends by shifting the low bytes to the top and back: a 1-byte 0xFF reads as -1.
    i = shift ? static_cast<std::int64_t>(u << shift) >> shift : static_cast<std::int64_t>(u);
  }
  const int width = NumberKindWidth(kind);
  // An unknown target kind writes nothing but still reports success.
  if (width == 0) return true;
  if (IsFloatKind(kind)) {
    // Integers convert to the float kind; e.g. a stored 3 read as Float64 gives 3.0.
    double d = is_float ? f : static_cast<double>(i);
    if (width == 4) {
      float v = static_cast<float>(d);
      std::memcpy(out, &v, 4);
    } else {
      std::memcpy(out, &d, 8);
    }
    return true;
  }
  if (is_float) {
    // Truncation toward zero; values outside 64 bits saturate, NaN reads as 0.
    if (std::isnan(f)) {
      i = 0;
    } else if (f >= 9223372036854775807.0) {
      i = std::numeric_limits<std::int64_t>::max();
    } else if (f <= -9223372036854775808.0) {
      i = std::numeric_limits<std::int64_t>::min();
    } else {
      i = static_cast<std::int64_t>(std::trunc(f));
    }
  }
  // E.g. 300 read as SInt8 gives its low byte, 44.
  std::memcpy(out, &i, static_cast<std::size_t>(width));  // the low bytes
  return true;
}

std::int32_t NumberGetKind(CFNumberRef number) {
  if (!number) return 0;
  Lock lock(number->mutex());
  return number->kind();
}

// ---- booleans, data, dates -----------------------------------------------------------------

CFBooleanRef BooleanTrue() { return g_true.load(); }
CFBooleanRef BooleanFalse() { return g_false.load(); }
int BooleanGetValue(CFBooleanRef boolean) { return boolean ? boolean->Value() : 0; }

CFDataRef DataCreate(CFAllocatorRef allocator, const std::uint8_t* bytes, CFIndex length) {
  if (length < 0 || (!bytes && length > 0)) return nullptr;
  std::vector<std::uint8_t> block;
  block.reserve(std::max<std::size_t>(1, static_cast<std::size_t>(length)));
  if (length > 0) block.assign(bytes, bytes + length);
  return CFFactory::New<__CFData>(allocator, std::move(block));
}

CFIndex DataGetLength(CFDataRef data) {
  if (!data) return 0;
  Lock lock(data->mutex());
  return static_cast<CFIndex>(data->bytes().size());
}

bool DataGetBytes(CFDataRef data, CFRange range, std::uint8_t* buffer) {
  if (!data || (!buffer && range.length > 0)) return false;
  Lock lock(data->mutex());
  const auto size = static_cast<CFIndex>(data->bytes().size());
  if (range.location < 0 || range.length < 0 || range.location > size ||
      range.length > size - range.location)
    return false;
  std::copy_n(data->bytes().data() + range.location, range.length, buffer);
  return true;
}

CFDateRef DateCreate(CFAllocatorRef allocator, double seconds) {
  return CFFactory::New<__CFDate>(allocator, seconds);
}

double CurrentAbsoluteTime() {
  // 1 January 2001 00:00:00 UTC is 978 307 200 s after the Unix epoch.
  using namespace std::chrono;
  auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // Nanoseconds are cut to 100 ns ticks so that the epoch shift is an integer subtraction. The
  // result is in seconds since 2001.
  return static_cast<double>(ticks / 100 - 978307200LL * 10000000LL) / 10000000.0;
}

// ---- arrays --------------------------------------------------------------------------------

CFArrayRef ArrayCreate(CFAllocatorRef allocator) { return CFFactory::New<__CFArray>(allocator); }

bool ArrayAppendValue(CFArrayRef array, CFTypeRef value) {
  // An array cannot hold itself. The value is retained before locking, so the array owns one
  // reference per slot.
  if (!array || !value || value == array) return false;
  value->Retain();
  Lock lock(array->mutex());
  array->values().push_back(value);
  return true;
}

CFIndex ArrayGetCount(CFArrayRef array) {
  if (!array) return 0;
  Lock lock(array->mutex());
  return static_cast<CFIndex>(array->values().size());
}

CFTypeRef ArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  if (!array) return nullptr;
  Lock lock(array->mutex());
  auto& values = array->values();
  if (index < 0 || index >= static_cast<CFIndex>(values.size())) return nullptr;
  // Returned without a retain, so it stays valid only while the array holds it.
  return values[static_cast<std::size_t>(index)];
}

// ---- dictionaries --------------------------------------------------------------------------

namespace {

using Entries = std::vector<__CFDictionary::Entry>;

// Entry order: string keys by their code units, then other keys by identity. A string's
// units never change after creation, so they are read here without its lock.
bool KeyLess(CFBase* a, CFBase* b) {
  auto* sa = CFCast<__CFString>(a);
  auto* sb = CFCast<__CFString>(b);
  // Code units are compared lexicographically; e.g. "Z" (0x5A) sorts before "a" (0x61).
  if (sa && sb) return sa->units() < sb->units();
  // Any string key sorts before any non-string key.
  if (sa || sb) return sa != nullptr;
  return std::less<CFBase*>()(a, b);
}

Entries::iterator LowerBound(Entries& entries, CFBase* key) {
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const __CFDictionary::Entry& e, CFBase* k) {
                            return KeyLess(e.first, k);
                          });
}

// The entry of `key`: the same object, or a string key with equal text. Under the
// dictionary's lock.
Entries::iterator FindEntry(Entries& entries, CFBase* key) {
  auto it = LowerBound(entries, key);
  // lower_bound gives the first entry not less than the key. It matches only if the key is not
  // less than it either, that is, equal under KeyLess.
  if (it != entries.end() && !KeyLess(key, it->first)) return it;
  return entries.end();
}

}  // namespace

// Capacity and callback arguments are ignored. Entries are kept sorted by KeyLess.
CFDictionaryRef DictionaryCreateMutable(CFAllocatorRef allocator, CFIndex, const void*,
                                        const void*) {
  return CFFactory::New<__CFDictionary>(allocator);
}

CFDictionaryRef DictionaryCreateMutableCopy(CFAllocatorRef allocator, CFIndex,
                                            CFDictionaryRef dictionary) {
  if (!dictionary) return nullptr;
  return static_cast<CFDictionaryRef>(dictionary->Copy(allocator));
}

CFTypeRef DictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key) {
  if (!dictionary || !key) return nullptr;
  Lock lock(dictionary->mutex());
  auto& entries = dictionary->entries();
  auto it = FindEntry(entries, key);
  return it == entries.end() ? nullptr : it->second;
}

bool DictionarySetValue(CFDictionaryRef dictionary, CFTypeRef key, CFTypeRef value) {
  // Key and value are retained before locking. A replaced key and value are released only after
  // unlocking, so a release that destroys an object never runs under this dictionary's lock.
  if (!dictionary || !key || !value || key == dictionary || value == dictionary) return false;
  key->Retain();
  value->Retain();
  __CFDictionary::Entry old{nullptr, nullptr};
  {
    Lock lock(dictionary->mutex());
    auto& entries = dictionary->entries();
    auto it = FindEntry(entries, key);
    if (it != entries.end()) {
      old = *it;
      entries.erase(it);
    }
    // Inserting at the lower bound keeps the entries sorted, which FindEntry's binary search
    // depends on.
    entries.insert(LowerBound(entries, key), {key, value});
  }
  Release(old.first);
  Release(old.second);
  return true;
}

void DictionaryRemoveValue(CFDictionaryRef dictionary, CFTypeRef key) {
  if (!dictionary || !key) return;
  __CFDictionary::Entry old{nullptr, nullptr};
  {
    Lock lock(dictionary->mutex());
    auto& entries = dictionary->entries();
    auto it = FindEntry(entries, key);
    // Removing a missing key does nothing.
    if (it == entries.end()) return;
    old = *it;
    entries.erase(it);
  }
  Release(old.first);
  Release(old.second);
}

CFIndex DictionaryGetCount(CFDictionaryRef dictionary) {
  if (!dictionary) return 0;
  Lock lock(dictionary->mutex());
  return static_cast<CFIndex>(dictionary->entries().size());
}

}  // namespace orbiscape
