#pragma once

// The windows' main loop of a test process: GTK initialised and run on a thread of its own,
// with posted closures run from idle sources in order. Initialise first, run later, so that
// whatever must be set up before the default GLib context turns can be.

#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/runtime/main_loop.hpp"

namespace zarn::testing {

class GtkThread final : public runtime::MainLoop {
 public:
  GtkThread() {
    thread_ = std::thread([this] {
      bool ok = gtk_init_check(nullptr, nullptr);
      {
        std::unique_lock lock(mu_);
        initialised_ = true;
        ok_ = ok;
        cv_.notify_all();
        cv_.wait(lock, [&] { return go_; });
      }
      if (ok) gtk_main();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return initialised_; });
    id_ = thread_.get_id();
  }
  ~GtkThread() override {
    run();
    if (ok_) post([] { gtk_main_quit(); });
    thread_.join();
  }
  GtkThread(const GtkThread&) = delete;
  GtkThread& operator=(const GtkThread&) = delete;

  bool ok() const { return ok_; }
  // Lets the thread enter its loop.
  void run() {
    std::lock_guard lock(mu_);
    go_ = true;
    cv_.notify_all();
  }

  void post(std::function<void()> fn) override {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == id_; }

  // Runs `fn` there and waits.
  void run_and_wait(const std::function<void()>& fn) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    post([&] {
      fn();
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool initialised_ = false, ok_ = false, go_ = false;
  std::thread::id id_;
  std::thread thread_;
};

}  // namespace zarn::testing
