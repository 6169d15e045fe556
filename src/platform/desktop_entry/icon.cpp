#include "platform/desktop_entry/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace zarn::desktop_entry {

namespace {

std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

Result<std::string> render_png(std::string_view svg, int size) {
  if (size <= 0) return std::unexpected(std::string("an icon needs a positive size"));
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(
      gdk_pixbuf_loader_new_with_type("svg", &error), &g_object_unref);
  if (!loader) return std::unexpected("no SVG loader: " + take_message(error, "unknown error"));
  // The loader draws the vector image at the size asked for, not at its own view box.
  gdk_pixbuf_loader_set_size(loader.get(), size, size);
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg.data()),
                                               svg.size(), &error) != 0;
  // Closed in any case, so the loader is not finalised mid-image.
  GError* close_error = nullptr;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &close_error : nullptr) != 0;
  if (!written) return std::unexpected("the icon's SVG: " + take_message(error, "unreadable"));
  if (!closed) return std::unexpected("the icon's SVG: " + take_message(close_error, "unreadable"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (pixbuf == nullptr) return std::unexpected(std::string("the icon's SVG gave no image"));
  gchar* buffer = nullptr;
  gsize length = 0;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr) == 0)
    return std::unexpected("PNG encoding: " + take_message(error, "failed"));
  std::string png(buffer, length);
  g_free(buffer);
  return png;
}

}  // namespace zarn::desktop_entry
