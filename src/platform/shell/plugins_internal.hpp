#pragma once

// Plugin pieces the shell's core and the tests call directly.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/context.hpp"

namespace zarn::shell::plugins {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// File contents from the pages: a byte array, a base64 byte box, or text.
std::optional<std::string> bytes_arg(const nlohmann::json& v);

// One "plugin:fs|…" call with its JSON arguments, inside the context's file scope.
std::expected<nlohmann::json, std::string> fs_command(std::string_view command, const nlohmann::json& args,
                                                      const AppContext& context);
// One "plugin:path|…" call; an empty error text means the command is unknown.
std::expected<nlohmann::json, std::string> path_command(std::string_view command, const nlohmann::json& args);

}  // namespace zarn::shell::plugins
