#pragma once

// The call application found running, as "detect_active_call_app" answers it.

#include <string>

#include "base/json/record.hpp"

namespace zarn::meeting_detector {

struct CallAppInfo {
  std::string app_name;   // the display name
  std::string bundle_id;  // the canonical identifier
  friend bool operator==(const CallAppInfo&, const CallAppInfo&) = default;
};

constexpr auto describe(json::Tag<CallAppInfo>) {
  return json::record<CallAppInfo>("CallAppInfo", json::field("appName", &CallAppInfo::app_name),
                                   json::field("bundleId", &CallAppInfo::bundle_id))
      .doc("Info about a detected call app");
}

}  // namespace zarn::meeting_detector
