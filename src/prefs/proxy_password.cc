// The proxy password: its scrambled form in memory and in the file, its copy in the desktop's
// keyring, and the wiping of plain copies.
#include <algorithm>
#include <mutex>
#include <vector>

#include "prefs/accessors.h"
#include "prefs/preferences.h"
#include "prefs/secret_store.h"
#include "prefs/store.h"
#include "toolbox/secret.h"

namespace orbiscape {
namespace {

// The stored password: at most this many bytes are read back.
constexpr std::size_t kMaxStoredPasswordBytes = 520;

void WipePassword(std::optional<std::string>& password) {
  if (password) WipeString(*password);
  password.reset();
}

// "InactiveSession": the scrambled units, 2 bytes each, low byte first.
std::optional<std::u16string> ReadPasswordEntry(CFDictionaryRef general) {
  auto* stored = CFCast<__CFData>(LookupValue(general, keys::kInactiveSession));
  if (!stored) return std::nullopt;
  std::lock_guard<std::recursive_mutex> lock(stored->mutex());
  const std::vector<std::uint8_t>& bytes = stored->bytes();
  const std::size_t n = std::min(bytes.size(), kMaxStoredPasswordBytes) / 2;
  std::u16string units(n, u'\0');
  for (std::size_t i = 0; i < n; ++i)
    units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return units;
}

}  // namespace

void ScramblePassword(std::u16string& units) {
  // XOR with a keystream from a 16-bit linear congruential sequence: its own inverse.
  std::uint32_t k = 0x6B5Au;
  for (char16_t& u : units) {
    k = (k * 0x41C6u + 0x3039u) & 0xFFFFu;
    u = static_cast<char16_t>(u ^ k);
  }
}

// ---- the record's password -----------------------------------------------------------------
// Records are copied, never moved (a move would leave the characters in the source's buffer);
// a copy assigned over a password wipes it first, and every record wipes its own at the end.

ProxySettings& ProxySettings::operator=(const ProxySettings& other) {
  if (this == &other) return *this;
  WipePassword(password);
  enabled = other.enabled;
  use_system_settings = other.use_system_settings;
  address = other.address;
  port = other.port;
  requires_auth = other.requires_auth;
  user_name = other.user_name;
  password = other.password;
  remember_password = other.remember_password;
  return *this;
}

ProxySettings::~ProxySettings() { WipePassword(password); }

// ---- stored copies -------------------------------------------------------------------------

std::optional<std::u16string> LoadRememberedPassword(CFDictionaryRef general,
                                                     const ProxySettings& proxy) {
  if (!proxy.remember_password) return std::nullopt;
  if (std::optional<std::u16string> entry = ReadPasswordEntry(general)) return entry;
  std::optional<std::string> secret = LookupSecretPassword(kPrefsDomain);
  if (!secret) return std::nullopt;
  std::u16string units = Utf8ToUtf16(*secret);
  WipePassword(secret);
  ScramblePassword(units);
  return units;
}

PasswordEntry KeepRememberedPassword(const ProxySettings& proxy,
                                     const std::optional<std::u16string>& scrambled) {
  if (!proxy.remember_password) {
    ClearSecretPassword(kPrefsDomain);
    return PasswordEntry::kRemove;
  }
  if (!scrambled) return PasswordEntry::kKeep;
  std::u16string units = *scrambled;
  ScramblePassword(units);
  std::string plain = Utf16ToUtf8(units);
  WipeString(units);
  const bool kept = StoreSecretPassword(kPrefsDomain, plain);
  WipeString(plain);
  return kept ? PasswordEntry::kRemove : PasswordEntry::kWrite;
}

int WritePasswordEntry(CFDictionaryRef general, PasswordEntry entry,
                       const std::optional<std::u16string>& scrambled) {
  switch (entry) {
    case PasswordEntry::kKeep:
      return 0;
    case PasswordEntry::kRemove:
      return RemoveValue(general, keys::kInactiveSession);
    case PasswordEntry::kWrite:
      break;
  }
  if (!scrambled) return kErrParam;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 * scrambled->size());
  for (char16_t u : *scrambled) {
    bytes.push_back(static_cast<std::uint8_t>(u));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return SetDataValue(general, keys::kInactiveSession, bytes.data(), bytes.size());
}

}  // namespace orbiscape
