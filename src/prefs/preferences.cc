/*
 * Works out the config, preferences, temporary and data folders from environment variables, and
 * keeps each preference domain as one serialised dictionary file that is read whole and rewritten
 * through a ".bak" file and a rename, all under one process-wide mutex. Typed accessors turn
 * dictionary entries into C++ values, falling back to given defaults. The general settings live in
 * one process-wide state behind a reader-writer lock that CMainPrefs objects read and change.
 * LoadGeneralSettings fills that state from the domain's general dictionary, first copying an
 * earlier version's files when that dictionary is empty, and SaveGeneralSettings writes it back.
 * Display settings are stored per index under formatted keys.
 */
#include "prefs/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "prefs/secret_store.h"
#include "toolbox/log.h"
#include "toolbox/sync.h"

#ifndef ORB_VERSION_MAJOR
// Default version used when the build defines none; it picks the subfolder through
// PreferencesSubfolder, so 5 and 1 give a path ending "5.1/".
#define ORB_VERSION_MAJOR 5
#endif
#ifndef ORB_VERSION_MINOR
#define ORB_VERSION_MINOR 1
#endif

namespace orbiscape {
namespace fs = std::filesystem;

namespace {

// A preference file larger than this is taken as damaged; real ones hold a few kilobytes.
constexpr long kMaxPreferenceFileSize = 16L << 20;
// The stored proxy password: at most this many bytes are read back.
constexpr std::size_t kMaxStoredPasswordBytes = 520;
// In-memory capacity (UTF-16 units with the terminator) of the proxy strings.
constexpr std::size_t kProxyTextUnits = 1024;

// An empty path stays empty, so callers can still test for "no folder"; "/tmp" becomes "/tmp/" and
// "/tmp/" is left alone.
std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// A variable that is set but empty counts as unset, so HOME="" falls through to the next choice.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// An empty path is false without a stat call; stat follows symbolic links, so a link to a folder
// counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes every missing level of `folder` (mode 0700); true when it exists as a folder.
bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  // Stops at each '/' and at the end. Starting at 1 skips the leading '/' of an absolute path, so
  // "/a/b/" makes "/a", then "/a/b", then "/a/b/", and the last gives EEXIST.
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    std::string level = folder.substr(0, i);
    // EEXIST is also accepted when the name is an existing file; the IsFolder check afterwards
    // turns that case into false.
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(folder);
}

}  // namespace

// ---- folders -------------------------------------------------------------------------------

std::string PreferencesSubfolderFor(unsigned major, unsigned minor) {
  // A relative path that always ends in '/': (4, 6) gives the vendor and product prefix followed
  // by "4.6/".
  return "Quillfern/Orbiscape/" + std::to_string(major) + "." + std::to_string(minor) + "/";
}

std::string PreferencesSubfolder() {
  return PreferencesSubfolderFor(ORB_VERSION_MAJOR, ORB_VERSION_MINOR);
}

std::string ConfigHome() {
  // XDG_CONFIG_HOME is used only when it is absolute; otherwise "$HOME/.config/". An empty result
  // means no folder, and every caller here stops on it.
  if (const char* xdg = Env("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return WithSlash(xdg);
  if (const char* home = Env("HOME")) return WithSlash(home) + ".config/";
  return {};
}

std::string PreferencesFolder() {
  std::string home = ConfigHome();
  if (home.empty()) return {};
  // A non-empty library subfolder takes the place of the version subfolder.
  std::string sub = LibraryPreferencesSubfolder();
  return home + WithSlash(sub.empty() ? PreferencesSubfolder() : sub);
}

std::string TemporaryFolder() {
  const char* tmp = Env("TMPDIR");
  // Always ends in '/', whether it comes from TMPDIR or the "/tmp" default.
  return WithSlash(tmp ? tmp : "/tmp");
}

std::string GetDataFolder() {
  // Order: the data environment variable, then the preferences folder only if it already exists
  // (it is not created here), then the temporary folder.
  if (const char* data = Env("ORBISCAPEDATA")) return WithSlash(data);
  std::string prefs = PreferencesFolder();
  if (IsFolder(prefs)) return prefs;
  return TemporaryFolder();
}

// C-buffer form: copies at most capacity − 1 bytes plus a NUL. With capacity 8, "/tmp/" fits and
// gives true; a 10-byte folder copies 7 bytes and gives false.
bool GetDataFolder(char* out, std::size_t capacity) {
  if (!out || capacity == 0) return false;
  std::string folder = GetDataFolder();
  std::size_t n = std::min(folder.size(), capacity - 1);
  std::memcpy(out, folder.data(), n);
  out[n] = '\0';
  return n == folder.size();
}

// ---- preference domain ---------------------------------------------------------------------

namespace {

// Serialises every use of the preference files in the process and guards the write flags.
std::mutex& DomainMutex() {
  // One mutex for all domains, so reads and writes of different domains also wait for each other.
  static std::mutex m;
  return m;
}
std::map<std::string, bool>& WriteFlags() {
  static std::map<std::string, bool> flags;
  return flags;
}
// Created as true on first use. std::map nodes never move, so the returned reference stays valid,
// but it must only be used while DomainMutex is held.
bool& WriteFlag(const std::string& domain) {
  return WriteFlags().try_emplace(domain, true).first->second;
}

// Prefers "<domain>.cfg" when it opens for reading; otherwise the bare name, whether or not that
// file exists.
std::string ReadPath(const std::string& folder, const std::string& domain) {
  std::string cfg = folder + domain + ".cfg";
  if (std::FILE* f = std::fopen(cfg.c_str(), "rb")) {
    std::fclose(f);
    return cfg;
  }
  return folder + domain;
}

std::string WritePath(const std::string& folder, const std::string& domain) {
  std::string cfg = folder + domain + ".cfg";
  // Tests only that ".cfg" exists, where ReadPath tests that it opens for reading.
  return ::access(cfg.c_str(), F_OK) == 0 ? cfg : folder + domain;
}

// The dictionary in `path`, or nullptr (no file, too large, not beginning with 'dict', or
// not reading back as a dictionary).
CFDictionaryRef ReadDictionaryFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::vector<std::uint8_t> bytes;
  std::uint8_t piece[8192];
  for (;;) {
    std::size_t got = std::fread(piece, 1, sizeof piece, f);
    bytes.insert(bytes.end(), piece, piece + got);
    // A short read (end of file or error) ends the loop, and so does going past the limit, so at
    // most the limit plus one piece is buffered.
    if (got < sizeof piece || bytes.size() > static_cast<std::size_t>(kMaxPreferenceFileSize))
      break;
  }
  std::fclose(f);
  // A fixed four-byte tag that the file's first bytes must match before anything is deserialised.
  static const std::uint8_t kDict[4] = {0x74, 0x63, 0x69, 0x64};
  // Too large, shorter than the tag, or a different tag: nullptr without parsing.
  if (bytes.size() > static_cast<std::size_t>(kMaxPreferenceFileSize) || bytes.size() < 4 ||
      std::memcmp(bytes.data(), kDict, 4) != 0)
    return nullptr;
  CFTypeRef object = DeserializeBytes(bytes);
  // The deserialised object's reference passes to the caller when it is a dictionary; anything
  // else is released here.
  if (auto* dict = CFCast<__CFDictionary>(object)) return dict;
  Release(object);
  return nullptr;
}

// Repeats partial writes until all n bytes are out; EINTR is retried, and any other error returns
// false with errno left set.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Replaces `path` by `dict` so that a crash at any moment leaves the old or the new file:
// the new content goes to "<path>.bak" (mode 0600), is flushed to the disk and then renamed
// over the old file, and the folder is flushed.
bool WriteDictionaryFile(const std::string& folder, const std::string& path,
                         CFDictionaryRef dict);

bool WriteDictionaryFileLogged(const std::string& folder, const std::string& path,
                               CFDictionaryRef dict) {
  // Cleared so that a failure which sets no errno, such as serialisation, is logged as "no
  // content" rather than with a stale error.
  errno = 0;
  if (WriteDictionaryFile(folder, path, dict)) return true;
  int error = errno;
  ORB_LOG_ERROR(log4cpp::Category::getInstance("main"), "Preferences",
                "Cannot write the preference file %s: %s\n", path.c_str(),
                error ? std::strerror(error) : "no content");
  return false;
}

bool WriteDictionaryFile(const std::string& folder, const std::string& path,
                         CFDictionaryRef dict) {
  std::vector<std::uint8_t> bytes;
  if (!SerializeToBytes(dict, bytes)) return false;
  const std::string bak = path + ".bak";
  // A stale ".bak" must go first, or O_EXCL below would fail; ENOENT just means there was none.
  if (::unlink(bak.c_str()) != 0 && errno != ENOENT) return false;
  // O_EXCL makes a new file with mode 0600 and never reuses an existing file or link.
  int fd = ::open(bak.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  // close runs even after a failed write, and a failing close also fails the whole write.
  ok = (::close(fd) == 0) && ok;
  // On any failure the temporary file is removed and errno is put back, so the logged reason is
  // the real cause.
  if (!ok || ::rename(bak.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(bak.c_str());
    errno = error;
    return false;
  }
  // Flushing the folder makes the rename itself durable; failures are ignored because the new file
  // is already in place.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::string DomainName(CFStringRef domain) { return StringGetUtf8(domain); }

}  // namespace

std::string PreferencesFilePath(std::string_view domain) {
  // Takes no lock and creates no folder, unlike the reads and writes below.
  std::string folder = PreferencesFolder();
  if (folder.empty()) return {};
  return ReadPath(folder, std::string(domain));
}

CFTypeRef PreferencesCopyAppValue(CFStringRef key, CFStringRef domain) {
  // Null arguments give nullptr. The result carries an added reference that the caller must
  // release.
  if (!key || !domain) return nullptr;
  const std::string name = DomainName(domain);
  std::lock_guard<std::mutex> lock(DomainMutex());
  std::string folder = PreferencesFolder();
  // Even a read creates the preferences folder when it is missing.
  if (!MakeFolders(folder)) return nullptr;
  CFHolder<__CFDictionary> dict(ReadDictionaryFile(ReadPath(folder, name)));
  if (!dict) return nullptr;
  return Retain(DictionaryGetValue(dict.get(), key));
}

namespace {

// PreferencesSetAppValue; true only when this call wrote the file.
bool SetAppValue(CFStringRef key, CFTypeRef value, CFStringRef domain) {
  // Read, modify and rewrite the whole file under the domain lock. Any failure clears the domain's
  // flag, and later calls return false at once until PreferencesAppSynchronize re-arms it. For
  // example, after a failed write on a full disk, the next call touches no file.
  if (!key || !domain) return false;
  const std::string name = DomainName(domain);
  std::lock_guard<std::mutex> lock(DomainMutex());
  bool& flag = WriteFlag(name);
  if (!flag) return false;  // an earlier write failed; skipped until synchronised
  std::string folder = PreferencesFolder();
  // The assignment both records the failure and returns false.
  if (!MakeFolders(folder)) return flag = false;
  CFHolder<__CFDictionary> dict(ReadDictionaryFile(ReadPath(folder, name)));
  if (!dict) {
    // No file or a damaged one: start over from an empty dictionary.
    dict.reset(DictionaryCreateMutable(nullptr));
    if (!dict) return flag = false;
  }
  if (value) {
    if (!DictionarySetValue(dict.get(), key, value)) return flag = false;
  } else {
    // Removing a key that is not there leaves the dictionary as it was, but the file is still
    // rewritten.
    DictionaryRemoveValue(dict.get(), key);
  }
  // Writes to WritePath, which can differ from the path that was read.
  return flag = WriteDictionaryFileLogged(folder, WritePath(folder, name), dict.get());
}

}  // namespace

void PreferencesSetAppValue(CFStringRef key, CFTypeRef value, CFStringRef domain) {
  // The outcome is dropped; callers see a failure only through PreferencesAppSynchronize.
  SetAppValue(key, value, domain);
}

bool PreferencesAppSynchronize(CFStringRef domain) {
  if (!domain) return false;
  const std::string name = DomainName(domain);
  std::lock_guard<std::mutex> lock(DomainMutex());
  bool& flag = WriteFlag(name);
  // Flushes nothing, since every write already went to disk; it reports the flag and re-arms it.
  bool ok = flag;
  flag = true;
  return ok;
}

// ---- typed accessors -----------------------------------------------------------------------

namespace {

// A fresh key string: the keys come from formatted buffers too, so the address-keyed
// constant table is not used for them.
CFHolder<__CFString> Key(const char* key) {
  // The holder is empty when the string cannot be made.
  return CFHolder<__CFString>(StringCreateWithUtf8(nullptr, key));
}

// Borrowed: no reference is added, so the value lives only as long as the dictionary keeps it.
CFTypeRef Lookup(CFDictionaryRef dict, const char* key) {
  CFHolder<__CFString> k = Key(key);
  return k ? DictionaryGetValue(dict, k.get()) : nullptr;
}

int Store(CFDictionaryRef dict, const char* key, CFTypeRef value) {
  // Takes over the caller's reference to `value` and releases it on every return, so callers pass
  // freshly created objects. A null value counts as a failed allocation.
  CFHolder<CFBase> held(value);
  if (!value) return kErrNoMemory;
  CFHolder<__CFString> k = Key(key);
  if (!k || !DictionarySetValue(dict, k.get(), value)) return kErrNoMemory;
  return 0;
}

// `units` cut to `capacity` − 1 units and at its first NUL, without a split surrogate pair.
std::string CutUnits(std::u16string units, std::size_t capacity) {
  // Cut at the first NUL, then to capacity − 1. With capacity 4, "abcd" becomes "abc", or "ab"
  // when the third unit is a high surrogate. Capacity 0 gives "".
  units = units.substr(0, units.find(u'\0'));
  std::size_t max = capacity > 0 ? capacity - 1 : 0;
  if (units.size() > max) {
    units.resize(max);
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  return Utf16ToUtf8(units);
}

}  // namespace

int SetDataValue(CFDictionaryRef dict, const char* key, const void* bytes, std::size_t length) {
  // `bytes` may be null only together with length 0, which stores empty data.
  if (!dict || !key || (!bytes && length > 0)) return kErrParam;
  return Store(dict, key,
               DataCreate(nullptr, static_cast<const std::uint8_t*>(bytes),
                          static_cast<CFIndex>(length)));
}

// Returns the bytes copied, min(size, stored): 10 stored bytes with size 16 copy 10 and leave the
// last 6 of `out` untouched. When the key is missing or holds no data, it copies `size` fallback
// bytes and returns 0; -1 for a null dict or key.
long GetDataValue(CFDictionaryRef dict, const char* key, void* out, std::size_t size,
                  const void* fallback) {
  if (!dict || !key) return -1;
  if (auto* data = CFCast<__CFData>(Lookup(dict, key))) {
    std::lock_guard<std::recursive_mutex> lock(data->mutex());
    std::size_t n = std::min(size, data->bytes().size());
    if (n > 0 && out) std::memcpy(out, data->bytes().data(), n);
    return static_cast<long>(n);
  }
  if (fallback && out && size > 0) std::memcpy(out, fallback, size);
  return 0;
}

int SetNumberValue(CFDictionaryRef dict, const char* key, std::int32_t kind, const void* value) {
  // `kind` names the C type that `value` points to.
  if (!dict || !key || !value) return kErrParam;
  return Store(dict, key, NumberCreate(nullptr, kind, value));
}

// A missing or non-number entry copies the fallback with the width of `kind`; without a fallback,
// `out` keeps what it held. Returns 0 in both cases, so callers fill `out` first.
int GetNumberValue(CFDictionaryRef dict, const char* key, std::int32_t kind, void* out,
                   const void* fallback) {
  if (!dict || !key || !out) return kErrParam;
  if (auto* number = CFCast<__CFNumber>(Lookup(dict, key))) {
    NumberGetValue(number, kind, out);
  } else if (fallback) {
    std::memcpy(out, fallback, static_cast<std::size_t>(NumberKindWidth(kind)));
  }
  return 0;
}

int SetBooleanValue(CFDictionaryRef dict, const char* key, bool flag) {
  if (!dict || !key) return kErrParam;
  CFBooleanRef shared = flag ? BooleanTrue() : BooleanFalse();
  if (!shared) return kErrNoMemory;  // the library is not started
  // The shared boolean is retained first because Store releases one reference.
  return Store(dict, key, Retain(shared));
}

// A number also counts: 0 gives false and 2 gives true. Any other type, or a missing key, gives
// the fallback.
bool GetBooleanValue(CFDictionaryRef dict, const char* key, bool fallback) {
  if (!dict || !key) return fallback;
  CFTypeRef value = Lookup(dict, key);
  if (auto* b = CFCast<__CFBoolean>(value)) return BooleanGetValue(b) != 0;
  if (auto* n = CFCast<__CFNumber>(value)) {
    std::int64_t v = 0;
    NumberGetValue(n, kCFNumberSInt64Type, &v);
    return v != 0;
  }
  return fallback;
}

int SetStringValue(CFDictionaryRef dict, const char* key, std::string_view text) {
  if (!dict || !key) return kErrParam;
  return Store(dict, key, StringCreateWithUtf8(nullptr, text));
}

std::string GetStringValue(CFDictionaryRef dict, const char* key, std::size_t capacity,
                           std::string_view fallback) {
  if (dict && key) {
    // The string's lock is held while its units are copied out.
    if (auto* s = CFCast<__CFString>(Lookup(dict, key))) {
      std::lock_guard<std::recursive_mutex> lock(s->mutex());
      return CutUnits(s->units(), capacity);
    }
  }
  // The fallback is cut to `capacity` the same way as a stored value.
  return CutUnits(Utf8ToUtf16(fallback), capacity);
}

// ---- process-wide general settings ---------------------------------------------------------

void ScramblePassword(std::u16string& units) {
  // XOR with a keystream from a 16-bit linear congruential sequence: its own inverse.
  std::uint32_t k = 0x6B5Au;
  // The keystream restarts from the same seed on every call, so running this twice restores the
  // text and the result depends only on each unit's position.
  for (char16_t& u : units) {
    k = (k * 0x41C6u + 0x3039u) & 0xFFFFu;
    u = static_cast<char16_t>(u ^ k);
  }
}

namespace {

// Process-wide general settings; `lock` guards all three fields. has_password tells "no password"
// apart from an empty one.
struct GeneralState {
  ReaderWriterLock lock;
  GeneralSettings values;              // values.proxy.password is never set here
  std::u16string scrambled_password;   // the password, scrambled
  bool has_password = false;
};

GeneralState& General() {
  static GeneralState state;
  return state;
}

// Holds the reader side of the lock for one scope.
struct SharedLock {
  explicit SharedLock(ReaderWriterLock& l) : l_(l) { l_.lock_shared(); }
  ~SharedLock() { l_.unlock_shared(); }
  ReaderWriterLock& l_;
};

// Keeps no data of its own: every instance reads and writes the single General() state, and it
// serves as its own favorites source and store.
class CMainPrefs final : public ComObject<IMainPrefs>, public IFavoritesSource, public IFavoritesStore {
 public:
  IFavoritesSource* Favorites() override { return this; }
  std::vector<CityRecord> CopyFavorites() override { return LoadFavorites(); }

  IFavoritesStore* FavoritesStore() override { return this; }
  std::vector<CityRecord> LoadFavorites() override {
    std::vector<CityRecord> list;
    GetFavorites(&list);
    return list;
  }
  // Takes the writer lock around SetFavorites, which takes none itself; like the other Set
  // methods, it relies on the caller's locking.
  void StoreFavorites(const std::vector<CityRecord>& list) override {
    std::unique_lock l(General().lock);
    SetFavorites(list);
  }

  HRESULT Init() override { return S_OK; }  // the lock lives as long as the values
  // Lock and Unlock take the writer side of the shared lock, so a caller can bracket several Set
  // calls.
  void Lock() override { General().lock.lock(); }
  void Unlock() override { General().lock.unlock(); }

  void GetHomeLocation(CityRecord* out) override {
    if (!out) return;
    SharedLock l(General().lock);
    *out = General().values.HomeLocation;
  }
  void SetHomeLocation(const CityRecord& record) override { General().values.HomeLocation = record; }
  bool GetLocalDSTActive() override { return false; }
  void SetLocalDSTActive(bool flag) override { General().values.LocalDSTActive = flag; }
  std::int16_t GetCurrentTab() override { return Get(&GeneralSettings::CurrentTab); }
  void SetCurrentTab(std::int16_t index) override { General().values.CurrentTab = index; }
  bool GetMultimonitorSupport() override { return Get(&GeneralSettings::MultimonitorSupport); }
  void SetMultimonitorSupport(bool flag) override { General().values.MultimonitorSupport = flag; }
  bool GetNotActiveDesktop() override { return Get(&GeneralSettings::NotActiveDesktop); }
  void SetNotActiveDesktop(bool flag) override { General().values.NotActiveDesktop = flag; }
  // Kept inverted as HideTrayIcon, both here and in the file.
  bool GetShowTrayIcon() override { return !Get(&GeneralSettings::HideTrayIcon); }
  void SetShowTrayIcon(bool flag) override { General().values.HideTrayIcon = !flag; }
  bool GetMapRestore() override { return Get(&GeneralSettings::MapRestore); }
  void SetMapRestore(bool flag) override { General().values.MapRestore = flag; }
  bool GetMapDistribute() override { return Get(&GeneralSettings::MapDistribute); }
  void SetMapDistribute(bool flag) override { General().values.MapDistribute = flag; }
  bool GetEnableCloudImage() override { return Get(&GeneralSettings::EnableCloudImage); }
  void SetEnableCloudImage(bool flag) override { General().values.EnableCloudImage = flag; }
  bool GetFirstRun() override { return Get(&GeneralSettings::FirstRun); }
  void SetFirstRun(bool flag) override { General().values.FirstRun = flag; }

  // Copies under the reader lock and unscrambles only after releasing it. `password` stays empty
  // when no password is held.
  void GetProxySettings(ProxySettings* out) override {
    if (!out) return;
    std::u16string password;
    bool has_password;
    {
      SharedLock l(General().lock);
      *out = General().values.proxy;
      password = General().scrambled_password;
      has_password = General().has_password;
    }
    out->password.reset();
    if (has_password) {
      ScramblePassword(password);
      out->password = Utf16ToUtf8(password);
    }
  }

  // The plain password never stays in the stored proxy record; only the scrambled copy is kept,
  // and an absent password scrambles to "".
  void SetProxySettings(const ProxySettings& record) override {
    GeneralState& g = General();
    g.values.proxy = record;
    g.values.proxy.password.reset();
    g.has_password = record.password.has_value();
    g.scrambled_password = g.has_password ? Utf8ToUtf16(*record.password) : std::u16string();
    ScramblePassword(g.scrambled_password);
  }

  void GetFavorites(std::vector<CityRecord>* out) override {
    if (!out) return;
    SharedLock l(General().lock);
    *out = General().values.FavoritesList;
  }
  void SetFavorites(const std::vector<CityRecord>& list) override {
    General().values.FavoritesList = list;
  }

 private:
  template <class T>
  T Get(T GeneralSettings::*field) {
    SharedLock l(General().lock);
    return General().values.*field;
  }
};

CFStringRef Domain() { return StringConstant(kPrefsDomain); }

// A mutable copy of the stored dictionary under `key`, or a new empty one.
CFHolder<__CFDictionary> CopyStoredDictionary(const char* key) {
  CFHolder<__CFString> k = Key(key);
  CFHolder<CFBase> stored(PreferencesCopyAppValue(k.get(), Domain()));
  if (auto* dict = CFCast<__CFDictionary>(stored.get()))
    return CFHolder<__CFDictionary>(DictionaryCreateMutableCopy(nullptr, 0, dict));
  return CFHolder<__CFDictionary>(DictionaryCreateMutable(nullptr));
}

// Stores `dict` under `key` and reports whether the file was written.
HRESULT StoreDictionary(const char* key, CFDictionaryRef dict) {
  CFHolder<__CFString> k = Key(key);
  if (!k) return E_OUTOFMEMORY;
  // This write's own outcome: another thread's synchronise may re-arm the shared flag.
  bool written = SetAppValue(k.get(), dict, Domain());
  // Re-arms the flag, so one failed save doesn't block every later one. With a cleared flag both
  // steps give false and the result is E_FAIL, but the next save writes again.
  bool synchronised = PreferencesAppSynchronize(Domain());
  return written && synchronised ? S_OK : E_FAIL;
}

// ---- migration of an earlier version's settings ---------------------------------------------

std::mutex g_migration_mutex;
// Each source is tried at most once until ResetSettingsMigration clears these.
bool g_tried_50 = false;
bool g_tried_46 = false;

// `name` in `folder`, renamed "stem (n).ext" while the name is taken.
fs::path FreeName(const fs::path& folder, const fs::path& name) {
  // "Atlas.db" becomes "Atlas (2).db" when taken, and so on up to "(999)"; after that the last
  // candidate is returned whether free or not. An error from exists counts as free.
  std::error_code ec;
  fs::path target = folder / name;
  for (int n = 2; fs::exists(target, ec) && n < 1000; ++n) {
    target = folder / (name.stem().string() + " (" + std::to_string(n) + ")" +
                       name.extension().string());
  }
  return target;
}

// Compares the components of both canonical paths: true when `outer` is a prefix of `inner`, equal
// paths included. Errors are ignored.
bool Inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec), b = fs::weakly_canonical(outer, ec);
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Copies every entry of `from` into `to`, silently, renaming on a name collision. True when
// anything was copied.
bool CopyFolderContents(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Refuses when `to` lies inside `from`, so a folder is never copied into itself.
  if (!fs::is_directory(from, ec) || Inside(to, from)) return false;
  fs::create_directories(to, ec);
  bool copied = false;
  for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
    std::error_code cec;
    // Each top-level entry is copied recursively under a free name; an entry that fails is
    // skipped, and the others are still copied.
    fs::copy(e.path(), FreeName(to, e.path().filename()), fs::copy_options::recursive, cec);
    copied = copied || !cec;
  }
  return copied;
}

fs::path ProgramFolder() {
  std::error_code ec;
  // Reads the Linux "/proc/self/exe" link; an error gives an empty path.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

void CopyMainAtlas(const fs::path& data) {
  static const char kAtlasFolder[] = "Orbiscape Atlas Files";  // string 5500
  static const char kAtlasFile[] = "Atlas.db";                 // string 5505
  fs::path program = ProgramFolder();
  if (program.empty()) return;
  std::error_code ec;
  // Next to the program first, then in the shared-data folder one level up; only the first atlas
  // found is copied.
  for (const fs::path& base : {program, program / ".." / "share" / "orbiscape"}) {
    fs::path source = base / kAtlasFolder / kAtlasFile;
    if (!fs::is_regular_file(source, ec)) continue;
    fs::create_directories(data / kAtlasFolder, ec);
    fs::copy_file(source, FreeName(data / kAtlasFolder, kAtlasFile), ec);
    return;
  }
}

// Brings an earlier version's files into the data folder, each source at most once.
bool MigrateEarlierSettings() {
  // Returns true when anything was copied, and the caller then re-reads its dictionary. The first
  // call tries 5.0 and, only when that copies nothing, 4.6. Every later call returns false at
  // once.
  std::lock_guard<std::mutex> lock(g_migration_mutex);
  const std::string home = ConfigHome();
  if (home.empty()) return false;
  // In LoadGeneralSettings the read before this has already created the preferences folder, so the
  // copy lands there unless the data variable is set.
  const fs::path data = GetDataFolder();
  if (!g_tried_50) {
    g_tried_50 = true;
    if (CopyFolderContents(home + PreferencesSubfolderFor(5, 0), data)) return true;
  } else {
    return false;  // 5.0 was looked at before; 4.6 only follows an empty 5.0
  }
  if (!g_tried_46) {
    g_tried_46 = true;
    if (CopyFolderContents(home + PreferencesSubfolderFor(4, 6), data)) {
      CopyMainAtlas(data);
      return true;
    }
  }
  return false;
}

CityRecord ReadCityRecord(CFDictionaryRef dict, const char* key, const CityRecord& fallback) {
  // A short record fills its first bytes and leaves the rest as the fallback has it.
  CityRecordBytes bytes = EncodeCityRecord(fallback);
  // 10 stored bytes of a longer record replace only its first 10 bytes.
  GetDataValue(dict, key, bytes.data(), bytes.size(), nullptr);
  return DecodeCityRecord(bytes);
}

std::int16_t ReadInt16(CFDictionaryRef dict, const char* key, std::int16_t fallback) {
  std::int16_t v = fallback;
  // `v` starts as the fallback and the fallback is passed too, so a missing key and a wrong type
  // both give it.
  GetNumberValue(dict, key, kCFNumberSInt16Type, &v, &fallback);
  return v;
}

double ReadDouble(CFDictionaryRef dict, const char* key, double fallback) {
  double v = fallback;
  GetNumberValue(dict, key, kCFNumberFloat64Type, &v, &fallback);
  return v;
}

}  // namespace

HRESULT CreateMainPrefs(IMainPrefs** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  auto* prefs = new (std::nothrow) CMainPrefs;
  if (!prefs) return E_OUTOFMEMORY;
  *out = prefs;
  return S_OK;
}

void ResetSettingsMigration() {
  std::lock_guard<std::mutex> lock(g_migration_mutex);
  g_tried_50 = g_tried_46 = false;
}

HRESULT LoadGeneralSettings() {
  CFHolder<__CFDictionary> dict = CopyStoredDictionary(kGeneralPrefsKey);
  if (!dict) return E_OUTOFMEMORY;
  // Migration is tried only when the general dictionary is empty; after a successful copy the
  // dictionary is read again.
  if (DictionaryGetCount(dict.get()) == 0 && MigrateEarlierSettings()) {
    dict = CopyStoredDictionary(kGeneralPrefsKey);
    if (!dict) return E_OUTOFMEMORY;
  }
  CFDictionaryRef d = dict.get();
  // A default-constructed GeneralSettings supplies every value the file lacks.
  const GeneralSettings defaults;
  GeneralSettings g;

  // Decoded only when the entry is data; otherwise the default list stays.
  if (auto* favorites = CFCast<__CFData>(Lookup(d, keys::kFavoritesList))) {
    std::lock_guard<std::recursive_mutex> lock(favorites->mutex());
    g.FavoritesList = DecodeCityList(favorites->bytes());
  }
  g.HomeLocation = ReadCityRecord(d, keys::kHomeLocation, defaults.HomeLocation);
  g.LocalDSTActive = GetBooleanValue(d, keys::kLocalDSTActive, defaults.LocalDSTActive);
  g.FirstRun = GetBooleanValue(d, keys::kFirstRun, defaults.FirstRun);
  g.CurrentTab = ReadInt16(d, keys::kCurrentTab, defaults.CurrentTab);
  g.MultimonitorSupport =
      GetBooleanValue(d, keys::kMultimonitorSupport, defaults.MultimonitorSupport);
  g.NotActiveDesktop = GetBooleanValue(d, keys::kNotActiveDesktop, defaults.NotActiveDesktop);
  g.HideTrayIcon = GetBooleanValue(d, keys::kHideTrayIcon, defaults.HideTrayIcon);
  g.MapRestore = GetBooleanValue(d, keys::kMapRestore, defaults.MapRestore);
  g.MapDistribute = GetBooleanValue(d, keys::kMapDistribute, defaults.MapDistribute);
  g.EnableCloudImage = GetBooleanValue(d, keys::kEnableCloudImage, defaults.EnableCloudImage);

  ProxySettings& p = g.proxy;
  p.enabled = GetBooleanValue(d, keys::kProxyEnabled, defaults.proxy.enabled);
  p.use_system_settings = GetBooleanValue(d, keys::kUseIESettings, defaults.proxy.use_system_settings);
  p.requires_auth = GetBooleanValue(d, keys::kProxyRequireAuth, defaults.proxy.requires_auth);
  p.remember_password =
      GetBooleanValue(d, keys::kProxyRememberPswd, defaults.proxy.remember_password);
  p.port = ReadInt16(d, keys::kProxyPort, defaults.proxy.port);
  // Set only when the key exists; an entry of another type then becomes "".
  if (Lookup(d, keys::kProxyAddress))
    p.address = GetStringValue(d, keys::kProxyAddress, kProxyTextUnits, "");
  if (Lookup(d, keys::kProxyUserName))
    p.user_name = GetStringValue(d, keys::kProxyUserName, kProxyTextUnits, "");
  std::optional<std::u16string> scrambled;
  // A password is loaded only when it is set to be remembered.
  if (p.remember_password) {
    // The Secret Service first; the scrambled copy in the file where there is none.
    if (std::optional<std::string> secret = LookupSecretPassword(kPrefsDomain)) {
      scrambled = Utf8ToUtf16(*secret);
      ScramblePassword(*scrambled);
    } else if (auto* stored = CFCast<__CFData>(Lookup(d, keys::kInactiveSession))) {
      std::lock_guard<std::recursive_mutex> lock(stored->mutex());
      const auto& bytes = stored->bytes();
      // Little-endian byte pairs, capped at 520 bytes, which is 260 units; an odd last byte is
      // dropped, so 7 bytes give 3 units.
      std::size_t n = std::min(bytes.size(), kMaxStoredPasswordBytes) / 2;
      std::u16string units(n, u'\0');
      for (std::size_t i = 0; i < n; ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
      scrambled = std::move(units);
    }
  }

  GeneralState& state = General();
  // The whole new set is published under the writer lock, so readers see either the old values or
  // the new ones.
  state.lock.lock();
  state.values = std::move(g);
  state.has_password = scrambled.has_value();
  state.scrambled_password = scrambled ? *scrambled : std::u16string();
  state.lock.unlock();
  return S_OK;
}

HRESULT SaveGeneralSettings() {
  // Starts from the stored dictionary, so keys not written below survive.
  CFHolder<__CFDictionary> dict = CopyStoredDictionary(kGeneralPrefsKey);
  if (!dict) return E_OUTOFMEMORY;
  GeneralSettings g;
  std::u16string scrambled;
  bool has_password;
  {
    GeneralState& state = General();
    // A snapshot under the reader lock, so the writing below runs without holding it.
    SharedLock l(state.lock);
    g = state.values;
    scrambled = state.scrambled_password;
    has_password = state.has_password;
  }
  CFDictionaryRef d = dict.get();
  int rc = 0;
  // Keeps the first non-zero code; later failures don't overwrite it.
  auto check = [&rc](int r) { rc = rc ? rc : r; };

  // An empty list removes the key rather than storing empty data.
  if (!g.FavoritesList.empty()) {
    std::vector<std::uint8_t> list = EncodeCityList(g.FavoritesList);
    check(SetDataValue(d, keys::kFavoritesList, list.data(), list.size()));
  } else {
    CFHolder<__CFString> k = Key(keys::kFavoritesList);
    DictionaryRemoveValue(d, k.get());
  }
  CityRecordBytes home = EncodeCityRecord(g.HomeLocation);
  check(SetDataValue(d, keys::kHomeLocation, home.data(), home.size()));
  check(SetBooleanValue(d, keys::kLocalDSTActive, false));  // always written as false
  check(SetBooleanValue(d, keys::kFirstRun, g.FirstRun));
  check(SetNumberValue(d, keys::kCurrentTab, kCFNumberSInt16Type, &g.CurrentTab));
  check(SetBooleanValue(d, keys::kMultimonitorSupport, g.MultimonitorSupport));
  check(SetBooleanValue(d, keys::kNotActiveDesktop, g.NotActiveDesktop));
  check(SetBooleanValue(d, keys::kHideTrayIcon, g.HideTrayIcon));
  check(SetBooleanValue(d, keys::kMapRestore, g.MapRestore));
  check(SetBooleanValue(d, keys::kMapDistribute, g.MapDistribute));
  check(SetBooleanValue(d, keys::kEnableCloudImage, g.EnableCloudImage));

  const ProxySettings& p = g.proxy;
  check(SetBooleanValue(d, keys::kProxyEnabled, p.enabled));
  check(SetBooleanValue(d, keys::kUseIESettings, p.use_system_settings));
  check(SetBooleanValue(d, keys::kProxyRequireAuth, p.requires_auth));
  check(SetBooleanValue(d, keys::kProxyRememberPswd, p.remember_password));
  check(SetNumberValue(d, keys::kProxyPort, kCFNumberSInt16Type, &p.port));
  check(SetStringValue(d, keys::kProxyAddress, p.address.value_or("")));
  check(SetStringValue(d, keys::kProxyUserName, p.user_name.value_or("")));
  if (p.remember_password && has_password) {
    std::u16string plain = scrambled;
    ScramblePassword(plain);
    // The Secret Service is tried first; when it fails, the scrambled units go into the file as
    // little-endian pairs, the form the loader reads back.
    if (StoreSecretPassword(kPrefsDomain, Utf16ToUtf8(plain))) {
      // Kept by the Secret Service: no copy stays in the file.
      CFHolder<__CFString> k = Key(keys::kInactiveSession);
      DictionaryRemoveValue(d, k.get());
    } else {
      std::vector<std::uint8_t> bytes;
      bytes.reserve(2 * scrambled.size());
      for (char16_t u : scrambled) {
        bytes.push_back(static_cast<std::uint8_t>(u));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
      }
      check(SetDataValue(d, keys::kInactiveSession, bytes.data(), bytes.size()));
    }
    // Clears the plain copy once it is no longer needed.
    std::fill(plain.begin(), plain.end(), u'\0');
  }
  // Any failed field stops the save, and nothing is written.
  if (rc != 0) return rc;
  return StoreDictionary(kGeneralPrefsKey, d);
}

void DisplaySettingsFromDictionary(CFDictionaryRef d, int n, DisplaySettings* record) {
  if (!record) return;
  const DisplaySettings def = DefaultDisplaySettings(n);
  // Without a dictionary, every field takes the defaults for index n.
  if (!d) {
    *record = def;
    return;
  }
  DisplaySettings& r = *record;
  r.MapActive = GetBooleanValue(d, keys::kMapActive, def.MapActive);
  r.MapShowClouds = GetBooleanValue(d, keys::kMapShowClouds, def.MapShowClouds);
  r.MapGraphic = ReadInt16(d, keys::kMapGraphic, def.MapGraphic);
  r.MapShading = ReadInt16(d, keys::kMapShading, def.MapShading);
  r.MapProjection = ReadInt16(d, keys::kMapProjection, def.MapProjection);
  // Round-trips through the signed 16-bit form of the number.
  r.MapCenter = static_cast<std::uint16_t>(
      ReadInt16(d, keys::kMapCenter, static_cast<std::int16_t>(def.MapCenter)));
  r.MapZoom = ReadDouble(d, keys::kMapZoom, def.MapZoom);
  r.Contrast = ReadDouble(d, keys::kContrast, def.Contrast);
  r.MapCloudIntensity = ReadDouble(d, keys::kMapCloudIntensity, def.MapCloudIntensity);
  r.MapInvert = GetBooleanValue(d, keys::kMapInvert, def.MapInvert);
  r.UpdateFrequency = ReadInt16(d, keys::kUpdateFrequency, def.UpdateFrequency);
  r.MapOverlay = GetBooleanValue(d, keys::kMapOverlay, def.MapOverlay);
  r.MapWinDesktopPicture =
      GetBooleanValue(d, keys::kMapWinDesktopPicture, def.MapWinDesktopPicture);
  r.MapUserBackground =
      GetStringValue(d, keys::kMapUserBackground, kMaxPathUnits, def.MapUserBackground);
  std::uint8_t style = def.MapBackgroundStyle;
  // Read as a one-byte number straight into `style`, which starts at the default.
  GetNumberValue(d, keys::kMapBackgroundStyle, kCFNumberCharType, &style,
                 &def.MapBackgroundStyle);
  r.MapBackgroundStyle = style;
  r.CenterLocation = ReadCityRecord(d, keys::kCenterLocation, def.CenterLocation);
  r.DisplayDeviceName =
      GetStringValue(d, keys::kDisplayDeviceName, kMaxDeviceNameUnits, def.DisplayDeviceName);
}

HRESULT ReadDisplaySettings(DisplaySettings* record, int n) {
  if (!record) return kErrParam;
  char key[32];
  // The key comes from the format and n; snprintf cuts it to 31 characters.
  std::snprintf(key, sizeof key, kDisplayKeyFormat, n);
  CFHolder<__CFDictionary> dict = CopyStoredDictionary(key);
  if (!dict) return E_OUTOFMEMORY;
  DisplaySettingsFromDictionary(dict.get(), n, record);
  return S_OK;
}

// The caller owns the returned reference.
CFDictionaryRef ReadPreferenceFile(const std::string& path) { return ReadDictionaryFile(path); }

HRESULT ReadDisplaySettingsFromFile(const std::string& path, int n, DisplaySettings* record) {
  if (!record) return kErrParam;
  CFHolder<__CFDictionary> top(ReadDictionaryFile(path));
  if (!top) return E_FAIL;
  char key[32];
  std::snprintf(key, sizeof key, kDisplayKeyFormat, n);
  // A missing or non-dictionary entry for n gives the defaults; E_FAIL comes only when the file
  // itself is not a readable dictionary.
  DisplaySettingsFromDictionary(CFCast<__CFDictionary>(Lookup(top.get(), key)), n, record);
  return S_OK;
}

HRESULT WriteDisplaySettings(const DisplaySettings& r, int n) {
  char key[32];
  std::snprintf(key, sizeof key, kDisplayKeyFormat, n);
  // Read, change and write back only this index's dictionary; other keys in it are kept.
  CFHolder<__CFDictionary> dict = CopyStoredDictionary(key);
  if (!dict) return E_OUTOFMEMORY;
  CFDictionaryRef d = dict.get();
  int rc = 0;
  auto check = [&rc](int x) { rc = rc ? rc : x; };
  check(SetBooleanValue(d, keys::kMapActive, r.MapActive));
  check(SetBooleanValue(d, keys::kMapShowClouds, r.MapShowClouds));
  check(SetNumberValue(d, keys::kMapGraphic, kCFNumberSInt16Type, &r.MapGraphic));
  check(SetNumberValue(d, keys::kMapShading, kCFNumberSInt16Type, &r.MapShading));
  check(SetNumberValue(d, keys::kMapProjection, kCFNumberSInt16Type, &r.MapProjection));
  check(SetNumberValue(d, keys::kMapCenter, kCFNumberSInt16Type, &r.MapCenter));
  check(SetNumberValue(d, keys::kMapZoom, kCFNumberFloat64Type, &r.MapZoom));
  check(SetNumberValue(d, keys::kContrast, kCFNumberFloat64Type, &r.Contrast));
  check(SetNumberValue(d, keys::kMapCloudIntensity, kCFNumberFloat64Type, &r.MapCloudIntensity));
  check(SetBooleanValue(d, keys::kMapInvert, r.MapInvert));
  check(SetNumberValue(d, keys::kUpdateFrequency, kCFNumberSInt16Type, &r.UpdateFrequency));
  check(SetBooleanValue(d, keys::kMapOverlay, r.MapOverlay));
  check(SetBooleanValue(d, keys::kMapWinDesktopPicture, r.MapWinDesktopPicture));
  check(SetStringValue(d, keys::kMapUserBackground, r.MapUserBackground));
  check(SetNumberValue(d, keys::kMapBackgroundStyle, kCFNumberCharType, &r.MapBackgroundStyle));
  CityRecordBytes center = EncodeCityRecord(r.CenterLocation);
  check(SetDataValue(d, keys::kCenterLocation, center.data(), center.size()));
  if (rc != 0) return rc;
  return StoreDictionary(key, d);
}

}  // namespace orbiscape
