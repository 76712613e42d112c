/*
 * Keeps the remembered proxy password in the desktop's Secret Service through libsecret's
 * synchronous calls, filed under one fixed schema whose two attributes are the preference domain
 * and the purpose "proxy". Each call first checks that a session bus is configured and otherwise
 * reports nothing stored. Errors are freed and reduced to false or no value, so a failed call
 * looks the same as an empty keyring.
 */
#include "prefs/secret_store.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>

namespace orbiscape {
namespace {

// Built once on first use; the attribute list ends with a null name, as libsecret requires.
const SecretSchema* ProxySchema() {
  static const SecretSchema schema = {
      "com.quillfern.orbiscape.ProxyPassword",
      SECRET_SCHEMA_NONE,
      {
          {"domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

constexpr char kPurpose[] = "proxy";

}  // namespace

bool SecretServiceConfigured() {
  // Without a session bus address GLib would try to autolaunch one; never do that here.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An unset variable and an empty one both count as not configured.
  return bus && *bus;
}

bool StoreSecretPassword(const std::string& domain, const std::string& password) {
  if (!SecretServiceConfigured()) return false;
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(ProxySchema(), SECRET_COLLECTION_DEFAULT,
                                           "Orbiscape proxy password", password.c_str(), nullptr,
                                           &error, "domain", domain.c_str(), "purpose", kPurpose,
                                           nullptr);
  if (error) g_error_free(error);
  return ok;
}

std::optional<std::string> LookupSecretPassword(const std::string& domain) {
  if (!SecretServiceConfigured()) return std::nullopt;
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(ProxySchema(), nullptr, &error, "domain",
                                             domain.c_str(), "purpose", kPurpose, nullptr);
  if (error) g_error_free(error);
  if (!found) return std::nullopt;
  // The returned copy is plain text; callers wipe it once used.
  std::string password(found);
  secret_password_free(found);  // wipes the copy
  return password;
}

bool ClearSecretPassword(const std::string& domain) {
  // Without a bus the keyring is left as it is and false is returned, the same as when nothing
  // matched.
  if (!SecretServiceConfigured()) return false;
  GError* error = nullptr;
  gboolean ok = secret_password_clear_sync(ProxySchema(), nullptr, &error, "domain",
                                           domain.c_str(), "purpose", kPurpose, nullptr);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace orbiscape
