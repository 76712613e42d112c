// The monitors of a Wayland compositor: the wl_output globals in the order the compositor
// announces them, all shown, named by wl_output version 4 (or xdg-output), placed by xdg-output.
#include <wayland-client.h>

#include "xdg-output-client.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "displays/display_config.h"

namespace orbiscape {
namespace {

// One monitor as its wl_output and xdg-output events describe it. It lives behind a unique_ptr
// because its address is the listener data, so it must not move when the vector grows.
struct Output {
  wl_output* proxy = nullptr;
  std::string name;
  std::int32_t x = 0, y = 0;  // the compositor's layout position, in logical pixels
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  std::int32_t mode_width = 0, mode_height = 0;  // the current mode, physical pixels
  std::int32_t scale = 1;
  std::uint32_t global = 0;
  zxdg_output_v1* xdg = nullptr;
};

// Filled by OnGlobal during the first round trip; it owns every Output bound there.
struct Registry {
  std::vector<std::unique_ptr<Output>> outputs;
  zxdg_output_manager_v1* xdg_manager = nullptr;
};

void OnGeometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                const char*, const char*, std::int32_t transform) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
  o->transform = transform;
}
void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  auto* o = static_cast<Output*>(data);
  // A compositor may announce several modes; only the one flagged current sets the size.
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->mode_width = width;
    o->mode_height = height;
  }
}
void OnDone(void*, wl_output*) {}
// Clamped to at least 1 because positions are later multiplied by the largest factor, and a zero
// factor would collapse them.
void OnScale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = std::max(1, factor); }
void OnName(void* data, wl_output*, const char* name) { static_cast<Output*>(data)->name = name ? name : ""; }
void OnDescription(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone, OnScale, OnName, OnDescription};

// The xdg objects are requested after the outputs are bound, so their events come later in the
// same round trip and overwrite the position from OnGeometry.
void OnLogicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
}
void OnLogicalSize(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void OnXdgDone(void*, zxdg_output_v1*) {}
void OnXdgName(void* data, zxdg_output_v1*, const char* name) {
  auto* o = static_cast<Output*>(data);
  if (o->name.empty() && name != nullptr) o->name = name;  // wl_output version 4 names it first
}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName,
                                                    OnXdgDescription};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* r = static_cast<Registry*>(data);
  // Bound at the advertised version, but never above 2.
  if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    r->xdg_manager = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 2)));
    return;
  }
  if (std::strcmp(interface, wl_output_interface.name) != 0) return;
  auto o = std::make_unique<Output>();
  o->global = name;
  // Version 4 is the highest whose events kOutputListener covers; below version 3 no name event
  // comes, leaving the name to xdg-output.
  const std::uint32_t bind = std::min<std::uint32_t>(version, 4);
  o->proxy = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, bind));
  // A failed bind drops this output, and the unique_ptr frees it.
  if (o->proxy == nullptr) return;
  wl_output_add_listener(o->proxy, &kOutputListener, o.get());
  r->outputs.push_back(std::move(o));
}
// Removals are ignored because the registry only lives for one ReadWaylandDisplays call.
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

HRESULT ReadWaylandDisplays(const char* display, std::vector<DisplayTarget>* targets) {
  if (targets == nullptr) return kErrParam;
  targets->clear();
  wl_display* d = wl_display_connect(display);
  if (d == nullptr) return E_FAIL;
  Registry r;
  wl_registry* registry = wl_display_get_registry(d);
  wl_registry_add_listener(registry, &kRegistryListener, &r);
  // The first round trip announces the globals, the second their outputs' properties.
  bool ok = wl_display_roundtrip(d) >= 0;
  // The xdg objects can only be requested after the first round trip, because the manager may be
  // announced after the outputs.
  if (ok && r.xdg_manager != nullptr) {
    for (auto& o : r.outputs) {
      o->xdg = zxdg_output_manager_v1_get_xdg_output(r.xdg_manager, o->proxy);
      zxdg_output_v1_add_listener(o->xdg, &kXdgOutputListener, o.get());
    }
  }
  // If either round trip fails, no targets are produced, but every proxy below is still destroyed.
  ok = ok && wl_display_roundtrip(d) >= 0;
  // Pictures are drawn at physical size; positions scale by the largest factor, so that no
  // two monitors overlap in the desktop picture (a monitor of a smaller factor leaves a gap).
  std::int32_t scale = 1;
  // Positions are logical and sizes physical. For example, a 3840-wide monitor at scale 2 spans
  // 1920 logical pixels, so a neighbour at logical x 1920 lands at 3840.
  for (const auto& o : r.outputs) scale = std::max(scale, o->scale);
  for (std::size_t i = 0; ok && i < r.outputs.size(); ++i) {
    const Output& o = *r.outputs[i];
    DisplayTarget t;
    // Ids follow the compositor's announcement order, and device names are numbered from 1.
    t.target_id = static_cast<std::uint32_t>(i);
    t.source = "wl_output:" + std::to_string(o.global);
    t.connector = o.name;
    t.technology = TechnologyOfConnector(o.name);
    t.device_name = DeviceNameOf(static_cast<std::uint32_t>(i) + 1);
    // Quarter turns swap width and height: a 1920 x 1080 mode turned 90 degrees gives a 1080 x
    // 1920 rect.
    const bool turned = o.transform == WL_OUTPUT_TRANSFORM_90 || o.transform == WL_OUTPUT_TRANSFORM_270 ||
                        o.transform == WL_OUTPUT_TRANSFORM_FLIPPED_90 ||
                        o.transform == WL_OUTPUT_TRANSFORM_FLIPPED_270;
    t.rect = {o.x * scale, o.y * scale, turned ? o.mode_height : o.mode_width,
              turned ? o.mode_width : o.mode_height};
    t.available = true;
    // An output that reported no current mode has an empty rect and counts as not active.
    t.active = !t.rect.empty();
    targets->push_back(std::move(t));
  }
  for (auto& o : r.outputs) {
    if (o->xdg != nullptr) zxdg_output_v1_destroy(o->xdg);
    // The release request exists only on proxies bound at WL_OUTPUT_RELEASE_SINCE_VERSION or
    // later; older ones are only destroyed on the client side.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(o->proxy)) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
      wl_output_release(o->proxy);
    else
      wl_output_destroy(o->proxy);
  }
  if (r.xdg_manager != nullptr) zxdg_output_manager_v1_destroy(r.xdg_manager);
  wl_registry_destroy(registry);
  wl_display_disconnect(d);
  return ok ? S_OK : E_FAIL;
}

}  // namespace orbiscape
