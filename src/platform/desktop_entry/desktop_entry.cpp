#include "platform/desktop_entry/desktop_entry.hpp"

#include <glib.h>

namespace zarn::desktop_entry {

namespace {

// The characters the Exec splitter treats as special outside quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

Result<std::string> quote_argument(std::string_view argument) {
  for (char c : argument) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      return std::unexpected(std::string("a desktop entry cannot hold a control character"));
  }
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

Result<std::string> exec_line(std::span<const std::string> argv, std::string_view field_code) {
  if (argv.empty()) return std::unexpected(std::string("a desktop entry needs a program to run"));
  std::string out;
  for (const auto& arg : argv) {
    if (!out.empty()) out += ' ';
    out += TRY(quote_argument(arg));
  }
  if (!field_code.empty()) {
    out += ' ';
    out += field_code;
  }
  return out;
}

Result<std::string> render(const Entry& entry) {
  const std::string exec = TRY(exec_line(entry.exec, entry.field_code));
  GKeyFile* file = g_key_file_new();
  constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, entry.name.c_str());
  g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  for (const auto& [key, value] : entry.extra)
    g_key_file_set_string(file, kGroup, key.c_str(), value.c_str());
  gsize length = 0;
  char* text = g_key_file_to_data(file, &length, nullptr);
  std::string out(text ? text : "", length);
  g_free(text);
  g_key_file_free(file);
  return out;
}

}  // namespace zarn::desktop_entry
