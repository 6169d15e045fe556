#pragma once

// The frontmost application and, in a browser, the page: read from the accessibility tree, with
// the workspace (the window manager's view) where the tree cannot say. Also wakes an
// application's tree once per process.

#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accessibility/ax_element.hpp"
#include "base/json/record.hpp"
#include "base/result/result.hpp"
#include "base/runtime/main_loop.hpp"
#include "platform/workspace/workspace.hpp"

namespace zarn::accessibility {

inline constexpr std::string_view kLogTarget = "zarn_lib::accessibility";

// "App information".
struct AppInfo {
  std::string name;       // the title the tree reports, else the workspace's name; empty when unreadable
  std::string bundle_id;  // empty when the system reports none
  std::int32_t pid = 0;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

// "Browser/web context".
struct BrowserContext {
  std::string url;                     // empty when none was found
  std::string title;                   // the focused window's title, empty when unreadable
  std::vector<std::string> page_text;  // at most kMaxPageTexts, empty unless asked for
  friend bool operator==(const BrowserContext&, const BrowserContext&) = default;
};

constexpr auto describe(json::Tag<AppInfo>) {
  return json::record<AppInfo>("AppInfo", json::field("name", &AppInfo::name),
                               json::field("bundleId", &AppInfo::bundle_id),
                               json::field("pid", &AppInfo::pid));
}

constexpr auto describe(json::Tag<BrowserContext>) {
  return json::record<BrowserContext>("BrowserContext", json::field("url", &BrowserContext::url),
                                      json::field("title", &BrowserContext::title),
                                      json::field("pageText", &BrowserContext::page_text));
}

enum class PageText { Without, With };

inline constexpr std::size_t kMaxPageTexts = 200;
inline constexpr std::size_t kMaxBundleIds = 100;
inline constexpr std::size_t kMaxWokenApps = 128;

// The element identities a tree search has entered.
using VisitedSet = std::unordered_set<std::string>;

// Bundle identifiers of the Chromium family, as prefixes.
bool is_chromium_family(std::string_view bundle_id);

class AppContextReader {
 public:
  AppContextReader(ax::AccessibilityApi& api, platform::workspace::Workspace& workspace);

  ax::AccessibilityApi& api() const { return api_; }
  // The accessibility thread.
  runtime::MainLoop& main_loop() const { return api_.main_loop(); }

  // On the accessibility thread.
  AxResult<AppInfo> get_frontmost_app_impl();
  // NoValue when no application is frontmost; the bundle-id cache is not used.
  AxResult<AppInfo> get_frontmost_app_via_workspace();
  AxResult<BrowserContext> get_browser_context_impl_with_page_text(PageText page_text);
  // True when this call woke the tree.
  bool wake_ax_tree_for_app(std::int32_t pid, const std::string& bundle_id);

  std::optional<AXElement> find_web_area_impl(const AXElement& element, int depth, int max_depth,
                                              VisitedSet& visited);
  std::optional<std::string> find_address_bar_url_impl(const AXElement& element, int depth,
                                                       VisitedSet& visited);
  std::optional<std::string> find_web_area_url_impl(const AXElement& element, int depth, VisitedSet& visited);
  void collect_text_recursive(const AXElement& element, std::vector<std::string>& out, VisitedSet& visited,
                              int depth);

  // Any thread.
  Result<AppInfo> get_frontmost_app();
  Result<BrowserContext> get_browser_context();

 private:
  std::string bundle_id_of(std::int32_t pid);

  ax::AccessibilityApi& api_;
  platform::workspace::Workspace& workspace_;
  std::shared_mutex bundle_ids_mu_;
  std::unordered_map<std::int32_t, std::string> bundle_ids_;
  std::shared_mutex woken_mu_;
  std::unordered_set<std::int32_t> woken_;
};

}  // namespace zarn::accessibility
