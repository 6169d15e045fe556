/*
 * Makes the running program the handler of zarn links and passes arriving links on. Registration
 * writes a desktop entry and then runs xdg-mime to make it the default; it goes to the blocking
 * pool, and its failure is logged without stopping the listener. A received link is sent to the
 * app as an event before the window is asked for.
 */
#include "setup/deep_links.hpp"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <chrono>

#include "base/fs/fs.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/process/process.hpp"
#include "base/runtime/runtime.hpp"
#include "platform/desktop_entry/desktop_entry.hpp"
#include "setup/events.hpp"
#include "setup/launcher.hpp"
#include "setup/startup.hpp"

namespace zarn::setup {
namespace {

namespace fs = std::filesystem;
namespace log = logging;
constexpr auto kXdgMimeTimeout = std::chrono::seconds(10);

}  // namespace

void on_deep_link(shell::AppHandle& app, const std::string& payload, const ShowAppWindow& show) {
  // Logs the length alone, so the link's text stays out of this log line.
  log::info(log::targets::kApp, "{} Deep link received (payload_len={})", log::kShellPrefix, payload.size());
  app.send(json::EventMessage::of(DeepLinkEvent{payload}));
  spawn_show_app_window(app, show);
}

void setup_listener(shell::AppHandle& app, shell::deep_link::DeepLinks& links, ShowAppWindow show) {
  // Off the main thread: writing the handler file and running xdg-mime may take a moment.
  boost::asio::post(runtime::blocking_executor(), [] { register_scheme_handler(); });
  // The links this process was started with arrive here too, from the loop, once registered.
  links.listen(app, [show = std::move(show)](shell::AppHandle& handle, const std::string& payload) {
    on_deep_link(handle, payload, show);
  });
}

Result<void> register_scheme_handler(const fs::path& applications_dir, const fs::path& exe) {
  std::error_code ec;
  fs::create_directories(applications_dir, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", applications_dir.native(), ec.message()));
  const fs::path target = applications_dir / kSchemeHandlerEntry;
  // "%u" is where the opener puts the one link, and "NoDisplay" keeps the entry out of menus.
  const std::string entry = TRY(desktop_entry::render(
      {.name = "Zarn",
       .exec = {exe.native()},
       .field_code = "%u",
       .extra = {{"Terminal", "false"}, {"NoDisplay", "true"}, {"MimeType", "x-scheme-handler/zarn;"}}}));
  // The file has to be in place before xdg-mime names it as the default. The namespace is spelled
  // out because fs here is std::filesystem.
  if (auto written = zarn::fs::replace_file(target, entry, 0644); !written)
    return std::unexpected(fmt::format("write {}: {}", target.native(), written.error()));
  // xdg-mime takes the entry's file name, not its path. An error from here on leaves the handler
  // file written.
  auto ran = process::run(
      {.argv = {"xdg-mime", "default", std::string(kSchemeHandlerEntry), "x-scheme-handler/zarn"},
       .out = process::Stream::Null,
       .err = process::Stream::Null},
      kXdgMimeTimeout);
  if (!ran) return std::unexpected(fmt::format("xdg-mime: {}; handler file written only", ran.error()));
  if (!ran->exit.success()) return std::unexpected(std::string("xdg-mime default failed"));
  return {};
}

// Runs as a posted task with no caller to take an error, so each failure ends in a warning and the
// program goes on without the registration.
void register_scheme_handler() {
  auto places = desktop_places();
  if (!places) {
    log::warn(log::targets::kApp, "{} Deep-link handler not registered: {}", log::kShellPrefix,
              places.error());
    return;
  }
  std::error_code ec;
  // The entry has to name the running program's real path, so without it nothing is written.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log::warn(log::targets::kApp, "{} Deep-link handler not registered: {}", log::kShellPrefix, ec.message());
    return;
  }
  if (auto r = register_scheme_handler(places->applications(), exe); !r) {
    log::warn(log::targets::kApp, "{} Deep-link handler registration: {}", log::kShellPrefix, r.error());
  }
}

}  // namespace zarn::setup
