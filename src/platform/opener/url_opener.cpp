#include "platform/opener/url_opener.hpp"

#include <string.h>

#include "base/process/process.hpp"
#include "base/result/result.hpp"

namespace zarn::opener {

Result<void> XdgUrlOpener::open_url(const std::string& url) {
  process::Command command;
  // The URL is the only argument: xdg-open takes no "--", and an https URL never reads as an
  // option.
  command.argv = {program_, url};
  command.out = process::Stream::Null;
  command.err = process::Stream::Null;
  auto child = TRY(process::Child::spawn(command));
  auto exit = TRY(child.wait(patience_));
  if (!exit) {
    child.detach();
    return {};
  }
  if (exit->success()) return {};
  if (exit->how == process::Exit::How::Signalled) {
    return std::unexpected(program_ + " was ended by signal " + std::to_string(exit->code) + " (" +
                           ::strsignal(exit->code) + ")");
  }
  return std::unexpected(program_ + " exited with status " + std::to_string(exit->code));
}

}  // namespace zarn::opener
