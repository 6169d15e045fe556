#include "setup/run_events.hpp"

namespace zarn::setup {

void handle_run_event(shell::AppHandle& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::WindowCloseRequested:
      // Closing the application window or the floating bar only hides it.
      if (event.label == "app" || event.label == "main") {
        event.prevent_close();
        if (auto window = app.get_window(event.label)) (void)window->hide();
      }
      break;
    default:
      break;
  }
}

}  // namespace zarn::setup
