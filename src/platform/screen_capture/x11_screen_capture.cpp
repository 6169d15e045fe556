#include "platform/screen_capture/x11_screen_capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <string_view>

#include "platform/x11/x11.hpp"

namespace zarn::platform::screen_capture {

namespace {

using x11::Reply;

// The position of a colour mask's lowest bit and its width, to read one channel of a pixel.
struct Channel {
  int shift = 0;
  int bits = 0;
  std::uint8_t of(std::uint32_t pixel, std::uint32_t mask) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    return bits >= 8 ? static_cast<std::uint8_t>(v >> (bits - 8))
                     : static_cast<std::uint8_t>((v * 255u) / ((1u << bits) - 1u));
  }
};

Channel channel_of(std::uint32_t mask) {
  if (mask == 0) return {};
  return {std::countr_zero(mask), std::popcount(mask)};
}

}  // namespace

struct X11ScreenCapture::Connection : x11::Connection {
  int screen_width = 0, screen_height = 0;
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
  int bits_per_pixel = 0;
  bool lsb_first = true;
  bool shm = false;
  xcb_atom_t net_client_list = 0, net_wm_pid = 0, net_wm_window_type = 0, type_normal = 0,
             resource_manager = 0;

  explicit Connection(x11::Connection x) : x11::Connection(std::move(x)) {}

  std::vector<std::uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    return x11::cardinals_of(property(w, prop, type).get());
  }

  std::int32_t pid_of(xcb_window_t w) { return x11::Connection::pid_of(w, net_wm_pid); }

  int layer_of(xcb_window_t w) {
    auto types = cardinals(w, net_wm_window_type, XCB_ATOM_ATOM);
    return types.empty() || types.front() == type_normal ? 0 : kOtherLayer;
  }

  bool viewable(xcb_window_t w) {
    Reply<xcb_get_window_attributes_reply_t> r{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr)};
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  std::optional<Frame> geometry(xcb_window_t w) {
    Reply<xcb_get_geometry_reply_t> r{xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)};
    if (!r) return std::nullopt;
    const int border = r->border_width;
    return Frame{r->x, r->y, r->width + 2 * border, r->height + 2 * border};
  }

  // The managed windows; the root's own children when no manager keeps a list.
  std::vector<xcb_window_t> client_windows() {
    auto list = cardinals(root, net_client_list, XCB_ATOM_WINDOW);
    if (!list.empty()) return {list.begin(), list.end()};
    return children(root).value_or(std::vector<xcb_window_t>{});
  }

  // The pixels of a root region in the server's format, or none when the server refuses them.
  std::optional<std::vector<std::uint8_t>> root_pixels(const Frame& r) {
    const auto w = static_cast<std::uint16_t>(r.width);
    const auto h = static_cast<std::uint16_t>(r.height);
    const auto x = static_cast<std::int16_t>(r.x);
    const auto y = static_cast<std::int16_t>(r.y);
    if (shm) {
      if (auto pixels = shared_root_pixels(x, y, w, h)) return pixels;
    }
    xcb_generic_error_t* error = nullptr;
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, w, h, ~0u);
    Reply<xcb_get_image_reply_t> reply{xcb_get_image_reply(c, cookie, &error)};
    std::free(error);
    if (!reply) return std::nullopt;
    auto* data = xcb_get_image_data(reply.get());
    return std::vector<std::uint8_t>(data, data + xcb_get_image_data_length(reply.get()));
  }

  std::optional<std::vector<std::uint8_t>> shared_root_pixels(std::int16_t x, std::int16_t y, std::uint16_t w,
                                                              std::uint16_t h) {
    const std::size_t size = static_cast<std::size_t>(w) * h * static_cast<std::size_t>(bits_per_pixel / 8);
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return std::nullopt;
    void* addr = ::shmat(id, nullptr, SHM_RDONLY);
    if (addr == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> out;
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // The segment goes once both sides are detached; the server attaches it before this returns.
    xcb_generic_error_t* attach_error =
        xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 1));
    ::shmctl(id, IPC_RMID, nullptr);
    if (!attach_error) {
      xcb_generic_error_t* error = nullptr;
      auto cookie = xcb_shm_get_image(c, root, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0);
      Reply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(c, cookie, &error)};
      std::free(error);
      if (reply) {
        auto* bytes = static_cast<const std::uint8_t*>(addr);
        out.emplace(bytes, bytes + std::min<std::size_t>(size, reply->size));
      }
      xcb_shm_detach(c, seg);
      xcb_flush(c);
    }
    std::free(attach_error);
    ::shmdt(addr);
    return out;
  }
};

Result<std::unique_ptr<X11ScreenCapture>> X11ScreenCapture::open(std::int32_t own_pid,
                                                                 const std::string& display) {
  auto x = std::make_unique<Connection>(TRY(x11::Connection::open(display)));
  const xcb_setup_t* setup = xcb_get_setup(x->c);
  const xcb_screen_t* screen = x->screen;
  x->screen_width = screen->width_in_pixels;
  x->screen_height = screen->height_in_pixels;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      x->red_mask = v.data->red_mask;
      x->green_mask = v.data->green_mask;
      x->blue_mask = v.data->blue_mask;
    }
  }
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) x->bits_per_pixel = f.data->bits_per_pixel;
  }
  x->lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  constexpr std::array<std::string_view, 5> kNames{"_NET_CLIENT_LIST", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE",
                                                   "_NET_WM_WINDOW_TYPE_NORMAL", "RESOURCE_MANAGER"};
  const auto atoms = x->atoms(kNames);
  x->net_client_list = atoms[0];
  x->net_wm_pid = atoms[1];
  x->net_wm_window_type = atoms[2];
  x->type_normal = atoms[3];
  x->resource_manager = atoms[4];
  if (const auto* shm = xcb_get_extension_data(x->c, &xcb_shm_id); shm && shm->present) x->shm = true;
  return std::unique_ptr<X11ScreenCapture>(new X11ScreenCapture(own_pid, std::move(x)));
}

X11ScreenCapture::X11ScreenCapture(std::int32_t own_pid, std::unique_ptr<Connection> connection)
    : own_pid_(own_pid), x_(std::move(connection)) {}

X11ScreenCapture::~X11ScreenCapture() = default;

std::optional<std::vector<ShareableWindow>> X11ScreenCapture::shareable_windows() {
  std::lock_guard lock(mu_);
  if (xcb_connection_has_error(x_->c)) return std::nullopt;
  std::vector<ShareableWindow> out;
  for (auto w : x_->client_windows()) {
    if (!x_->viewable(w)) continue;
    const auto pid = x_->pid_of(w);
    if (pid == own_pid_) continue;
    // The root's child that holds it: its frame when a manager reparented it.
    const auto frame_window = x_->toplevel_of(w);
    if (frame_window == 0) continue;
    auto frame = x_->geometry(frame_window);
    if (!frame) continue;
    out.push_back({w, pid, x_->layer_of(w), *frame});
  }
  return out;
}

std::optional<RgbImage> X11ScreenCapture::capture_window_image(const ShareableWindow& window, int width,
                                                               int height) {
  std::lock_guard lock(mu_);
  if (x_->bits_per_pixel != 32 || x_->red_mask == 0) return std::nullopt;
  // A window that went away since it was listed has no picture, though the root still has one.
  if (!x_->viewable(window.id)) return std::nullopt;
  const Frame& f = window.frame;
  const int left = std::max(f.x, 0), top = std::max(f.y, 0);
  const int right = std::min(f.x + f.width, x_->screen_width);
  const int bottom = std::min(f.y + f.height, x_->screen_height);
  if (right <= left || bottom <= top) return std::nullopt;
  const Frame visible{left, top, right - left, bottom - top};
  auto pixels = x_->root_pixels(visible);
  const auto count = static_cast<std::size_t>(visible.width) * static_cast<std::size_t>(visible.height);
  if (!pixels || pixels->size() < count * 4) return std::nullopt;

  const Channel r = channel_of(x_->red_mask), g = channel_of(x_->green_mask), b = channel_of(x_->blue_mask);
  RgbImage image{visible.width, visible.height, std::vector<std::uint8_t>(count * 3)};
  const std::uint8_t* src = pixels->data();
  std::uint8_t* dst = image.rgb.data();
  for (std::size_t i = 0; i < count; ++i, src += 4, dst += 3) {
    const std::uint32_t p = x_->lsb_first ? (std::uint32_t{src[0]} | std::uint32_t{src[1]} << 8 |
                                             std::uint32_t{src[2]} << 16 | std::uint32_t{src[3]} << 24)
                                          : (std::uint32_t{src[3]} | std::uint32_t{src[2]} << 8 |
                                             std::uint32_t{src[1]} << 16 | std::uint32_t{src[0]} << 24);
    dst[0] = r.of(p, x_->red_mask);
    dst[1] = g.of(p, x_->green_mask);
    dst[2] = b.of(p, x_->blue_mask);
  }
  return scale_down(std::move(image), width, height);
}

double X11ScreenCapture::scale_factor() {
  std::lock_guard lock(mu_);
  // The desktop's font resolution, which GTK and Qt scale by: "Xft.dpi:\t192" is 2.
  auto resources = x11::bytes_of(x_->property(x_->root, x_->resource_manager, XCB_ATOM_STRING).get(), 8);
  if (!resources) return 1.0;
  constexpr std::string_view kKey = "Xft.dpi:";
  const auto at = resources->find(kKey);
  if (at == std::string::npos) return 1.0;
  const double dpi = std::strtod(resources->c_str() + at + kKey.size(), nullptr);
  return dpi >= 48.0 && dpi <= 960.0 ? dpi / 96.0 : 1.0;
}

RgbImage scale_down(RgbImage image, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width >= image.width && height >= image.height) return image;
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  RgbImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    const int y0 = static_cast<int>(static_cast<long long>(y) * image.height / height);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * image.height / height));
    for (int x = 0; x < width; ++x) {
      const int x0 = static_cast<int>(static_cast<long long>(x) * image.width / width);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * image.width / width));
      unsigned sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = image.rgb.data() + (static_cast<std::size_t>(sy) * image.width + x0) * 3;
        for (int sx = x0; sx < x1; ++sx, row += 3) {
          sum[0] += row[0];
          sum[1] += row[1];
          sum[2] += row[2];
        }
      }
      const auto n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      std::uint8_t* d = out.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
    }
  }
  return out;
}

}  // namespace zarn::platform::screen_capture
