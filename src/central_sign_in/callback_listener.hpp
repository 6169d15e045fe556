#pragma once

// The loopback listener the browser is redirected to. It reads one request line per
// connection, hands the first valid callback's code or error to the waiting sign-in over a
// one-shot channel, and answers the browser with a redirect to the provider's result page: at
// once for errors and refused requests, and only once the sign-in has finished for a connection
// that carried a code, so the page the user lands on tells the final outcome.
//
// The browser is opened on the start address, never on the authorisation URL: that URL holds the
// state and the PKCE challenge, and a program's arguments are readable by every local user. The
// first request for the start address is redirected to the authorisation URL; a second one means
// someone else asked for it too, and ends the sign-in, so whoever read the state cannot use it.
//
// Everything here runs on the sign-in's strand: the accept loops, one task per connection, and
// the sign-in itself, which is what lets dropping the listeners close every socket at once.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/net/url.hpp"
#include "base/result/result.hpp"
#include "base/runtime/oneshot.hpp"
#include "central_sign_in/provider.hpp"

namespace zarn::central_sign_in {

using Socket = boost::asio::ip::tcp::socket;

// What a callback hands the sign-in: the authorisation code, or an error text.
using CallbackOutcome = Result<std::string>;

inline constexpr std::size_t kMaxRequestLine = 8192;
// Connections the listener serves at once; more are closed as soon as they are accepted.
inline constexpr std::size_t kMaxUnansweredConnections = 32;
// How long the listener waits after running out of descriptors before it accepts again.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

inline constexpr std::string_view kStartedTwice =
    "Sign in was opened a second time, so Zarn stopped it to keep your account safe. Try signing in again.";

enum class SignInOutcome { Succeeded, Failed };

class CallbackFlow {
 public:
  CallbackFlow(Provider provider, std::string expected_state, std::string authorisation_url,
               runtime::OneshotSender<CallbackOutcome> sender, Timeouts timeouts);

  const Provider& provider() const { return provider_; }
  const std::string& expected_state() const { return expected_state_; }
  const Timeouts& timeouts() const { return timeouts_; }

  // The sending end, for the first callback that passes the state check; none afterwards.
  std::optional<runtime::OneshotSender<CallbackOutcome>> take_sender();
  // The authorisation URL, for the first request of the start address; none afterwards, and
  // the sign-in counts as started twice.
  std::optional<std::string> take_authorisation_url();
  // Someone besides the browser asked for the start address: a code that arrived meanwhile may
  // be theirs, so no session comes of this sign-in.
  bool started_twice() const { return started_twice_.load(); }
  // Keeps a connection that delivered a code until the final answer.
  void hold(std::shared_ptr<Socket> connection);
  // Redirects every held connection, in order of arrival, to the success or the failure page,
  // each within the held-answer limit, and closes it.
  boost::asio::awaitable<void> answer_waiting(SignInOutcome outcome);

 private:
  const Provider provider_;
  const std::string expected_state_;
  const Timeouts timeouts_;
  std::mutex sender_mu_;
  std::optional<runtime::OneshotSender<CallbackOutcome>> result_sender_;
  std::optional<std::string> authorisation_url_;
  std::atomic<bool> started_twice_{false};
  std::mutex waiting_mu_;
  std::vector<std::shared_ptr<Socket>> waiting_;
};

// The accept loops and the connection tasks of one sign-in. Dropping it closes the listening
// sockets (the port is free again at once) and every connection still open.
class CallbackListeners {
 public:
  // Binds 127.0.0.1 (required: its failure is the bind error text) and ::1 (when it can be
  // bound) on the provider's callback port and starts their accept loops on `strand`. Must be
  // called on `strand`.
  static Result<std::unique_ptr<CallbackListeners>> bind(boost::asio::any_io_executor strand,
                                                         std::shared_ptr<CallbackFlow> flow);
  ~CallbackListeners();
  CallbackListeners(const CallbackListeners&) = delete;
  CallbackListeners& operator=(const CallbackListeners&) = delete;

  // How many loopback addresses listen: 1, or 2 with ::1.
  std::size_t listener_count() const { return acceptors_.size(); }

  struct Connections;

 private:
  CallbackListeners() = default;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::shared_ptr<Connections> connections_;
};

// The request line's target as a URL on http://127.0.0.1, or none when the line is not UTF-8,
// not a GET, has no target or a target that does not parse.
std::optional<net::Url> request_line_url(std::string_view line);

// Writes a body-less response ("303 See Other" with `location`, "400 Bad Request", "404 Not
// Found") and shuts down the sending direction; write errors end it quietly.
boost::asio::awaitable<void> respond(Socket& connection, std::string_view status,
                                     std::optional<std::string_view> location);

// Serves one browser connection.
boost::asio::awaitable<void> serve_callback(std::shared_ptr<Socket> connection,
                                            std::shared_ptr<CallbackFlow> flow);

}  // namespace zarn::central_sign_in
