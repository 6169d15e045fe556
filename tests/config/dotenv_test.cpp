/*
 * Table tests for the two functions that read settings: parse_dotenv(), which turns file text into
 * ordered name and value pairs, and optional_env_string(), which reads one variable and treats
 * blank or invalid text as absent. The parser works on a string, so its rows need neither files
 * nor the environment, while the second test sets and unsets a real variable for each row.
 */
#include "config/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config.hpp"

using namespace zarn::config;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(Dotenv, parses_the_common_file_form) {
  struct Case {
    const char* name;
    std::string content;
    Entries entries;
    // False when reading stopped at a bad line. The entries before that line are still returned.
    bool complete;
  };
  const Case cases[] = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}, true},
      {"comments and blank lines", "# top\n\n   \nA=1 # trailing\n  # indented\n", {{"A", "1"}}, true},
      {"hash without a blank is part of the value",
       "URL=https://x/#frag\n",
       {{"URL", "https://x/#frag"}},
       true},
      {"export prefix", "export A=1\nexport\tB=2\n", {{"A", "1"}, {"B", "2"}}, true},
      {"blanks around the equals sign", "A = 1\n  B=2  \n", {{"A", "1"}, {"B", "2"}}, true},
      {"single quotes are literal", "A='x \\n $y # z'\n", {{"A", "x \\n $y # z"}}, true},
      {"double quotes take escapes",
       "A=\"l1\\nl2 \\\"q\\\" \\\\ \\$x\" # c\n",
       {{"A", "l1\nl2 \"q\" \\ $x"}},
       true},
      {"empty values", "A=\nB=''\nC=\"\"\n", {{"A", ""}, {"B", ""}, {"C", ""}}, true},
      {"crlf line ends", "A=1\r\nB='2'\r\n", {{"A", "1"}, {"B", "2"}}, true},
      {"no final line feed", "A=1", {{"A", "1"}}, true},
      {"dots and underscores in names", "_A.b_2=x\n", {{"_A.b_2", "x"}}, true},
      {"a bad line ends the reading there", "A=1\nnot a line\nB=2\n", {{"A", "1"}}, false},
      {"unterminated quote", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}, false},
      {"text after a closing quote", "A='x' y\n", {}, false},
      {"name starting with a digit", "1A=x\n", {}, false},
      {"invalid utf-8 ends the reading", "A=1\nB=\xFF\nC=3\n", {{"A", "1"}}, false},
      {"export alone is a name", "export=1\n", {{"export", "1"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_dotenv(c.content);
    EXPECT_EQ(parsed.entries, c.entries);
    EXPECT_EQ(parsed.complete, c.complete);
  }
}

TEST(OptionalEnvString, trims_and_treats_blank_or_invalid_as_absent) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"  https://k@host/1  ", "https://k@host/1"},
      {"\xC2\xA0value\xE3\x80\x80", "value"},  // Unicode blanks are white space too
      {"in side", "in side"},
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    // A null pointer cannot be printed as text, so the unset row gets a label.
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("ZARN_TEST_OPTIONAL", c.value, 1);
    } else {
      ::unsetenv("ZARN_TEST_OPTIONAL");
    }
    // Trimming affects the ends only, so "in side" keeps its inner blank.
    EXPECT_EQ(optional_env_string("ZARN_TEST_OPTIONAL"), c.expected);
  }
  ::unsetenv("ZARN_TEST_OPTIONAL");
}

}  // namespace
