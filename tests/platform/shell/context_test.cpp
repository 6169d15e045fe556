/*
 * Builds the application context and compares it with literal values: package identity, window
 * settings, content policy, link scheme, updater and icon. The tests call generate_context with
 * its defaults, on the large-stack thread, and with an empty asset table that drives it into its
 * error. The result is either a context or an error text, so it is asserted or unwrapped with
 * value() before its fields are read.
 */
#include "platform/shell/context.hpp"

#include <gtest/gtest.h>

#include "platform/shell/window_labels.hpp"

namespace zarn::shell {
namespace {

TEST(Context, carries_the_package_identity_and_the_four_windows_in_order_each_with_its_own_document) {
  auto ctx = generate_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->package.product_name, "Zarn");
  EXPECT_EQ(ctx->package.version, "1.1.195");
  EXPECT_EQ(ctx->package.semver.patch, 195u);
  // Must be an ASSERT: the loop below indexes four entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(ctx->windows.size(), 4u);
  const std::pair<std::string_view, std::string_view> windows[] = {
      {"main", "main.html"}, {"app", "app.html"}, {"overlay", "overlay.html"}, {"caret", "caret.html"}};
  // One index ties three lists together, so order counts as well as content. At i = 1 the context,
  // the table above and kShellWindows must agree on "app".
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ctx->windows[i].label, windows[i].first);
    EXPECT_EQ(ctx->windows[i].url, windows[i].second);
    EXPECT_EQ(ctx->windows[i].label, kShellWindows[i].label)
        << "the labels the front end's bindings are made from";
  }

  const WindowConfig& app = *ctx->window("app");
  EXPECT_EQ(app.size.width, 1120);
  EXPECT_EQ(app.size.height, 760);
  ASSERT_TRUE(app.min_size);
  EXPECT_EQ(app.min_size->width, 960);
  EXPECT_TRUE(app.center && app.resizable && app.decorations && !app.transparent && !app.always_on_top);
  EXPECT_EQ(app.background_rgba, 0x181b18ffu);

  for (std::string_view label : {"main", "overlay", "caret"}) {
    const WindowConfig& w = *ctx->window(label);
    EXPECT_TRUE(w.transparent && w.always_on_top && w.visible_on_all_workspaces && w.skip_taskbar) << label;
    EXPECT_FALSE(w.decorations || w.shadow || w.resizable || w.center || w.min_size) << label;
    // The right side is true for "main" and false for the other two, so one line covers both
    // cases.
    EXPECT_EQ(w.accept_first_mouse, label == "main") << label;
  }
  for (const auto& w : ctx->windows) EXPECT_FALSE(w.visible || w.focus) << w.label;
  EXPECT_EQ(ctx->window("caret")->title, "Zarn Caret");
  EXPECT_EQ(ctx->window("overlay")->size.width, 480);
}

TEST(Context, carries_the_policy_plugins_configuration_and_icon) {
  auto ctx = generate_context().value();
  std::string csp = ctx.csp.to_string();
  // The policy is pinned at its start and its end. The connect-src entries in between are left
  // open, so adding one there does not fail this test, while reordering the directives does.
  EXPECT_TRUE(
      csp.starts_with("default-src 'self' asset: zarn-app: blob: data:; script-src 'self' 'unsafe-eval'; "
                      "style-src 'self' 'unsafe-inline'; img-src 'self' asset: zarn-app: blob: data: https:; "
                      "connect-src 'self' http://localhost:* http://127.0.0.1:* https://*.localhost "
                      "https://*.local.test "));
  EXPECT_TRUE(
      csp.ends_with(" https://*.r2.cloudflarestorage.com asset:; media-src 'self' asset: zarn-app: blob: "
                    "data: https:; frame-src 'self' https:;"))
      << csp;
  // Browsers ignore 'unsafe-inline' in a directive that also carries a nonce, so a nonce in
  // style-src would switch off the inline styles allowed above.
  EXPECT_EQ(csp.find("nonce"), std::string::npos);
  EXPECT_EQ(ctx.deep_link.schemes, std::vector<std::string>{"zarn"});
  EXPECT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/downloads/latest.json"));
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
  EXPECT_EQ(ctx.asset_protocol.scope, std::vector<std::string>{"$TEMP/zarn/**"});
  // 32 × 32 pixels at four bytes each make 4096 bytes.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.bundle_icons.front(), "icons/32x32.png");
  EXPECT_NE(kAppScheme, "zarn");
}

TEST(Context, builds_the_same_on_its_large_stack_thread) {
  auto ctx = generate_context_on_large_stack();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->windows.size(), 4u);
  // Compares with a context built on this thread: the larger stack may change where the work runs,
  // not its result.
  EXPECT_EQ(ctx->csp.to_string(), generate_context()->csp.to_string());
}

TEST(Context, fails_when_the_front_end_lacks_a_window_document) {
  // A value-initialised table holds no documents. "main" comes first in the window order, so it is
  // the window the error names.
  AssetTable empty{};
  auto ctx = generate_context(empty);
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error(), "the embedded front end has no main.html for window main");
}

TEST(SemVer, parses_only_three_plain_numbers) {
  EXPECT_TRUE(SemVer::parse("1.1.195"));
  EXPECT_TRUE(SemVer::parse("0.0.0"));
  // "1.01.2" fails for its leading zero, although the lone zeros of "0.0.0" above are accepted.
  for (std::string_view bad : {"1.1", "1.1.195.1", "1.01.2", "v1.1.1", "1.1.x", "", "1..1"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

}  // namespace
}  // namespace zarn::shell
