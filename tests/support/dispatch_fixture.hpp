#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "command_registry/command_registry.hpp"
#include "platform/shell/invoke.hpp"

namespace zarn::testing {

// Records the one answer of a call; tests wait for it with a short real time-out.
class RecordingResponder : public shell::InvokeResponder {
 public:
  struct Outcome {
    bool resolved = false;
    std::string text;  // the JSON text, or the rejection message
    int answers = 0;
  };

  void resolve(std::string json_text) override { answer(true, std::move(json_text)); }
  void reject(std::string message) override { answer(false, std::move(message)); }

  std::optional<Outcome> wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return outcome_.answers > 0; })) return std::nullopt;
    return outcome_;
  }

 private:
  void answer(bool resolved, std::string text) {
    std::lock_guard lock(mutex_);
    outcome_.resolved = resolved;
    outcome_.text = std::move(text);
    ++outcome_.answers;
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  Outcome outcome_;
};

inline shell::Invoke make_call(std::string command, shell::InvokePayload payload,
                               std::shared_ptr<RecordingResponder> responder) {
  shell::Invoke call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  call.window_label = "app";
  call.responder = std::move(responder);
  return call;
}

inline shell::InvokePayload json_payload(std::string text) {
  return shell::InvokePayload{shell::InvokePayload::Kind::Json, std::move(text)};
}

inline shell::InvokePayload bytes_payload(std::string bytes) {
  return shell::InvokePayload{shell::InvokePayload::Kind::Bytes, std::move(bytes)};
}

// Calls `command` from the "app" window with a JSON payload and waits for its answer, as text:
// "resolve:<json>", "reject:<message>", "not found" when the dispatcher did not take it, or
// "no answer".
inline std::string call_for_text(Dispatcher& dispatcher, std::string command, std::string payload) {
  auto responder = std::make_shared<RecordingResponder>();
  auto call = make_call(std::move(command), json_payload(std::move(payload)), responder);
  if (!dispatcher.handle(call)) return "not found";
  auto outcome = responder->wait();
  if (!outcome) return "no answer";
  return (outcome->resolved ? "resolve:" : "reject:") + outcome->text;
}

}  // namespace zarn::testing
