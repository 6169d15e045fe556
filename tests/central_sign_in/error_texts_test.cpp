/*
 * Pins the sentences a user sees when sign-in fails, comparing whole strings so that a change of
 * wording, spacing or punctuation shows up here. The functions under test take plain values (an
 * error code, an HTTP status, a body), so no server or socket is involved. The table tests loop
 * over rows of input and expected text, and print the row's input when a comparison fails.
 */
#include "central_sign_in/error_texts.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zarn::central_sign_in {
namespace {

TEST(SignInErrorTexts, a_refused_bind_names_the_port_and_the_reason) {
  EXPECT_EQ(listener_bind_error(std::make_error_code(std::errc::address_in_use), 41764),
            "Port 41764 is in use, so sign in could not start. Quit whatever is using it and try again.");
  // Only the tail comes from the system category's message for EACCES. The address_in_use case
  // above gets a sentence of its own instead.
  EXPECT_EQ(listener_bind_error(std::error_code(EACCES, std::system_category()), 41764),
            "Could not listen on port 41764 for sign in: Permission denied");
}

TEST(SignInErrorTexts, authorisation_errors_prefer_a_trimmed_description) {
  struct Case {
    const char* error;
    std::optional<std::string_view> description;
    const char* text;
  };
  // access_denied wins over a description and is matched case-sensitively. A description of
  // nothing but whitespace counts as absent, so the code is quoted instead, untrimmed: " odd_code
  // " leaves two spaces after the colon and one before the full stop.
  const Case cases[] = {
      {"access_denied", "User said no", "Sign in was cancelled."},
      {"access_denied", std::nullopt, "Sign in was cancelled."},
      {"invalid_grant", "  Code expired \n", "Central sign in failed: Code expired"},
      {"invalid_grant", std::nullopt, "Central sign in failed: invalid_grant."},
      {"invalid_grant", "", "Central sign in failed: invalid_grant."},
      {"invalid_grant", " \t ", "Central sign in failed: invalid_grant."},
      {" odd_code ", std::nullopt, "Central sign in failed:  odd_code ."},
      {"ACCESS_DENIED", std::nullopt, "Central sign in failed: ACCESS_DENIED."},
  };
  for (const auto& c : cases) EXPECT_EQ(authorize_error_message(c.error, c.description), c.text) << c.error;
}

TEST(SignInErrorTexts, token_endpoint_errors_read_the_oauth_body_or_name_the_status) {
  struct Case {
    long status;
    const char* body;
    const char* text;
  };
  // The body counts only if it parses as a whole and has an error member. Text after the object,
  // HTML or an empty body falls back to the status.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"  Code expired  "})",
       "Central sign in failed: Code expired"},
      {400, R"({"error":"invalid_grant"})", "Central sign in failed: invalid_grant."},
      {400, R"({"error":"invalid_grant","error_description":null})",
       "Central sign in failed: invalid_grant."},
      {400, R"({"error":"access_denied","error_description":"x"})", "Sign in was cancelled."},
      {502, "<html><body>Bad gateway</body></html>", "Central sign in failed with HTTP 502. Try again."},
      {400, R"({"error_description":"no code"})", "Central sign in failed with HTTP 400. Try again."},
      {400, R"({"error":"invalid_grant"} trailing)", "Central sign in failed with HTTP 400. Try again."},
      {500, "", "Central sign in failed with HTTP 500. Try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth_error_message(c.status, c.body), c.text) << c.body;
}

TEST(SignInErrorTexts, exchange_errors_follow_the_status_rules) {
  struct Case {
    long status;
    const char* body;
    const char* text;
  };
  // 401 and 409 show the trimmed error or a fixed sentence, 503 ignores the body, and the other
  // statuses prefix the error or name the status.
  const Case cases[] = {
      {401, R"({"error":"Account disabled"})", "Account disabled"},
      {401, R"({"error":"   "})", "Zarn could not verify your Quorvane Labs sign in. Try again."},
      {401, "", "Zarn could not verify your Quorvane Labs sign in. Try again."},
      {409, R"({"error":" Two accounts share this email "})", "Two accounts share this email"},
      {409, R"({"message":"dup"})", "This email address belongs to more than one Zarn account."},
      {503, R"({"error":"maintenance"})", "Zarn sign in is temporarily unavailable. Try again in a moment."},
      {503, "", "Zarn sign in is temporarily unavailable. Try again in a moment."},
      {500, R"({"error":" Database offline "})", "Zarn sign in failed: Database offline"},
      {500, "<html>oops</html>", "Zarn sign in failed with HTTP 500. Try again."},
      {404, R"({"error":""})", "Zarn sign in failed with HTTP 404. Try again."},
  };
  // The status is printed too, because bodies repeat: the empty one appears under 401 and 503.
  for (const auto& c : cases)
    EXPECT_EQ(exchange_error_message(c.status, c.body), c.text) << c.status << c.body;
}

}  // namespace
}  // namespace zarn::central_sign_in
