/*
 * Binds the logging and debug-mode command names to functions that need neither a context nor an
 * assembly.
 */
#include "lib/log_command_wiring.hpp"

#include <utility>

namespace zarn {

void register_log_commands(CommandRegistry& registry, commands::FrontendErrorReporter report) {
  registry
      .add("log_from_frontend",
           [report = std::move(report)](std::string level, std::string module, std::string message) {
             // The reporter was moved into this handler, so it lives as long as the registration
             // and is passed along on every call, empty or not.
             commands::log_from_frontend(level, module, message, report);
           })
      .add("get_log_file_path", &commands::get_log_file_path, Blocking::Yes)
      .add("read_log_file", &commands::read_log_file, Blocking::Yes)
      .add("open_log_folder", &commands::open_log_folder, Blocking::Yes)
      .add("set_debug_mode", &commands::set_debug_mode)
      .add("get_debug_mode", &commands::get_debug_mode)
      .add("toggle_debug_mode", &commands::toggle_debug_mode)
      .add(kTestLogCommand, &commands::test_log_levels);
}

}  // namespace zarn
