#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zarn::shell {

// Answers one call from a page exactly once: with a JSON value or with an error text.
class InvokeResponder {
 public:
  virtual ~InvokeResponder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
};

struct InvokePayload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  // Kind::Json: the JSON text of the payload as the page sent it. Kind::Bytes: the raw bytes.
  std::string data;
};

// One named command call from a page, as the shell delivers it on the main thread.
struct Invoke {
  std::string command;
  InvokePayload payload;
  std::string window_label;
  // The document that called: unique in the process, new on every load of the window.
  std::uint64_t document = 0;
  std::string origin;
  std::shared_ptr<InvokeResponder> responder;
};

// Returns true when it took the call (and answers it itself, now or later); false lets the
// shell answer "Command {} not found".
using CommandHandler = std::function<bool(Invoke&)>;

}  // namespace zarn::shell
