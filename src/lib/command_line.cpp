/*
 * Reduces the argument vector to one action and a debug flag, and supplies the help and version
 * texts. It prints nothing and ends nothing itself; the caller acts on the result.
 */
#include "lib/command_line.hpp"

#include "base/version/version.hpp"

namespace zarn {

// The whole line is read even after an action is found, so an unknown option further on still
// turns it into Refuse. "--hidden" is accepted but leaves no trace in the result.
CommandLine parse_command_line(std::span<char* const> args) {
  CommandLine out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg(args[i]);
    // Skips links, empty arguments and a lone "-". A bare "--" has two characters, so it goes on
    // and is refused as unknown.
    if (arg.size() < 2 || arg.front() != '-') continue;
    if (arg == "--help" || arg == "-h") {
      // The first action given stands: "--help --uninstall" yields Help, "--uninstall --help"
      // yields Uninstall.
      if (out.action == CommandLine::Action::Run) out.action = CommandLine::Action::Help;
    } else if (arg == "--version") {
      if (out.action == CommandLine::Action::Run) out.action = CommandLine::Action::Version;
    } else if (arg == "--uninstall") {
      if (out.action == CommandLine::Action::Run) out.action = CommandLine::Action::Uninstall;
    } else if (arg == "--debug") {
      out.debug = true;
    } else if (arg != "--hidden") {
      // The first unknown option wins over help and version: the line as a whole is wrong.
      if (out.action != CommandLine::Action::Refuse) out.unknown = std::string(arg);
      out.action = CommandLine::Action::Refuse;
    }
  }
  return out;
}

std::string usage_text() {
  return "Usage: zarn [--hidden] [--debug] [LINK...]\n"
         "       zarn --uninstall\n"
         "Dictation and meeting notes.\n"
         "\n"
         "  --hidden     start in the background, without opening the main window\n"
         "  --debug      write debug lines to the log\n"
         "  --help       show this text and exit\n"
         "  --version    show the version and exit\n"
         "  --uninstall  remove Zarn's menu entry, icons, login item and link handler, keeping\n"
         "               your data and settings, and exit\n"
         "\n"
         "A LINK (zarn:...) is handed to the running application.\n";
}

std::string version_text() { return std::string("Zarn ") + std::string(app_version()) + "\n"; }

}  // namespace zarn
