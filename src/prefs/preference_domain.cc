#include "prefs/preference_domain.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "prefs/folders.h"
#include "toolbox/files.h"
#include "toolbox/folders.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

// A preference file larger than this is taken as damaged; real ones hold a few kilobytes.
constexpr std::size_t kMaxPreferenceFileSize = 16u << 20;
// The file holds the user's settings and possibly a remembered password.
constexpr mode_t kPreferenceFileMode = 0600;

// Serialises every use of the preference files in the process and guards the write flags.
std::mutex& DomainMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, bool>& WriteFlags() {
  static std::map<std::string, bool> flags;
  return flags;
}
bool& WriteFlag(const std::string& domain) {
  return WriteFlags().try_emplace(domain, true).first->second;
}

// Reads use "<domain>.cfg" when it is a file; writes go to it only when it exists already.
// Both answer the same name.
std::string FilePath(const std::string& folder, const std::string& domain) {
  std::string cfg = folder + domain + ".cfg";
  return IsFile(cfg) ? cfg : folder + domain;
}

bool WriteDictionaryFile(const std::string& path, CFDictionaryRef dict) {
  std::vector<std::uint8_t> bytes;
  ReplaceOptions options;
  options.mode = kPreferenceFileMode;
  const HRESULT hr = SerializeToBytes(dict, bytes) ? ReplaceFile(path, bytes, options) : kErrNoMemory;
  if (hr == S_OK) return true;
  ORB_LOG_ERROR(log4cpp::Category::getInstance("main"), "Preferences",
                "Cannot write the preference file %s: %s\n", path.c_str(),
                hr > 0 ? std::strerror(hr) : "no content");
  return false;
}

std::string DomainName(CFStringRef domain) { return StringGetUtf8(domain); }

}  // namespace

std::string PreferencesFilePath(std::string_view domain) {
  std::string folder = PreferencesFolder();
  if (folder.empty()) return {};
  return FilePath(folder, std::string(domain));
}

CFDictionaryRef ReadPreferenceFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (ReadFile(path, kMaxPreferenceFileSize, &bytes) != S_OK) return nullptr;
  static const std::uint8_t kDict[4] = {0x74, 0x63, 0x69, 0x64};  // 'dict', little-endian
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kDict, 4) != 0) return nullptr;
  CFTypeRef object = DeserializeBytes(bytes);
  if (auto* dict = CFCast<__CFDictionary>(object)) return dict;
  Release(object);
  return nullptr;
}

CFTypeRef PreferencesCopyAppValue(CFStringRef key, CFStringRef domain) {
  if (!key || !domain) return nullptr;
  const std::string name = DomainName(domain);
  std::lock_guard<std::mutex> lock(DomainMutex());
  std::string folder = PreferencesFolder();
  if (!MakeFolders(folder)) return nullptr;
  CFHolder<__CFDictionary> dict(ReadPreferenceFile(FilePath(folder, name)));
  if (!dict) return nullptr;
  return Retain(DictionaryGetValue(dict.get(), key));
}

bool UpdatePreferences(CFStringRef domain, const std::function<bool(CFDictionaryRef)>& change) {
  if (!domain) return false;
  const std::string name = DomainName(domain);
  std::lock_guard<std::mutex> lock(DomainMutex());
  bool& flag = WriteFlag(name);
  if (!flag) return false;  // an earlier write failed; skipped until synchronised
  std::string folder = PreferencesFolder();
  if (!MakeFolders(folder)) return flag = false;
  const std::string path = FilePath(folder, name);
  CFHolder<__CFDictionary> dict(ReadPreferenceFile(path));
  if (!dict) {
    // No file or a damaged one: start over from an empty dictionary.
    dict.reset(DictionaryCreateMutable(nullptr));
    if (!dict) return flag = false;
  }
  if (!change(dict.get())) return false;
  return flag = WriteDictionaryFile(path, dict.get());
}

void PreferencesSetAppValue(CFStringRef key, CFTypeRef value, CFStringRef domain) {
  if (!key) return;
  UpdatePreferences(domain, [&](CFDictionaryRef dict) {
    if (!value) {
      DictionaryRemoveValue(dict, key);
      return true;
    }
    return DictionarySetValue(dict, key, value);
  });
}

bool PreferencesAppSynchronize(CFStringRef domain) {
  if (!domain) return false;
  const std::string name = DomainName(domain);
  std::lock_guard<std::mutex> lock(DomainMutex());
  bool& flag = WriteFlag(name);
  bool ok = flag;
  flag = true;
  return ok;
}

}  // namespace orbiscape
