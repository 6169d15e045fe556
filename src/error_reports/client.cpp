/*
 * Queues report envelopes from any thread and posts them one at a time from a single worker
 * thread. One mutex guards the queue, the in-flight flag and the counters; it is released during
 * the network call, so captures can go on while a report is being sent. One condition wakes the
 * worker for new work, the other tells flush that things may have gone quiet. The crash path
 * bypasses all this and calls send_now directly.
 */
#include "error_reports/client.hpp"

#include <algorithm>

#include "base/net/http_client.hpp"
#include "base/result/result.hpp"
#include "base/version/version.hpp"
#include "error_reports/crash_handler.hpp"

namespace zarn::error_reports {
const std::string& release_name() {
  static const std::string name = std::string("Zarn@") + std::string(app_version());
  return name;
}

// auth_ is built from dsn_, not from the parameter, which has been moved from by then; this relies
// on dsn_ being declared before auth_.
Client::Client(Dsn dsn, std::string release, Options options, net::Transport& http)
    : dsn_(std::move(dsn)),
      release_(std::move(release)),
      options_(options),
      http_(http),
      auth_(auth_header(dsn_.public_key)) {
  // A capacity of 0 would refuse every report, so it is raised to 1.
  options_.queue_capacity = std::max<std::size_t>(options_.queue_capacity, 1);
  // A dying process should not linger: the default 10-second send timeout is cut to 2 seconds
  // here, while a shorter one is kept.
  if (options_.crash_handlers == CrashHandlers::Install)
    crash_handlers_installed_ =
        install_crash_handlers(*this, std::min(options_.send_timeout, std::chrono::milliseconds(2000)));
  // Started last, when the members that run reads are ready.
  worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

Client::~Client() {
  // Must come first: the handlers hold a pointer to this client, and uninstalling joins the
  // reporter thread that may be using it.
  if (crash_handlers_installed_) uninstall_crash_handlers(*this);
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

// The id is returned only once the event is queued, which does not mean it was delivered.
Result<std::string> Client::capture_message(std::string_view message, Level level) {
  EventFields f{TRY(make_event_id()), std::chrono::system_clock::now(), level, std::string(message),
                release_};
  TRY(enqueue(event_envelope(f)));
  return f.event_id;
}

Result<void> Client::capture_envelope(std::string envelope) {
  if (envelope.empty()) return std::unexpected("the envelope is empty");
  return enqueue(std::move(envelope));
}

Result<void> Client::enqueue(std::string envelope) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= options_.queue_capacity) {
      ++stats_.dropped;
      return std::unexpected("the error-report queue is full");
    }
    // The lock ends with this block, so the woken worker need not wait for the caller to release
    // it.
    queue_.push_back(std::move(envelope));
  }
  wake_.notify_one();
  return {};
}

bool Client::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, since the worker takes an envelope out before sending it;
  // in_flight_ covers that gap.
  return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && !in_flight_; });
}

Client::Stats Client::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

// Takes no lock and touches neither queue nor counters, so a crash report does not depend on
// mutex_ being free.
bool Client::send_now(const std::string& envelope, std::chrono::milliseconds timeout,
                      std::stop_token stop) const {
  net::Request req;
  req.method = net::Method::Post;
  req.url = dsn_.envelope_url();
  req.headers.push_back({"X-Sentry-Auth", auth_});
  req.body = net::BytesBody{envelope, "application/x-sentry-envelope"};
  req.timeout = timeout;
  // Connecting gets at most 5 seconds of the total: a 10-second timeout gives 5, a 2-second one
  // gives 2.
  req.connect_timeout = std::min(timeout, std::chrono::milliseconds(5000));
  req.stop = std::move(stop);
  auto res = http_.perform(req);
  return res && res->status >= 200 && res->status < 300;
}

void Client::run(std::stop_token stop) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) break;
    std::string envelope = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the pop, so flush cannot see an empty queue and no send in
    // progress in between.
    in_flight_ = true;
    lock.unlock();

    // A failed report is counted, not retried: a receiver that is down would otherwise pile
    // reports up behind it.
    const bool sent = send_now(envelope, options_.send_timeout, stop);

    lock.lock();
    in_flight_ = false;
    ++(sent ? stats_.sent : stats_.failed);
    lock.unlock();
    idle_.notify_all();
  }
  std::lock_guard lock(mutex_);
  stats_.failed += queue_.size();
  queue_.clear();
  idle_.notify_all();
}

// A malformed address returns its error before a client exists, so no thread or crash handler has
// been started.
Result<std::shared_ptr<Client>> start(std::string_view dsn, std::string release, net::Transport& http,
                                      Options options) {
  return std::make_shared<Client>(TRY(parse_dsn(dsn)), std::move(release), options, http);
}

}  // namespace zarn::error_reports
