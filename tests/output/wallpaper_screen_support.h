// What an X server shows, for the wallpaper tests that run under one: a pixel of the screen
// and the shown outputs.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "displays/display_config.h"

namespace orbiscape::testing_support {

// The 0x00RRGGBB pixel the screen shows at (x, y).
inline std::uint32_t ScreenPixel(int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(x),
                       static_cast<std::int16_t>(y), 1, 1, ~0u),
      nullptr);
  std::uint32_t p = 0xFFFFFFFF;
  if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&p, xcb_get_image_data(r), 4);
  std::free(r);
  xcb_disconnect(c);
  return p & 0xFFFFFF;
}

// The outputs of the X server that drive a CRTC, in the server's order.
inline std::vector<DisplayTarget> ShownOutputs() {
  std::vector<DisplayTarget> targets, shown;
  EXPECT_EQ(ReadX11Displays(nullptr, &targets), S_OK);
  for (const DisplayTarget& t : targets)
    if (t.active) shown.push_back(t);
  return shown;
}

}  // namespace orbiscape::testing_support
