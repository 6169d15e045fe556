#pragma once

// The WebKit settings of the application's web views, shared by its related views, and its web
// context; also what the memory bench's baseline views are given, so that the two compare like
// with like.

#include <webkit2/webkit2.h>

namespace zarn::shell {

// A new reference.
inline WebKitSettings* new_view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Composited rendering costs the shared web process about 85 MB for four small windows.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  return settings;
}

// Past this footprint the network process releases what it holds for nothing: the heap the pages'
// requests freed and its caches, which it otherwise keeps (about 15 MB once every page was used).
// Never a kill: a network process that stays above only keeps releasing at its poll.
inline constexpr guint kNetworkMemoryLimitMb = 40;

// A new reference: the application's web context over `data`.
inline WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* network = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(network, kNetworkMemoryLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(network);
  webkit_memory_pressure_settings_free(network);
  return webkit_web_context_new_with_website_data_manager(data);
}

}  // namespace zarn::shell
