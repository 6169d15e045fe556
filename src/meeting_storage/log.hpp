/*
 * Passes a message with its level and target straight to the shared logger, and holds three target
 * names for the meeting storage code to log under.
 */
#pragma once

#include <string_view>

#include "base/logging/log.hpp"

namespace zarn::meeting_storage::detail {

inline constexpr std::string_view kRecoveryTarget = "zarn_lib::meeting_storage::recovery";
inline constexpr std::string_view kFinalizationTarget = "zarn_lib::meeting_storage::finalization";
inline constexpr std::string_view kStorageTarget = "zarn_lib::meeting_storage";

inline void log(logging::Level level, std::string_view target, std::string_view message) {
  logging::log_message(level, target, message);
}

}  // namespace zarn::meeting_storage::detail
