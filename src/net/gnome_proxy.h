// GNOME's proxy settings (schema "org.gnome.system.proxy" and its children), read through
// GSettings. Separate so that tests can give their own schema source and backend.
#pragma once

#include <optional>

#include "net/proxy.h"

typedef struct _GSettingsSchemaSource GSettingsSchemaSource;
typedef struct _GSettingsBackend GSettingsBackend;

namespace orbiscape {

// The schema source and settings backend that GetSystemProxy reads with (nullptr: the
// system's defaults). For tests; call before any other thread asks for the system proxy.
void SetGnomeProxySource(GSettingsSchemaSource* source, GSettingsBackend* backend);

// GNOME's proxy for `scheme` when its mode is "manual" and it names a host for the scheme.
// `*consulted` (when given) tells whether the schema was there to be read. A schema that is
// missing, or lacks a key, is no proxy, never an abort.
std::optional<SystemProxy> ReadGnomeProxy(ProxyScheme scheme, bool* consulted = nullptr);

}  // namespace orbiscape
