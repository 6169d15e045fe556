/*
 * Carries the result of a check and ties its fields to JSON names, which are the strings in
 * describe: renaming a member leaves the JSON as it is, while changing a string changes what the
 * front end exchanges.
 */
#pragma once

#include <optional>
#include <string>

#include "base/json/record.hpp"

namespace zarn::update_channel {

// What a check that found an update tells the front end.
struct UpdateInfo {
  bool available = true;
  std::string current_version;
  std::string latest_version;
  // Empty when the feed gives no date.
  std::optional<std::string> date;
  std::optional<std::string> body;
  bool required = false;
};

constexpr auto describe(json::Tag<UpdateInfo>) {
  using U = UpdateInfo;
  return json::record<U>("UpdateInfo", json::field("available", &U::available),
                         json::field("currentVersion", &U::current_version),
                         json::field("latestVersion", &U::latest_version), json::field("date", &U::date),
                         json::field("body", &U::body), json::field("required", &U::required));
}

}  // namespace zarn::update_channel
