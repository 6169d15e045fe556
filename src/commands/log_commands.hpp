#pragma once

// The bodies of the front end's log and debug-mode commands. The dispatcher decodes the
// arguments and turns the results into replies.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result/result.hpp"

namespace zarn::commands {

// The module name the front end gives to errors caught by its renderer; only those lines, at
// level "error", also go to the error-report client.
inline constexpr std::string_view kRendererErrorModule = "react-renderer";

// Where renderer errors go besides the log: the error-report client while it runs.
using FrontendErrorReporter = std::function<void(const std::string& line)>;

// `report` may be empty (no error reporting).
void log_from_frontend(const std::string& level, const std::string& module, const std::string& message,
                       const FrontendErrorReporter& report);
Result<std::string> get_log_file_path();
Result<std::string> read_log_file(std::optional<std::uint64_t> tail_lines);
Result<void> open_log_folder();
void set_debug_mode(bool enabled);
bool get_debug_mode();
bool toggle_debug_mode();
// The log self-test: one line at each level, and the debug-only line in debug mode.
void test_log_levels();

}  // namespace zarn::commands
