// The remembered proxy password in the desktop's Secret Service (libsecret), when the
// session has one. Without it the password stays in the preference file, scrambled.
#pragma once

#include <optional>
#include <string>

namespace orbiscape {

// True when a session bus is configured, so that the Secret Service may be asked.
bool SecretServiceConfigured();
// Stores the password for the preference domain `domain`; false when no Secret Service took it.
bool StoreSecretPassword(const std::string& domain, const std::string& password);
// The stored password, or none (no Secret Service, or nothing stored).
std::optional<std::string> LookupSecretPassword(const std::string& domain);
// Removes a stored password; false when none was removed.
bool ClearSecretPassword(const std::string& domain);

}  // namespace orbiscape
