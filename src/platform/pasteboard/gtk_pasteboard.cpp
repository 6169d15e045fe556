/*
 * Reads and writes the GTK clipboard from any thread by posting the work to the main loop. A read
 * creates a shared Request, arms its timer and asks GTK; whichever of the two answers first calls
 * the callback, and the other then finds nothing to do. Writes go through on_main, which runs them
 * in place or blocks the caller until the loop has run or dropped them. For file lists GTK keeps a
 * heap copy and calls back for the bytes when another application pastes.
 */
#include "platform/pasteboard/gtk_pasteboard.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace zarn::platform::pasteboard {

namespace {

// One read in flight: answered once, by the owner or by the time-out, on the main thread.
template <class T>
class Request {
 public:
  explicit Request(std::function<void(ReadResult<T>)> done) : done_(std::move(done)) {}

  // `self` is copied to the heap because GLib carries only a raw pointer. The destroy notify frees
  // it when the source goes, whether the timer fired or was removed, so the request lives as long
  // as its timer.
  void arm(std::chrono::milliseconds timeout, std::shared_ptr<Request> self) {
    auto* holder = new std::shared_ptr<Request>(std::move(self));
    timer_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(timeout.count()),
        [](gpointer data) -> gboolean {
          auto& r = *static_cast<std::shared_ptr<Request>*>(data);
          // Zeroed first so that finish() does not remove the source now being dispatched;
          // returning G_SOURCE_REMOVE ends it.
          r->timer_ = 0;
          r->finish(std::unexpected(ReadError{ReadFailure::TimedOut}));
          return G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<std::shared_ptr<Request>*>(data); });
  }

  void finish(ReadResult<T> result) {
    // An empty done_ marks an answered request: a clipboard reply that arrives after the time-out
    // stops here.
    if (!done_) return;
    if (timer_) {
      g_source_remove(timer_);
      timer_ = 0;
    }
    // Moved out and cleared before the call, so the callback cannot be run a second time even if
    // it leads back into finish().
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(result));
  }

 private:
  std::function<void(ReadResult<T>)> done_;
  guint timer_ = 0;
};

template <class T>
using Holder = std::shared_ptr<Request<T>>;

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Every target of what was just written may be kept by a clipboard manager when we quit.
void allow_store() { gtk_clipboard_set_can_store(clipboard(), nullptr, 0); }

// Copies into tightly packed RGBA, whatever the pixbuf's row padding and channel count.
Image to_image(GdkPixbuf* pixbuf) {
  Image out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Source rows are stepped by stride, which may exceed width * channels; a 3-pixel RGB row
      // uses 9 bytes but may occupy 12. The output has no padding: at width 3, pixel (1, 2) starts
      // at (2 * 3 + 1) * 4 = 28.
      const guchar* p = pixels + std::size_t(y) * stride + std::size_t(x) * channels;
      std::uint8_t* q = &out.rgba[(std::size_t(y) * out.width + x) * 4];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      // Without an alpha channel p[3] would belong to the next pixel or lie past the row, so the
      // pixel is made opaque instead.
      q[3] = alpha ? p[3] : 255;
    }
  }
  return out;
}

// g_filename_to_uri refuses a relative path, so "notes.txt" gives an empty string, which
// write_files reports as an error.
std::string uri_of(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The info numbers registered in write_files' target table; GTK hands the matching one back to
// provide_files.
enum Target : guint { UriList, GnomeCopiedFiles, Text };

// The owner's side of a file list: answers each target the clipboard asks for.
struct FileList {
  std::vector<std::string> uris;
  std::vector<std::string> paths;
};

void provide_files(GtkClipboard*, GtkSelectionData* data, guint target, gpointer owner) {
  const auto* files = static_cast<const FileList*>(owner);
  std::string payload;
  switch (target) {
    case UriList:
      for (const auto& u : files->uris) payload += u + "\r\n";
      break;
    case GnomeCopiedFiles:
      payload = "copy";
      for (const auto& u : files->uris) payload += "\n" + u;
      break;
    default: {
      for (std::size_t i = 0; i < files->paths.size(); ++i) payload += (i ? "\n" : "") + files->paths[i];
      // GTK's text setter encodes for whichever text target was asked for, so this case returns
      // before the raw byte setter below.
      gtk_selection_data_set_text(data, payload.c_str(), static_cast<gint>(payload.size()));
      return;
    }
  }
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(payload.data()), static_cast<gint>(payload.size()));
}

}  // namespace

GtkPasteboard::GtkPasteboard(runtime::MainLoop& main_loop, std::chrono::milliseconds read_timeout)
    : loop_(main_loop), timeout_(read_timeout) {}

void GtkPasteboard::read_text_async(std::function<void(ReadResult<std::string>)> done) {
  auto request = std::make_shared<Request<std::string>>(std::move(done));
  loop_.post([request, timeout = timeout_] {
    // Armed before the request is made, so an answer already finds the timer it has to cancel.
    request->arm(timeout, request);
    gtk_clipboard_request_text(
        clipboard(),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // Takes back the heap-held reference passed as user data, freeing it on both paths. It
          // also keeps the request alive while finish() removes the timer and with it the timer's
          // reference.
          std::unique_ptr<Holder<std::string>> r(static_cast<Holder<std::string>*>(data));
          if (text) {
            (*r)->finish(std::string(text));
          } else {
            (*r)->finish(std::unexpected(ReadError{ReadFailure::NoContent}));
          }
        },
        new Holder<std::string>(request));
  });
}

void GtkPasteboard::read_image_async(std::function<void(ReadResult<Image>)> done) {
  auto request = std::make_shared<Request<Image>>(std::move(done));
  loop_.post([request, timeout = timeout_] {
    request->arm(timeout, request);
    gtk_clipboard_request_image(
        clipboard(),
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          // The pixbuf is only borrowed for this call, so to_image copies its pixels out before
          // finish() runs the callback.
          std::unique_ptr<Holder<Image>> r(static_cast<Holder<Image>*>(data));
          if (pixbuf) {
            (*r)->finish(to_image(pixbuf));
          } else {
            (*r)->finish(std::unexpected(ReadError{ReadFailure::NoContent}));
          }
        },
        new Holder<Image>(request));
  });
}

void GtkPasteboard::read_files_async(std::function<void(ReadResult<std::vector<std::string>>)> done) {
  using Paths = std::vector<std::string>;
  auto request = std::make_shared<Request<Paths>>(std::move(done));
  loop_.post([request, timeout = timeout_] {
    request->arm(timeout, request);
    gtk_clipboard_request_uris(
        clipboard(),
        [](GtkClipboard*, gchar** uris, gpointer data) {
          std::unique_ptr<Holder<Paths>> r(static_cast<Holder<Paths>*>(data));
          Paths paths;
          // A null list skips the loop and ends as NoContent, as does a list with no local file in
          // it.
          for (gchar** u = uris; u && *u; ++u) {
            // Only local files are files; other addresses in the list are left out.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
              paths.emplace_back(path);
              g_free(path);
            }
          }
          if (paths.empty()) {
            (*r)->finish(std::unexpected(ReadError{ReadFailure::NoContent}));
          } else {
            (*r)->finish(std::move(paths));
          }
        },
        new Holder<Paths>(request));
  });
}

Result<void> GtkPasteboard::on_main(std::function<Result<void>()> write) {
  // Waiting here on the main thread would block the very loop that has to run the write.
  if (loop_.is_main_thread()) return write();
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<void>> answer;
  };
  // Shared with the posted work, so an answer that comes after the caller gave up still has a
  // valid place to go.
  auto state = std::make_shared<State>();
  struct Answer {
    std::shared_ptr<State> state;
    std::function<Result<void>()> write;
    bool ran = false;
    // Dropped unrun, the writer is told instead of being left waiting.
    ~Answer() {
      if (ran) return;
      std::lock_guard lock(state->mu);
      state->answer.emplace(std::unexpected(std::string("The clipboard could not be written")));
      state->cv.notify_all();
    }
  };
  auto answer = std::shared_ptr<Answer>(new Answer{state, std::move(write)});
  loop_.post([answer] {
    auto r = answer->write();
    // Set once the write has returned, so the destructor does not replace the real answer with the
    // failure text.
    answer->ran = true;
    std::lock_guard lock(answer->state->mu);
    answer->state->answer.emplace(std::move(r));
    answer->state->cv.notify_all();
  });
  // Leaves the posted closure as the only holder, so a loop that discards it triggers the
  // destructor and its failure answer. This must come before the lock below, because that
  // destructor takes the same mutex.
  answer.reset();
  std::unique_lock lock(state->mu);
  if (!state->cv.wait_for(lock, kMainThreadWait, [&] { return state->answer.has_value(); }))
    return std::unexpected(std::string("The clipboard could not be written"));
  return std::move(*state->answer);
}

Result<void> GtkPasteboard::write_text(std::string_view text) {
  // The text is copied because the closure can outlive this call when the wait times out, and a
  // string_view would then dangle.
  return on_main([t = std::string(text)]() -> Result<void> {
    gtk_clipboard_set_text(clipboard(), t.data(), static_cast<gint>(t.size()));
    allow_store();
    return {};
  });
}

Result<void> GtkPasteboard::write_image(const Image& image) {
  // Widened to size_t before multiplying, so large dimensions do not wrap at 32 bits. A 2 by 3
  // image must hold exactly 24 bytes; the pixbuf below reads that many.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t(image.width) * image.height * 4)
    return std::unexpected(std::string("The image's pixels do not match its size"));
  return on_main([image]() -> Result<void> {
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width * 4));
    // The pixbuf holds its own reference to the bytes, which g_bytes_new copied from the image.
    g_bytes_unref(bytes);
    if (!pixbuf) return std::unexpected(std::string("The image could not be built"));
    gtk_clipboard_set_image(clipboard(), pixbuf);
    g_object_unref(pixbuf);
    allow_store();
    return {};
  });
}

Result<void> GtkPasteboard::write_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(std::string("No files to put on the clipboard"));
  auto files = std::make_unique<FileList>();
  // All paths are converted before the clipboard is touched, so one bad path fails the call and
  // leaves the present content in place.
  for (const auto& p : paths) {
    auto uri = uri_of(p);
    if (uri.empty()) return std::unexpected("Not a file path: " + p);
    files->uris.push_back(std::move(uri));
    files->paths.push_back(p);
  }
  // std::function needs a copyable closure, hence a shared_ptr in place of the unique_ptr.
  return on_main([files = std::shared_ptr<FileList>(std::move(files))]() -> Result<void> {
    static const GtkTargetEntry kTargets[] = {
        {const_cast<gchar*>("text/uri-list"), 0, UriList},
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, GnomeCopiedFiles},
        {const_cast<gchar*>("UTF8_STRING"), 0, Text},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, Text},
    };
    // GTK gets a copy of its own, which the clear callback deletes when the content is replaced or
    // cleared.
    auto* owned = new FileList(*files);
    if (!gtk_clipboard_set_with_data(
            clipboard(), kTargets, G_N_ELEMENTS(kTargets), provide_files,
            [](GtkClipboard*, gpointer owner) { delete static_cast<FileList*>(owner); }, owned)) {
      // When GTK refuses the content it does not call the clear callback, so the copy is freed
      // here.
      delete owned;
      return std::unexpected(std::string("The clipboard did not take the files"));
    }
    allow_store();
    return {};
  });
}

Result<void> GtkPasteboard::clear() {
  return on_main([]() -> Result<void> {
    // Taking the clipboard and then letting it go leaves it without any owner, whoever held it.
    static const GtkTargetEntry kNothing[] = {{const_cast<gchar*>("application/x-zarn-empty"), 0, 0}};
    if (!gtk_clipboard_set_with_data(
            clipboard(), kNothing, 1, [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
            [](GtkClipboard*, gpointer) {}, nullptr))
      return std::unexpected(std::string("The clipboard could not be taken"));
    gtk_clipboard_clear(clipboard());
    return {};
  });
}

// Off the main thread this does nothing.
void GtkPasteboard::store() {
  // Returns at once without a clipboard manager or when this process owns nothing storable;
  // otherwise waits, within GTK's own bound, until the manager has taken the content.
  if (loop_.is_main_thread()) gtk_clipboard_store(clipboard());
}

}  // namespace zarn::platform::pasteboard
