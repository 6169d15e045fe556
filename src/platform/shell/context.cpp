/*
 * Assembles the application's `AppContext`: version, window configurations, content policy,
 * capability, update settings and icon. `generate_context_on_large_stack` runs the plain
 * `generate_context` on its own thread, and that one passes the embedded assets to the overload
 * that does the building. The overload parses the version first, fills the context from the
 * helpers, then checks that the asset table holds a page for each window. Failures come back as
 * error text in the `Result`. The context keeps only a pointer to the asset table, so the table
 * must outlive it.
 */
#include "platform/shell/context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdlib>
#include <exception>

#include "base/result/result.hpp"
#include "base/version/version.hpp"
#include "platform/shell/window_labels.hpp"

namespace zarn::shell {

namespace {

#ifndef ZARN_UPDATER_PUBKEY
// Base64 of the minisign public key file of the release signing key; a build setting.
#define ZARN_UPDATER_PUBKEY                                                      \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUFDQjM5MDdBMDY0NTAwOQpS" \
  "V1FKVUdTZ0J6bkxHcFZxL1A4aHN1V0xRZXN6YW5HQzdrYS94ZGJZTnpxc0hCeEZDVUdFaFBWUwo="
#endif

#if defined(ZARN_TEST_SEAMS) || defined(ZARN_DEV_BUILD)
constexpr DevOrigins kDevOrigins = DevOrigins::Allowed;
#else
constexpr DevOrigins kDevOrigins = DevOrigins::Refused;
#endif

// Sets only what differs from the `WindowConfig` defaults. None of the four sets `visible`, so it
// stays false for each.
std::vector<WindowConfig> standard_windows() {
  WindowConfig main{
      .label = std::string(kBarWindow), .url = document_of(kBarWindow), .title = "Zarn", .size = {380, 34}};
  main.kind = WindowKind::Notification;
  main.transparent = true;
  main.always_on_top = true;
  main.visible_on_all_workspaces = true;
  main.skip_taskbar = true;
  main.accept_first_mouse = true;

  // `kind` stays `Managed` here, unlike the other three, so this is the window left to the window
  // manager.
  WindowConfig app{
      .label = std::string(kAppWindow), .url = document_of(kAppWindow), .title = "Zarn", .size = {1120, 760}};
  app.min_size = Size{960, 640};
  app.center = true;
  app.resizable = true;
  app.decorations = true;
  app.shadow = true;
  app.title_bar_style = TitleBarStyle::Overlay;
  app.theme = "dark";
  app.background_rgba = 0x181b18ffu;

  WindowConfig overlay{.label = std::string(kOverlayWindow),
                       .url = document_of(kOverlayWindow),
                       .title = "Zarn Overlay",
                       .size = {480, 280}};
  overlay.kind = WindowKind::Notification;
  overlay.transparent = true;
  overlay.always_on_top = true;
  overlay.visible_on_all_workspaces = true;
  overlay.skip_taskbar = true;

  // Copied after the overlay's flags are set, so the caret window inherits its transparency,
  // stacking, workspace and taskbar settings. A change to those overlay flags changes this window
  // too; whatever must differ is overwritten below.
  WindowConfig caret = overlay;
  caret.label = std::string(kCaretWindow);
  caret.url = document_of(kCaretWindow);
  caret.title = "Zarn Caret";
  caret.size = {56, 56};
  caret.kind = WindowKind::Tooltip;

  return {main, app, overlay, caret};
}

// A directive listed here replaces `default-src` for its kind of load instead of adding to it,
// which is why `img-src` and `media-src` repeat the schemes they need. Kinds with no entry, such
// as fonts, fall back to `default-src`.
ContentSecurityPolicy standard_policy() {
  const std::string scheme = std::string(kAppScheme) + ":";
  return ContentSecurityPolicy{{
      {"default-src", {"'self'", "asset:", scheme, "blob:", "data:"}},
      {"script-src", {"'self'", "'unsafe-eval'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "asset:", scheme, "blob:", "data:", "https:"}},
      {"connect-src",
       {"'self'",
        // development servers
        "http://localhost:*", "http://127.0.0.1:*", "https://*.localhost", "https://*.local.test",
        // the product's site, API and subdomains
        "https://zarn.ai", "https://api.zarn.ai", "https://*.zarn.ai", "wss://api.zarn.ai", "wss://*.zarn.ai",
        // the hosted backend's own deployment
        "https://zarn.convex.cloud", "wss://zarn.convex.cloud", "https://zarn.convex.site",
        // any deployment of the hosted backend service
        "https://*.convex.cloud", "wss://*.convex.cloud", "https://*.convex.site", "wss://*.convex.site",
        // preview deployments
        "https://*.vercel.app",
        // product analytics ingestion
        "https://us.i.posthog.com",
        // error reporting
        "https://*.sentry.io", "https://*.ingest.sentry.io", "https://*.ingest.us.sentry.io",
        // object storage
        "https://*.r2.cloudflarestorage.com",
        // the prepared recordings, which the pages read whole to play them: the web view's media
        // engine streams web and blob addresses only, never the application's own schemes
        "asset:"}},
      {"media-src", {"'self'", "asset:", scheme, "blob:", "data:", "https:"}},
      {"frame-src", {"'self'", "https:"}},
  }};
}

// The default window icon: a 32 x 32 disc in the product's green on transparent.
WindowIcon default_icon() {
  WindowIcon icon;
  icon.rgba.resize(32 * 32 * 4);
  for (unsigned y = 0; y < 32; ++y)
    for (unsigned x = 0; x < 32; ++x) {
      // The centre lies between pixels 15 and 16, which keeps the disc symmetric. In row 15, x = 1
      // gives 14.5² + 0.5² = 210.5, within 225, while x = 0 gives 240.5 and falls outside.
      double dx = x - 15.5, dy = y - 15.5;
      bool inside = dx * dx + dy * dy <= 15.0 * 15.0;
      std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
      p[0] = 0x3d;
      p[1] = 0xd6;
      p[2] = 0x8c;
      p[3] = inside ? 0xff : 0x00;
    }
  return icon;
}

}  // namespace

// Reads exactly three numbers separated by dots, with `p` as the cursor. "1.20.3" gives 1, 20 and
// 3; "1.2", "01.2.3" and "1.2.3-beta" give nullopt, the last because text remains after the patch
// number.
std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    // No leading zeros, as semantic versions require.
    if (p != end && *p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;
    // For an unsigned target `from_chars` takes no sign or leading space, and a number too large
    // for `unsigned` sets `ec`, so overflow is refused rather than wrapped.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{} || next == p) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return v;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  // The first match wins. The result points into `windows`, so it must not be kept past a change
  // to that vector.
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

Result<AppContext> generate_context(const AssetTable& assets) {
  const std::string version(app_version());
  auto semver = SemVer::parse(version);
  if (!semver) return std::unexpected("the package version " + version + " is not a semantic version");

  AppContext ctx{
      .package = {"Zarn", version, *semver, "ai.zarn.desktop"},
      .windows = standard_windows(),
      .csp = standard_policy(),
      .asset_protocol = {true, {"$TEMP/zarn/**"}},
      .capability = Capability::standard(std::string(kAppOrigin), kDevOrigins),
      .deep_link = {{"zarn"}},
      .updater = {{"https://zarn.ai/downloads/latest.json"}, ZARN_UPDATER_PUBKEY},
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"},
      .default_window_icon = default_icon(),
      .macos_private_api = true,
      .assets = &assets,
  };
#ifdef ZARN_TEST_SEAMS
  // The end-to-end update runs sign their packages with a throw-away key.
  if (const char* key = std::getenv("ZARN_TEST_UPDATER_PUBKEY"); key != nullptr && *key != '\0')
    ctx.updater.pubkey = key;
#endif
  // Window URLs carry no leading slash but are looked up with one, hence the prefix. A missing
  // page fails the whole context.
  for (const auto& w : ctx.windows)
    if (!assets.find("/" + w.url))
      return std::unexpected("the embedded front end has no " + w.url + " for window " + w.label);
  return ctx;
}

Result<AppContext> generate_context() {
#ifdef ZARN_TEST_SEAMS
  // Lets the tests watch start-up fail at this step.
  if (const char* fail = std::getenv("ZARN_TEST_FAIL_CONTEXT"); fail != nullptr && *fail != '\0') {
    return std::unexpected(std::string("context generation failed on request"));
  }
#endif
  return generate_context(embedded_assets());
}

}  // namespace zarn::shell

namespace zarn::shell {

Result<AppContext> generate_context_on_large_stack() {
  // Lives on the caller's stack while the thread writes to it through a pointer, so the join must
  // happen before this function returns.
  struct Job {
    Result<AppContext> result = std::unexpected(std::string("the context was not built"));
  } job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "zarn-context");
        auto* job = static_cast<Job*>(p);
        // An exception leaving a thread's start function would end the process, so both handlers
        // turn it into an error result.
        try {
          job->result = generate_context();
        } catch (const std::exception& e) {
          job->result = std::unexpected(std::string(e.what()));
        } catch (...) {
          job->result = std::unexpected(std::string("unknown failure"));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  // Reached only when a thread was created. The join also makes the thread's write to `job.result`
  // visible here.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace zarn::shell
