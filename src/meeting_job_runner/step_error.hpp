#pragma once

// The error of one meeting-job step and the two routines that turn a failed request into one.
// The kind decides what happens to the job: wait for the right account, retry with back-off, or
// fail it for good.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "base/net/transport.hpp"
#include "central_auth/identity.hpp"

namespace zarn::meeting_job_runner {

enum class StepErrorKind {
  // The step needs a sign-in, or the signed-in account did not record the meeting.
  AuthRequired,
  // May work on a later attempt; the third such failure of a job fails it.
  Transient,
  // Retrying cannot help.
  Permanent,
};

struct StepError {
  StepErrorKind kind = StepErrorKind::Transient;
  std::string message;

  static StepError auth_required(std::string message) {
    return {StepErrorKind::AuthRequired, std::move(message)};
  }
  static StepError transient(std::string message) { return {StepErrorKind::Transient, std::move(message)}; }
  static StepError permanent(std::string message) { return {StepErrorKind::Permanent, std::move(message)}; }
  // The sign-in guard's refusals: a sign-in one parks the job, any other is retried.
  static StepError from_guard(central_auth::StepError guard);

  friend bool operator==(const StepError&, const StepError&) = default;
};

template <class T>
using StepResult = std::expected<T, StepError>;

// 401 parks the job ("{label}: not authenticated (401)"); any other status is retried with the
// status and the body's first 240 characters.
StepError status_error(std::string_view label, long status, std::string_view body);

// Always retried; the client's own text is not kept. An answer over the request's body limit is
// "{label}: response too large".
StepError network_error(std::string_view label, const net::Error& error);

// A client bound to one request time-out: every request it sends carries that bound.
class RunnerClient {
 public:
  RunnerClient(net::Transport& transport, std::chrono::nanoseconds timeout)
      : transport_(transport), timeout_(timeout) {}

  std::expected<net::Response, net::Error> perform(net::Request request) const;
  // One REST step: a failure after the status line arrived is "{label} body"; a status outside
  // 2xx is `status_error`.
  StepResult<net::Response> perform_step(net::Request request, std::string_view label) const;
  std::chrono::nanoseconds timeout() const { return timeout_; }

 private:
  net::Transport& transport_;
  std::chrono::nanoseconds timeout_;
};

// A new client per request. A time-out that is not positive would leave a request unbounded,
// so it is refused as "Failed to build HTTP client: {}".
StepResult<RunnerClient> build_client(net::Transport& transport, std::chrono::seconds seconds,
                                      std::chrono::nanoseconds nanoseconds);

}  // namespace zarn::meeting_job_runner
