/*
 * Sorts failed requests into step errors and sends requests under a fixed time-out. `build_client`
 * validates the time-out, `perform` stamps it on each request, and `perform_step` passes failures
 * to `network_error` or `status_error`, whose kind decides whether the job waits or retries.
 */
#include "meeting_job_runner/step_error.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "base/text/utf8.hpp"

namespace zarn::meeting_job_runner {

namespace {
constexpr std::size_t kBodyChars = 240;
}

StepError StepError::from_guard(central_auth::StepError guard) {
  return {guard.kind == central_auth::StepErrorKind::Auth ? StepErrorKind::AuthRequired
                                                          : StepErrorKind::Transient,
          std::move(guard.message)};
}

StepError status_error(std::string_view label, long status, std::string_view body) {
  if (status == 401) return StepError::auth_required(fmt::format("{}: not authenticated (401)", label));
  return StepError::transient(
      fmt::format("{}: HTTP {} {}", label, status, text::first_code_points(body, kBodyChars)));
}

// Only the wording differs by kind; the label says which request failed.
StepError network_error(std::string_view label, const net::Error& error) {
  switch (error.kind) {
    case net::ErrorKind::Timeout:
      return StepError::transient(fmt::format("{}: request timed out", label));
    case net::ErrorKind::Connection:
      return StepError::transient(fmt::format("{}: connection failed", label));
    case net::ErrorKind::TooLarge:
      return StepError::transient(fmt::format("{}: response too large", label));
    default:
      return StepError::transient(fmt::format("{}: network error", label));
  }
}

std::expected<net::Response, net::Error> RunnerClient::perform(net::Request request) const {
  // Overwrites any time-out the caller set. Rounding up matters for tiny values: 1 ns becomes 1
  // ms, where truncation would give 0.
  request.timeout = std::chrono::ceil<std::chrono::milliseconds>(timeout_);
  return transport_.perform(request);
}

StepResult<net::Response> RunnerClient::perform_step(net::Request request, std::string_view label) const {
  // The request, callback included, is moved away below, so the flag is shared to remain readable
  // afterwards. With label "meeting audio-urls", a time-out after the head reads "meeting
  // audio-urls body: request timed out".
  auto head_seen = std::make_shared<std::atomic<bool>>(false);
  request.on_head = [head_seen](const net::Response&) {
    head_seen->store(true);
    return true;
  };
  auto res = perform(std::move(request));
  if (!res)
    return std::unexpected(
        network_error(head_seen->load() ? fmt::format("{} body", label) : std::string(label), res.error()));
  if (res->status < 200 || res->status > 299)
    return std::unexpected(status_error(label, res->status, res->body));
  return std::move(*res);
}

StepResult<RunnerClient> build_client(net::Transport& transport, std::chrono::seconds seconds,
                                      std::chrono::nanoseconds nanoseconds) {
  const auto timeout = std::chrono::nanoseconds(seconds) + nanoseconds;
  if (timeout <= std::chrono::nanoseconds::zero())
    return std::unexpected(StepError::transient(fmt::format(
        "Failed to build HTTP client: request time-out must be positive (got {} ns)", timeout.count())));
  // The client keeps a reference to `transport`, which must outlive it.
  return RunnerClient(transport, timeout);
}

}  // namespace zarn::meeting_job_runner
