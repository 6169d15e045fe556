#pragma once

// Our error-report client speaking the Sentry envelope protocol over the transport it is given. Captures are
// queued and sent by a worker thread, so a caller never waits on the network; a full queue drops
// the new report and counts it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/net/transport.hpp"
#include "base/result/result.hpp"
#include "error_reports/dsn.hpp"
#include "error_reports/event.hpp"

namespace zarn::error_reports {

// "Zarn@1.1.195": the package name and version, built once for the life of the process.
const std::string& release_name();

enum class CrashHandlers { Install, None };

struct Options {
  std::size_t queue_capacity = 100;
  std::chrono::milliseconds send_timeout{10'000};
  // Fatal signals and std::terminate send a last event (best effort; see crash_handler.cpp).
  CrashHandlers crash_handlers = CrashHandlers::Install;
};

class Client {
 public:
  // `http` outlives the client.
  Client(Dsn dsn, std::string release, Options options, net::Transport& http);
  // Stops the worker: an envelope in flight is abandoned within about a second, queued ones are
  // dropped. Call flush first to give them a chance.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues an event with this message; returns its event id, or why it was not queued.
  Result<std::string> capture_message(std::string_view message, Level level);
  // Queues an envelope made elsewhere (the web pages' reporter), sent byte for byte.
  Result<void> capture_envelope(std::string envelope);

  // Waits until everything queued so far was sent or given up; false when `timeout` ran out.
  bool flush(std::chrono::milliseconds timeout);

  const Dsn& dsn() const { return dsn_; }
  const std::string& release() const { return release_; }

  struct Stats {
    std::size_t sent = 0;     // accepted by the receiver (2xx)
    std::size_t failed = 0;   // refused by the receiver or not delivered
    std::size_t dropped = 0;  // not queued because the queue was full
  };
  Stats stats() const;

  // Sends one envelope now, on the calling thread. The crash path uses it.
  bool send_now(const std::string& envelope, std::chrono::milliseconds timeout,
                std::stop_token stop = {}) const;

 private:
  Result<void> enqueue(std::string envelope);
  void run(std::stop_token stop);

  Dsn dsn_;
  std::string release_;
  Options options_;
  net::Transport& http_;
  std::string auth_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool in_flight_ = false;
  Stats stats_;
  bool crash_handlers_installed_ = false;
  std::jthread worker_;
};

// Parses the address and starts a client (and, unless told otherwise, its crash handlers). Its
// owner hands it to whoever reports.
Result<std::shared_ptr<Client>> start(std::string_view dsn, std::string release, net::Transport& http,
                                      Options options = {});

}  // namespace zarn::error_reports
