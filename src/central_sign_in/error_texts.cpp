/*
 * Turns failures of the sign-in's stages into the sentences shown to the user: binding the port,
 * the authorisation redirect, and two kinds of HTTP error answer. The functions keep no state and
 * report no error of their own; a body that does not parse falls back to a text built from the
 * HTTP status. oauth_error_message reuses authorize_error_message, so the same error code reads
 * the same whether it came by redirect or in a body.
 */
#include "central_sign_in/error_texts.hpp"

#include <fmt/format.h>

#include "base/json/record.hpp"
#include "base/text/white_space.hpp"

namespace zarn::central_sign_in {
namespace {

struct OAuthErrorResponse {
  std::string error;
  std::optional<std::string> error_description;
};

// error_description may be missing, in which case it stays empty and the error code is shown
// instead.
constexpr auto describe(json::Tag<OAuthErrorResponse>) {
  return json::record<OAuthErrorResponse>(
             "OAuthErrorResponse", json::field("error", &OAuthErrorResponse::error),
             json::field("error_description", &OAuthErrorResponse::error_description).or_default())
      .objects_only();
}

struct ZarnErrorResponse {
  std::string error;
};

constexpr auto describe(json::Tag<ZarnErrorResponse>) {
  return json::record<ZarnErrorResponse>("ZarnErrorResponse", json::field("error", &ZarnErrorResponse::error))
      .objects_only();
}

}  // namespace

std::string listener_bind_error(const std::error_code& error, std::uint16_t port) {
  // Compares with a portable condition, so the platform's own number for an occupied port matches.
  if (error == std::errc::address_in_use) {
    return fmt::format(
        "Port {} is in use, so sign in could not start. Quit whatever is using it and try again.", port);
  }
  return fmt::format("Could not listen on port {} for sign in: {}", port, error.message());
}

std::string authorize_error_message(std::string_view error, std::optional<std::string_view> description) {
  // Checked first, so a cancellation reads the same whatever description came with it.
  if (error == "access_denied") return "Sign in was cancelled.";
  if (description) {
    const auto trimmed = text::trim_white_space(*description);
    // A blank description counts as none: "server_error" with "  " gives "Central sign in failed:
    // server_error." A real one is used with its own punctuation, so no full stop is added.
    if (!trimmed.empty()) return fmt::format("Central sign in failed: {}", trimmed);
  }
  return fmt::format("Central sign in failed: {}.", error);
}

std::string oauth_error_message(long status, std::string_view body) {
  if (auto parsed = json::read_text<OAuthErrorResponse>(body)) {
    return authorize_error_message(parsed->error, parsed->error_description);
  }
  return fmt::format("Central sign in failed with HTTP {}. Try again.", status);
}

std::string exchange_error_message(long status, std::string_view body) {
  std::optional<std::string> message;
  if (auto parsed = json::read_text<ZarnErrorResponse>(body)) {
    const auto trimmed = text::trim_white_space(parsed->error);
    // Copied into message because parsed is gone after this block. A blank error leaves message
    // empty, as an unreadable body does.
    if (!trimmed.empty()) message.emplace(trimmed);
  }
  // 401 and 409 show the server's text unchanged, 503 ignores it, and other statuses put a prefix
  // before it. Status 500 with error " bad " gives "Zarn sign in failed: bad"; without a text it
  // gives "Zarn sign in failed with HTTP 500. Try again."
  switch (status) {
    case 401:
      return message ? *message : "Zarn could not verify your Quorvane Labs sign in. Try again.";
    case 409:
      return message ? *message : "This email address belongs to more than one Zarn account.";
    case 503:
      return "Zarn sign in is temporarily unavailable. Try again in a moment.";
    default:
      return message ? fmt::format("Zarn sign in failed: {}", *message)
                     : fmt::format("Zarn sign in failed with HTTP {}. Try again.", status);
  }
}

}  // namespace zarn::central_sign_in
