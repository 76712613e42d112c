// GNOME's proxy settings (schema "org.gnome.system.proxy" and its children), read through
// GSettings. Separate so that tests can give their own schema source and backend.
#pragma once

#include <optional>
#include <string_view>

#include "net/proxy.h"

typedef struct _GSettingsSchemaSource GSettingsSchemaSource;
typedef struct _GSettingsBackend GSettingsBackend;
typedef struct _GProxyResolver GProxyResolver;

namespace orbiscape {

// The schema source, settings backend and proxy resolver that GetSystemProxy reads with
// (nullptr: the system's defaults). For tests; call before any other thread asks for the
// system proxy.
void SetGnomeProxySource(GSettingsSchemaSource* source, GSettingsBackend* backend,
                         GProxyResolver* resolver = nullptr);

// GNOME's proxy for `url`, by the mode of its settings:
//  - "none": none;
//  - "manual": the host and port of the url's scheme (with the http credentials for http),
//    else the SOCKS host, else none;
//  - "auto": the answer of the system's proxy resolver for `url` (none for "direct").
// `*consulted` (when given) tells whether the schema was there to be read; when it was, its
// answer is final, none included. A schema that is missing, or lacks a key, is no proxy,
// never an abort.
std::optional<SystemProxy> ReadGnomeProxy(std::string_view url, bool* consulted = nullptr);

}  // namespace orbiscape
