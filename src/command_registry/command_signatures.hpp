#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/event.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "platform/shell/window_labels.hpp"

// The typed description of every front-end command: the fixed list from which the front end's
// command bindings are generated, and against which the registry checks each registration.
//
// Types are written as small expressions: "string", "boolean", "u64", "null" (nothing), a record
// or enum name ("ShortcutConfig"), "list<T>", "map<string, T>" and "option<T>" (T or null).

namespace zarn {

enum class Execution {
  Async,    // spawned as a task on the shared runtime
  InPlace,  // run inside the dispatcher, on the main thread
};

struct ArgSignature {
  std::string_view name;  // the parameter name; the payload key is its camelCase form
  std::string_view type;
  bool optional = false;  // the key may be missing or null
};

struct CommandSignature {
  std::string_view name;
  Execution execution = Execution::Async;
  std::vector<ArgSignature> args;  // payload arguments only, in parameter order
  std::string_view result;         // "null" for commands that return nothing
  bool fallible = true;            // value or error text; false: the value alone
  std::string_view doc;            // empty when the command has none
};

// The name of the log self-test command.
inline constexpr std::string_view kTestLogCommand = "test_log_levels";

// The 111 commands, grouped by the subsystem that serves them.
std::span<const CommandSignature> command_signatures();
const CommandSignature* find_signature(std::string_view name);

// "tail_lines" -> "tailLines".
std::string camel_case(std::string_view snake);

// The record and enum types the signatures name, in first-use order.
std::vector<std::string> record_type_names();

// The export for the bindings generator:
// {"commands":[{"name","async","args":[{"name","key","type","optional"}],"result","fallible",
//  "doc"}...],"types":[…]}. Each type the signatures name, in first-use order, is described when
// `described` holds it (its module's field table): {"name","kind":"record","doc","fields":[{"name",
// "type","optional","doc"}]} or {"name","kind":"enum","doc","values":[…]}; the others, of
// subsystems not built yet, are their bare names. Described types that the signatures do not
// name (the members' own types) follow, in the order given. Then "events":[{"name","target",
// "payload","doc"}…], the back end's events in the order given: "target" null for every window
// or the one window label, "payload" a type expression. Then "windows":[{"label","doc"}…], the
// shell's windows in the order given.
json::Value export_signatures(std::span<const json::TypeExport> described = {},
                              std::span<const json::EventExport> events = {},
                              std::span<const shell::ShellWindow> windows = {});

}  // namespace zarn
