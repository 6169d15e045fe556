/*
 * Binds command names to bodies and routes each incoming call to its body. At start-up,
 * signature_for checks a body's parameter list against the command table and insert stores the
 * binding; a mismatch throws. At run time Dispatcher::handle looks the name up and either runs the
 * body on the calling thread or spawns run_task, with the payload wrapped in a CallArgs on both
 * paths. Both also turn a std::exception from the body into a rejection and end in deliver.
 */
#include "command_registry/command_registry.hpp"

#include <exception>

#include "base/json/parse.hpp"
#include "base/result/result.hpp"

namespace zarn {

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// Failures are recorded here, not thrown, and surface when an argument is read; a body without
// payload arguments therefore runs whatever the payload holds.
CallArgs::CallArgs(std::string_view command, const shell::InvokePayload& payload) : command_(command) {
  if (payload.kind == shell::InvokePayload::Kind::Bytes) {
    bytes_ = true;
    return;
  }
  // A call without arguments may arrive with no payload text at all.
  if (payload.data.find_first_not_of(" \t\r\n") == std::string::npos) {
    object_ = json::Value::object();
    return;
  }
  auto parsed = json::parse_payload(payload.data);
  if (parsed) {
    object_ = std::move(*parsed);
  } else {
    parse_error_ = parsed.error().to_string();
  }
}

// With key `id` and command `open_note`, a missing argument reads: invalid args `id` for command
// `open_note`: command open_note missing required key id.
std::string CallArgs::invalid(std::string_view key, std::string_view inner) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner);
}

Result<const json::Value*> CallArgs::member(std::string_view key) const {
  if (bytes_) {
    return std::unexpected(fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  if (!parse_error_.empty()) return std::unexpected(parse_error_);
  // A payload that is not an object holds no keys, as for a plain JSON lookup.
  if (!object_ || !object_->is_object()) return nullptr;
  return object_->find(key);
}

const CommandSignature& CommandRegistry::signature_for(std::string_view name, std::size_t payload_args,
                                                       std::span<const bool> optional_params) const {
  const CommandSignature* sig = find_signature(name);
  if (sig == nullptr) throw std::logic_error(fmt::format("command {} is not in the command table", name));
  // The count is checked first so that the loop below can index both lists up to payload_args.
  if (sig->args.size() != payload_args) {
    throw std::logic_error(fmt::format("command {} takes {} payload arguments, its body {}", name,
                                       sig->args.size(), payload_args));
  }
  for (std::size_t i = 0; i < payload_args; ++i) {
    if (sig->args[i].optional != optional_params[i]) {
      throw std::logic_error(fmt::format("command {}: argument {} must {}be optional", name,
                                         sig->args[i].name, sig->args[i].optional ? "" : "not "));
    }
  }
  return *sig;
}

void CommandRegistry::insert(std::string_view name, BoundCommand command) {
  const auto key = command.signature->name;  // the table's storage outlives the registry
  // emplace leaves an existing entry alone, so the first binding survives a second one, which
  // throws.
  if (!commands_.emplace(key, std::move(command)).second) {
    throw std::logic_error(fmt::format("command {} is registered twice", name));
  }
}

const BoundCommand* CommandRegistry::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

namespace {

// No registered name is shorter or longer than these, so other lengths are refused unread.
constexpr std::size_t kShortestName = 13;
// Both limits are inclusive. Registering a name outside 13 to 39 characters means moving them, or
// handle refuses the name although find would return it.
constexpr std::size_t kLongestName = 39;

void deliver(shell::InvokeResponder& responder, Answer answer) {
  if (answer) {
    responder.resolve(std::move(*answer));
  } else {
    responder.reject(std::move(answer.error()));
  }
}

// A body that throws must not leave the page waiting for an answer that never comes.
std::string failed(std::string_view name, const std::exception& e) {
  return fmt::format("command {} failed: {}", name, e.what());
}

// Everything but the command pointer is taken by value, because the coroutine can run on after
// handle has returned; the pointer leads into the registry's map, hence the shared registry.
boost::asio::awaitable<void> run_task(std::shared_ptr<const CommandRegistry> registry,
                                      const BoundCommand* command, CommandContext context,
                                      shell::InvokePayload payload,
                                      std::shared_ptr<shell::InvokeResponder> responder, std::string name) {
  Answer answer;
  try {
    auto args = std::make_shared<const CallArgs>(name, payload);
    answer = co_await command->run_async(std::move(context), std::move(args));
  } catch (const std::exception& e) {
    answer = std::unexpected(failed(name, e));
  }
  (void)registry;  // kept alive until the task ends
  // Outside the try, so an exception thrown while answering does not lead to a second answer.
  deliver(*responder, std::move(answer));
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const CommandRegistry> registry, CommandContext context)
    : registry_(std::move(registry)), context_(std::move(context)) {}

bool Dispatcher::handle(shell::Invoke& call) {
  const std::string& name = call.command;
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  const BoundCommand* command = registry_->find(name);
  if (command == nullptr) return false;
  auto responder = call.responder;
  if (command->signature->execution == Execution::InPlace) {
    Answer answer;
    try {
      CallArgs args(name, call.payload);
      answer = command->run_in_place(context_, args);
    } catch (const std::exception& e) {
      answer = std::unexpected(failed(name, e));
    }
    deliver(*responder, std::move(answer));
    return true;
  }
  // The payload is moved out only here, after the last return of false, so a refused call goes
  // back to the shell intact.
  runtime::spawn(run_task(registry_, command, context_, std::move(call.payload), std::move(responder), name));
  return true;
}

shell::CommandHandler Dispatcher::handler() {
  return [this](shell::Invoke& call) { return handle(call); };
}

}  // namespace zarn
