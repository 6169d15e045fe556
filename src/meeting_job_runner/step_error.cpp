#include "meeting_job_runner/step_error.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace zarn::meeting_job_runner {

namespace {
constexpr std::size_t kBodyChars = 240;
}

StepError StepError::from_guard(central_auth::StepError guard) {
  return {guard.kind == central_auth::StepErrorKind::auth ? StepErrorKind::AuthRequired
                                                          : StepErrorKind::Transient,
          std::move(guard.message)};
}

StepError status_error(std::string_view label, long status, std::string_view body) {
  if (status == 401) return StepError::auth_required(fmt::format("{}: not authenticated (401)", label));
  return StepError::transient(
      fmt::format("{}: HTTP {} {}", label, status, text::first_code_points(body, kBodyChars)));
}

StepError network_error(std::string_view label, const net::Error& error) {
  switch (error.kind) {
    case net::ErrorKind::timeout:
      return StepError::transient(fmt::format("{}: request timed out", label));
    case net::ErrorKind::connection:
      return StepError::transient(fmt::format("{}: connection failed", label));
    default:
      return StepError::transient(fmt::format("{}: network error", label));
  }
}

std::expected<net::Response, net::Error> RunnerClient::perform(net::Request request) const {
  request.timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout_);
  return transport_.perform(request);
}

StepResult<RunnerClient> build_client(net::Transport& transport, std::chrono::seconds seconds,
                                      std::chrono::nanoseconds nanoseconds) {
  const auto timeout = std::chrono::nanoseconds(seconds) + nanoseconds;
  if (timeout <= std::chrono::nanoseconds::zero())
    return std::unexpected(StepError::transient(fmt::format(
        "Failed to build HTTP client: request time-out must be positive (got {} ns)", timeout.count())));
  return RunnerClient(transport, timeout);
}

}  // namespace zarn::meeting_job_runner
