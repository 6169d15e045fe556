#include "platform/shell/gtk_main_loop.hpp"

#include <glib.h>

#include <memory>

namespace zarn::shell {

GtkMainLoop::GtkMainLoop() : owner_(std::this_thread::get_id()) {}

void GtkMainLoop::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // An idle source at default priority: never inline, FIFO among posts (GLib keeps sources of
  // one priority in attach order), and not starved behind redraws.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool GtkMainLoop::is_main_thread() const { return std::this_thread::get_id() == owner_; }

}  // namespace zarn::shell
