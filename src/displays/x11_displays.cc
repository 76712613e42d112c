// The monitors of an X server from RandR: the outputs of the screen resources in the server's
// order; an output is available when connected and active when it drives a CRTC with a mode.
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "displays/display_config.h"

namespace orbiscape {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

HRESULT ReadX11Displays(const char* display, std::vector<DisplayTarget>* targets) {
  if (targets == nullptr) return kErrParam;
  targets->clear();
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(display, &screen_number));
  if (xcb_connection_has_error(c.get())) return E_FAIL;
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return E_FAIL;
  const xcb_screen_t* screen = it.data;

  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c.get(), xcb_randr_query_version(c.get(), 1, 3), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 3)) {
    // No usable RandR: the whole screen is one monitor.
    DisplayTarget t;
    t.source = "screen";
    t.available = t.active = true;
    t.device_name = DeviceNameOf(1);
    t.rect = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    targets->push_back(std::move(t));
    return S_OK;
  }

  // The current resources: what the server last probed, without probing again (a probe can
  // take long and makes some monitors flicker); a change made by a configuration tool has
  // been probed by that tool.
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
      c.get(), xcb_randr_get_screen_resources_current(c.get(), screen->root), nullptr));
  if (!resources) return E_FAIL;
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  const xcb_timestamp_t stamp = resources->config_timestamp;

  // Ask for every output at once, then collect the answers.
  std::vector<xcb_randr_get_output_info_cookie_t> cookies;
  cookies.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) cookies.push_back(xcb_randr_get_output_info(c.get(), outputs[i], stamp));
  for (int i = 0; i < count; ++i) {
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(c.get(), cookies[i], nullptr));
    if (!info) continue;
    DisplayTarget t;
    t.target_id = static_cast<std::uint32_t>(i);
    t.connector.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                       static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
    t.technology = TechnologyOfConnector(t.connector);
    t.device_name = DeviceNameOf(static_cast<std::uint32_t>(i) + 1);
    t.available = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
    t.source = "output:" + std::to_string(outputs[i]);
    if (info->crtc != XCB_NONE) {
      Reply<xcb_randr_get_crtc_info_reply_t> crtc(
          xcb_randr_get_crtc_info_reply(c.get(), xcb_randr_get_crtc_info(c.get(), info->crtc, stamp), nullptr));
      if (crtc && crtc->mode != XCB_NONE && crtc->width > 0 && crtc->height > 0) {
        t.active = true;
        t.source = "crtc:" + std::to_string(info->crtc);
        t.rect = {crtc->x, crtc->y, crtc->width, crtc->height};
      }
    }
    targets->push_back(std::move(t));
  }
  return S_OK;
}

}  // namespace orbiscape
