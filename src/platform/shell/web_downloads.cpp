// A page's download through WebKit: the shell picks the file (downloads::reserve), WebKit writes
// it, and the page that started it hears how it ended.

#include <unistd.h>

#include <string>

#include "base/json/write.hpp"
#include "base/paths/paths.hpp"
#include "platform/shell/downloads.hpp"
#include "platform/shell/shell_internal.hpp"

namespace zarn::shell::detail {

namespace {

// One download in flight, owned by its WebKitDownload.
struct DownloadJob {
  AppImpl* app = nullptr;
  std::string label;           // the window whose page started it
  std::uint64_t document = 0;  // and its document then: a later one is not told
  std::string path;            // the reserved file, once chosen
  std::string error;           // set once it failed
  bool failed = false;
};

bool page_made(std::string_view uri) { return uri.starts_with("blob:") || uri.starts_with("data:"); }

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  auto folder = paths::downloads_dir();
  auto reserved = folder ? downloads::reserve(*folder, suggested ? suggested : "")
                         : Result<std::filesystem::path>(std::unexpected(folder.error()));
  if (!reserved) {
    job->error = reserved.error();
    webkit_download_cancel(download);
    return TRUE;
  }
  job->path = reserved->string();
  gchar* uri = g_filename_to_uri(job->path.c_str(), nullptr, nullptr);
  // The empty file is ours, just made: WebKit writes over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  job->failed = true;
  if (job->error.empty()) job->error = error && error->message ? error->message : "the download failed";
  // No half-written file stays under the page's name.
  if (!job->path.empty()) ::unlink(job->path.c_str());
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  auto window = job->app->window_impl(job->label);
  if (!window || window->document() != job->document) return;
  json::Value detail = json::Value::object();
  detail.push("ok", !job->failed);
  if (!job->path.empty()) detail.push("name", std::filesystem::path(job->path).filename().string());
  if (job->failed) detail.push("error", job->error);
  window->notify_page(kDownloadEvent, detail);
}

}  // namespace

void AppImpl::download_started(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::shared_ptr<WindowImpl> window;
  for (const auto& [label, w] : windows_)
    if (view && w->view() == view) window = w;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Only what our own pages make themselves is saved; nothing is fetched to disk for them.
  if (!window || !context_.capability.origin_granted(window->current_origin()) || !uri || !page_made(uri)) {
    webkit_download_cancel(download);
    return;
  }
  auto* job = new DownloadJob{this, window->label(), window->document(), {}, {}, false};
  g_object_set_data_full(G_OBJECT(download), "zarn-download", job,
                         [](gpointer p) { delete static_cast<DownloadJob*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

}  // namespace zarn::shell::detail
