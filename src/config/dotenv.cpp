/*
 * Turns the text of a ".env" file into name and value pairs and leaves applying them to the
 * caller. parse_dotenv cuts off one line at a time, reads the name up to "=" and hands the rest to
 * parse_value. An empty result from there, like a malformed name, ends the whole reading. Pairs
 * from the lines before it stay in the result, so only the complete flag tells a full read from a
 * partial one.
 */
#include "config/dotenv.hpp"

#include <optional>

#include "base/logging/text.hpp"

namespace zarn::config {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view& s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
}

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// After a closing quote only blanks or a comment may follow.
bool only_comment_left(std::string_view rest) {
  skip_blanks(rest);
  return rest.empty() || rest.front() == '#';
}

std::optional<std::string> parse_value(std::string_view s) {
  if (s.empty()) return std::string();
  if (s.front() == '\'') {
    // A backslash means nothing here, so the first quote found closes the value and a single quote
    // can't appear inside.
    std::size_t close = s.find('\'', 1);
    if (close == std::string_view::npos || !only_comment_left(s.substr(close + 1))) return std::nullopt;
    return std::string(s.substr(1, close - 1));
  }
  if (s.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        if (!only_comment_left(s.substr(i + 1))) return std::nullopt;
        return out;
      }
      // A backslash that ends the line is kept as a plain character, and the value then fails for
      // want of a closing quote.
      if (c == '\\' && i + 1 < s.size()) {
        char e = s[++i];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case '"':
          case '\\':
          case '$':
          case '\'':
            out += e;
            break;
          // An unknown escape keeps its backslash: "a\qb" stays a\qb.
          default:
            out += '\\';
            out += e;
        }
        continue;
      }
      out += c;
    }
    return std::nullopt;  // no closing quote on the line
  }
  // Bare value: a "#" after a blank starts a comment; trailing blanks are not part of it.
  std::size_t end = s.size();
  // Starts at 1 because each "#" is judged by the character before it: a#b stays whole, while a #b
  // gives a. A leading "#" is handled below.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '#' && is_blank(s[i - 1])) {
      end = i;
      break;
    }
  }
  if (s.front() == '#') end = 0;
  std::string_view v = s.substr(0, end);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

DotenvParse parse_dotenv(std::string_view content) {
  DotenvParse result;
  std::size_t line_no = 0;
  while (!content.empty()) {
    ++line_no;
    std::size_t lf = content.find('\n');
    std::string_view line = content.substr(0, lf);
    // The last line may lack a line feed; taking all that is left then ends the loop.
    content.remove_prefix(lf == std::string_view::npos ? content.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    auto stop = [&] {
      result.complete = false;
      result.stopped_at_line = line_no;
    };
    if (!logging::is_valid_utf8(line)) {
      stop();
      break;
    }
    skip_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    // The blank is required, so "export=1" sets a variable named export.
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
      line.remove_prefix(6);
      skip_blanks(line);
    }
    std::size_t n = 0;
    if (line.empty() || !name_start(line.front())) {
      stop();
      break;
    }
    while (n < line.size() && name_char(line[n])) ++n;
    std::string name(line.substr(0, n));
    line.remove_prefix(n);
    skip_blanks(line);
    if (line.empty() || line.front() != '=') {
      stop();
      break;
    }
    line.remove_prefix(1);
    skip_blanks(line);
    auto value = parse_value(line);
    // A NUL is valid UTF-8 and passes the check above, but it would cut the value short as a C
    // string.
    if (!value || value->find('\0') != std::string::npos) {
      stop();
      break;
    }
    result.entries.emplace_back(std::move(name), std::move(*value));
  }
  return result;
}

}  // namespace zarn::config
