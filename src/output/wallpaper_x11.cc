// Any X11 desktop: the root window's background pixmap, as xsetroot-style setters leave it
// for desktops and compositors to read (_XROOTPMAP_ID, ESETROOT_PMAP_ID). The picture is
// composed here, each monitor (CRTC) its own placement, into one root-sized pixmap made on a
// connection of its own that is closed with its resources kept (RetainPermanent). The previous
// setter's pixmap is freed by killing its client, but only when both atoms name the same
// pixmap (the setter's convention for "mine, free to kill") and never our live connection.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/device_renderer.h"
#include "output/wallpaper_backend.h"
#include "toolbox/files.h"
#include "toolbox/log.h"

namespace orbiscape {
namespace {

constexpr const char* kRootPixmapAtom = "_XROOTPMAP_ID";
constexpr const char* kSetRootAtom = "ESETROOT_PMAP_ID";
// Our own note on the root window: what the pixmap it names shows, as text.
constexpr const char* kNoteAtom = "_ORBISCAPE_WALLPAPER";
// The copy of another setter's root picture, in the data folder, and the names of the
// records of the user's root.
constexpr const char* kRootCopyName = "Orbiscape User Root Picture.png";
constexpr const char* kRootCopy = "root copy";
constexpr const char* kNoPixmap = "no pixmap";

xcb_atom_t Atom(xcb_connection_t* c, const char* name, bool only_if_exists) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, only_if_exists, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return atom;
}

// The pixmap a root property names, 0 when none.
xcb_pixmap_t PixmapProperty(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom) {
  if (atom == static_cast<xcb_atom_t>(XCB_ATOM_NONE)) return 0;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_PIXMAP, 0, 1), nullptr);
  xcb_pixmap_t id = 0;
  if (r != nullptr && r->format == 32 && xcb_get_property_value_length(r) == 4)
    std::memcpy(&id, xcb_get_property_value(r), 4);
  std::free(r);
  return id;
}

std::string TextProperty(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom) {
  if (atom == static_cast<xcb_atom_t>(XCB_ATOM_NONE)) return {};
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_ANY, 0, 1 << 16), nullptr);
  std::string text;
  if (r != nullptr && r->format == 8)
    text.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
  std::free(r);
  return text;
}

// The note: "pixmap placement" on the first line, then "connector<TAB>path" per picture.
std::string NoteOf(xcb_pixmap_t pixmap, const WallpaperSetting& s) {
  std::string note = std::to_string(pixmap) + " " + std::to_string(s.placement) + "\n";
  for (const MonitorPicture& p : s.pictures) note += p.connector + "\t" + p.path + "\n";
  return note;
}

// Reads a note; false when it does not describe `pixmap`.
bool ParseNote(const std::string& note, xcb_pixmap_t pixmap, WallpaperSetting* s) {
  unsigned long id = 0;
  int placement = 0;
  if (std::sscanf(note.c_str(), "%lu %d", &id, &placement) != 2 || id != pixmap || pixmap == 0) return false;
  *s = {};
  s->placement = placement;
  std::size_t at = note.find('\n');
  while (at != std::string::npos && at + 1 < note.size()) {
    const std::size_t end = note.find('\n', at + 1);
    const std::string line = note.substr(at + 1, end - at - 1);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) s->pictures.push_back({line.substr(0, tab), line.substr(tab + 1)});
    at = end;
  }
  return !s->pictures.empty();
}

class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, &screen_number_)) {
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number_ && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) screen_ = it.data;
  }
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return screen_ != nullptr; }
  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }

 private:
  int screen_number_ = 0;
  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
};

// Whether the root's pixmaps take our 32-bit pixels 0x00RRGGBB as they are: depth 24 stored
// in 32 bits, least significant byte first, a true-colour visual with red in the top byte.
bool TakesOurPixels(xcb_connection_t* c, xcb_screen_t* screen) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || screen->root_depth != 24) return false;
  bool bits32 = false;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == 24) bits32 = f.data->bits_per_pixel == 32;
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual)
        return bits32 && v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
  return false;
}

// Draws the setting into `device` (the root's size, black where nothing is placed).
HRESULT Compose(const WallpaperSetting& s, const MonitorList& monitors, IDeviceRenderer* device) {
  device->Fill(0);
  MonitorList shown = monitors;
  if (shown.empty()) {
    DisplayTarget whole;
    whole.active = true;
    whole.rect = {0, 0, device->GetWidth(), device->GetHeight()};
    shown.push_back(whole);
  }
  if (s.placement == kPlacementSpan) {
    const std::string& path = s.pictures.front().path;
    if (!IsFile(path)) return S_OK;
    const DisplayRect r = VirtualDesktopRect(shown);
    return device->DrawImage(path.c_str(), kSourceFile, r.x, r.y, r.width, r.height, nullptr);
  }
  for (const DisplayTarget& m : shown) {
    std::string path;
    for (const MonitorPicture& p : s.pictures)
      if (p.connector.empty() || p.connector == m.connector) path = p.path;
    if (!IsFile(path)) continue;  // a picture deleted meanwhile leaves the monitor black
    Ref<IDeviceRenderer> part;
    if (HRESULT hr = CreateDeviceRenderer(part.Put()); hr != S_OK) return hr;
    if (HRESULT hr = part->CreateBuffer(m.rect.width, m.rect.height, 32); hr != S_OK) return hr;
    if (HRESULT hr = PlaceBackgroundPicture(path.c_str(), part.get(), nullptr, BackgroundPlacementOf(s.placement));
        hr != S_OK)
      return hr;
    if (HRESULT hr = part->BlitTo(device, m.rect.x, m.rect.y, m.rect.width, m.rect.height); hr != S_OK) return hr;
  }
  return S_OK;
}

class X11Backend final : public WallpaperBackend {
 public:
  explicit X11Backend(log4cpp::Category* log) : log_(log) {}

  const char* Name() const override { return "x11"; }
  bool CanSpan() const override { return true; }

  HRESULT Apply(const WallpaperSetting& setting, const MonitorList& monitors) override {
    Connection conn;
    if (!conn) return E_FAIL;
    xcb_connection_t* c = conn.get();
    xcb_screen_t* screen = conn.screen();
    if (!TakesOurPixels(c, screen)) {
      if (log_ != nullptr) ORB_LOG_ERROR(*log_, kWallpaperSource, "The X screen's pixel format is not supported.\n");
      return kErrUnsupported;
    }
    const std::int32_t width = screen->width_in_pixels, height = screen->height_in_pixels;
    Ref<IDeviceRenderer> device;
    if (HRESULT hr = CreateDeviceRenderer(device.Put()); hr != S_OK) return hr;
    if (HRESULT hr = device->CreateBuffer(width, height, 32); hr != S_OK) return hr;
    if (HRESULT hr = Compose(setting, monitors, device.get()); hr != S_OK) return hr;

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // Row bands that fit one request (its header is 24 bytes).
    const std::uint32_t max_bytes = xcb_get_maximum_request_length(c) * 4u;
    const std::int32_t stride = device->GetStride();
    const std::int32_t rows = std::max<std::int32_t>(1, static_cast<std::int32_t>((max_bytes - 64) / stride));
    const std::uint8_t* bits = device->GetBits();
    for (std::int32_t y = 0; y < height; y += rows) {
      const std::int32_t n = std::min(rows, height - y);
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0, screen->root_depth,
                    static_cast<std::uint32_t>(n * stride), bits + static_cast<std::size_t>(y) * stride);
    }
    xcb_free_gc(c, gc);

    const xcb_atom_t root_atom = Atom(c, kRootPixmapAtom, false);
    const xcb_atom_t setroot_atom = Atom(c, kSetRootAtom, false);
    const xcb_atom_t note_atom = Atom(c, kNoteAtom, false);
    const xcb_pixmap_t old_root = PixmapProperty(c, screen->root, root_atom);
    const xcb_pixmap_t old_setroot = PixmapProperty(c, screen->root, setroot_atom);

    for (xcb_atom_t atom : {root_atom, setroot_atom})
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    const std::string note = NoteOf(pixmap, setting);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, note_atom, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(note.size()), note.data());
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);

    // The previous setter's resources, retained like ours, go with its client. The resource
    // base of our own connection is never killed.
    const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    if (old_root != 0 && old_root == old_setroot && (old_root & ~mask) != (pixmap & ~mask))
      xcb_kill_client(c, old_root);
    xcb_generic_error_t* error = xcb_request_check(c, xcb_set_close_down_mode_checked(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT));
    if (error != nullptr) {
      std::free(error);
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT Read(const MonitorList&, WallpaperSetting* setting) override {
    Connection conn;
    if (!conn) return E_FAIL;
    xcb_connection_t* c = conn.get();
    const xcb_window_t root = conn.screen()->root;
    const xcb_pixmap_t shown = PixmapProperty(c, root, Atom(c, kRootPixmapAtom, true));
    // A pixmap someone else set shows no picture file we could name.
    if (!ParseNote(TextProperty(c, root, Atom(c, kNoteAtom, true)), shown, setting) ||
        PixmapProperty(c, root, Atom(c, kSetRootAtom, true)) != shown)
      *setting = {{{"", ""}}, kPlacementCentre};
    return S_OK;
  }

  HRESULT SaveState(const MonitorList& monitors, const std::string& data_folder, WallpaperState* state) override {
    WallpaperSetting s;
    if (HRESULT hr = Read(monitors, &s); hr != S_OK) return hr;
    state->clear();
    if (!s.pictures.empty() && !s.pictures.front().path.empty()) {
      state->emplace_back("placement", std::to_string(s.placement));
      for (const MonitorPicture& p : s.pictures) state->emplace_back("picture" + p.connector, p.path);
      return S_OK;
    }
    // Another setter's pixmap names no file: its pixels are kept in one, to be laid over the
    // whole root again. No pixmap at all: the root's plain background comes back.
    const std::string copy = data_folder + kRootCopyName;
    const HRESULT hr = CopyRootPixmap(copy);
    if (hr == S_FALSE) {
      state->emplace_back(kNoPixmap, "1");
      return S_OK;
    }
    if (hr != S_OK) return hr;
    state->emplace_back(kRootCopy, copy);
    return S_OK;
  }

  HRESULT RestoreState(const WallpaperState& state) override {
    WallpaperSetting s;
    bool whole_root = false;
    for (const auto& [name, value] : state) {
      if (name == kNoPixmap) return ClearRoot();
      if (name == kRootCopy) {
        s = {{{"", value}}, kPlacementSpan};
        whole_root = true;
      } else if (name == "placement") {
        s.placement = std::atoi(value.c_str());
      } else if (name.rfind("picture", 0) == 0) {
        s.pictures.push_back({name.substr(7), value});
      }
    }
    if (s.pictures.empty()) s.pictures.push_back({"", ""});
    MonitorList shown;
    std::vector<DisplayTarget> targets;
    if (!whole_root && ReadX11Displays(nullptr, &targets) == S_OK)
      for (const DisplayTarget& t : targets)
        if (t.active) shown.push_back(t);
    return Apply(s, shown);
  }

 private:
  // Writes the pixels of the pixmap the root names to `path`; S_FALSE when there is none.
  HRESULT CopyRootPixmap(const std::string& path) {
    Connection conn;
    if (!conn) return E_FAIL;
    xcb_connection_t* c = conn.get();
    const xcb_pixmap_t pixmap = PixmapProperty(c, conn.screen()->root, Atom(c, kRootPixmapAtom, true));
    xcb_get_geometry_reply_t* g = pixmap != 0 ? xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr) : nullptr;
    if (g == nullptr) return S_FALSE;
    const int width = g->width, height = g->height, depth = g->depth;
    std::free(g);
    if (depth != 24 || !TakesOurPixels(c, conn.screen())) return kErrUnsupported;
    Ref<IDeviceRenderer> device;
    if (HRESULT hr = CreateDeviceRenderer(device.Put()); hr != S_OK) return hr;
    if (HRESULT hr = device->CreateBuffer(width, height, 32); hr != S_OK) return hr;
    // Row bands, each reply within what the server sends at once.
    const std::int32_t stride = device->GetStride();
    const std::int32_t rows = std::max<std::int32_t>(1, (1 << 22) / stride);
    for (std::int32_t y = 0; y < height; y += rows) {
      const std::int32_t n = std::min(rows, height - y);
      xcb_get_image_reply_t* r = xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, static_cast<std::int16_t>(y),
                        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(n), ~0u),
          nullptr);
      const bool whole = r != nullptr && xcb_get_image_data_length(r) == n * stride;
      if (whole) std::memcpy(device->GetBits() + static_cast<std::size_t>(y) * stride, xcb_get_image_data(r), n * stride);
      std::free(r);
      if (!whole) return E_FAIL;
    }
    return device->SaveImageFile(path.c_str(), "image/png");
  }

  // The root without a picture: both atoms and our note gone, the plain black background, and
  // the pixmap of ours that was shown freed.
  HRESULT ClearRoot() {
    Connection conn;
    if (!conn) return E_FAIL;
    xcb_connection_t* c = conn.get();
    xcb_screen_t* screen = conn.screen();
    const xcb_atom_t root_atom = Atom(c, kRootPixmapAtom, true), setroot_atom = Atom(c, kSetRootAtom, true);
    const xcb_pixmap_t old_root = PixmapProperty(c, screen->root, root_atom);
    const xcb_pixmap_t old_setroot = PixmapProperty(c, screen->root, setroot_atom);
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &screen->black_pixel);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    for (xcb_atom_t atom : {root_atom, setroot_atom, Atom(c, kNoteAtom, true)})
      if (atom != static_cast<xcb_atom_t>(XCB_ATOM_NONE)) xcb_delete_property(c, screen->root, atom);
    if (old_root != 0 && old_root == old_setroot) xcb_kill_client(c, old_root);
    // A round trip: every request above has reached the server before the connection closes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return S_OK;
  }

  log4cpp::Category* const log_;
};

}  // namespace

std::unique_ptr<WallpaperBackend> MakeX11Backend(log4cpp::Category* log) {
  Connection conn;
  if (!conn) {
    if (log != nullptr) ORB_LOG(*log, log4cpp::Priority::WARN, kWallpaperSource, "No X display for the root pixmap.\n");
    return nullptr;
  }
  return std::make_unique<X11Backend>(log);
}

}  // namespace orbiscape
