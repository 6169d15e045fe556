/*
 * Runs the loopback side of one browser sign-in, from listening socket to final redirect. bind
 * opens the acceptors and spawns an accept_loop for each; every admitted connection gets its own
 * connection_task, which runs serve_callback under a time limit. serve_callback routes by URL
 * path: the start path spends the authorisation URL, the callback path spends the one-shot sender,
 * and a connection that brought a code is parked in CallbackFlow until answer_waiting redirects
 * it. The loops and tasks share the flow and the Connections record through shared pointers, so
 * both outlive the CallbackListeners object for as long as a detached coroutine still uses them.
 */
#include "central_sign_in/callback_listener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <cerrno>

#include "base/logging/log.hpp"
#include "base/runtime/timeout.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "central_sign_in/error_texts.hpp"

namespace zarn::central_sign_in {

namespace asio = boost::asio;
using asio::ip::tcp;

inline constexpr std::string_view kSeeOther = "303 See Other";
inline constexpr std::string_view kBadRequest = "400 Bad Request";
inline constexpr std::string_view kNotFound = "404 Not Found";
inline constexpr std::string_view kNoCode =
    "The sign-in redirect carried no authorization code. Try signing in again.";

// Shared by the accept loops, the connection tasks and the destructor of CallbackListeners. The
// counter and the socket list are separate on purpose: a held connection has left the count,
// because its task has ended, but close_all can still reach it through the list.
struct CallbackListeners::Connections {
  std::mutex mu;
  std::vector<std::weak_ptr<Socket>> sockets;
  // Connection tasks not done yet: accepted and neither answered nor held.
  std::size_t unanswered = 0;

  // Counts a new connection in, unless the cap is reached.
  bool admit() {
    // Test and increment share one lock, so two loops cannot both take the last place. With the
    // cap at 32, a caller that finds 31 gets in and makes it 32; the next is refused.
    std::lock_guard lock(mu);
    if (unanswered >= kMaxUnansweredConnections) return false;
    ++unanswered;
    return true;
  }
  void answered() {
    // Must run exactly once for each successful admit(). The counter is unsigned, so one call too
    // many at zero would wrap it to a huge value and every later admit() would refuse.
    std::lock_guard lock(mu);
    --unanswered;
  }

  void add(const std::shared_ptr<Socket>& socket) {
    std::lock_guard lock(mu);
    // Entries are weak, so the list does not keep a finished connection's descriptor open. Expired
    // ones are dropped on each add, which keeps the list near the number of live sockets instead
    // of growing with every connection ever accepted.
    std::erase_if(sockets, [](const std::weak_ptr<Socket>& s) { return s.expired(); });
    sockets.push_back(socket);
  }
  void close_all() {
    // Strong references are gathered under the lock and the sockets closed after it is released,
    // so no socket operation runs with the mutex held. The references also keep each socket alive
    // until its close() returns.
    std::vector<std::shared_ptr<Socket>> open;
    {
      std::lock_guard lock(mu);
      for (auto& weak : sockets) {
        if (auto s = weak.lock()) open.push_back(std::move(s));
      }
      sockets.clear();
    }
    for (auto& s : open) {
      boost::system::error_code ignored;
      s->close(ignored);
    }
  }
};

namespace {

void close_quietly(Socket& s) {
  boost::system::error_code ignored;
  s.close(ignored);
}

// Reads up to the first line feed; none on an early end, a read error or an overlong line.
asio::awaitable<std::optional<std::string>> read_request_line(Socket& connection) {
  // A line may arrive in several pieces, so they are joined here until a line feed shows up. Bytes
  // after the line feed, such as the request headers, are discarded; a carriage return before it
  // stays and is trimmed in request_line_url.
  std::string buffer;
  std::array<char, 1024> chunk{};
  for (;;) {
    auto [ec, n] =
        co_await connection.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return std::nullopt;
    buffer.append(chunk.data(), n);
    if (const auto lf = buffer.find('\n'); lf != std::string::npos) {
      buffer.resize(lf);
      co_return buffer;
    }
    // Checked only after the search for a line feed, so the buffer holds at most 8192 bytes before
    // a read and 8192 + 1024 = 9216 after one.
    if (buffer.size() > kMaxRequestLine) co_return std::nullopt;
  }
}

// The request target resolved against "http://127.0.0.1": one with a scheme is taken whole, a
// scheme-relative one takes "http:", every other one is a path on the base (whose own path is "/").
std::string resolved_on_loopback(std::string_view target) {
  // Index of the first character that cannot belong to a scheme. For "http:" plus a rest it is 4
  // and points at the colon; for "/cb" it is 0, so the target is no scheme; for "1a:b" the colon
  // is found but the leading digit rules a scheme out.
  const auto scheme_end =
      target.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
  const bool has_scheme = scheme_end != std::string_view::npos && scheme_end > 0 &&
                          target[scheme_end] == ':' && std::isalpha(static_cast<unsigned char>(target[0]));
  if (has_scheme) return std::string(target);
  // Has to come before the single-slash test, which would also match and turn the host into part
  // of a path.
  if (target.starts_with("//")) return fmt::format("http:{}", target);
  if (target.starts_with('/')) return fmt::format("http://127.0.0.1{}", target);
  return fmt::format("http://127.0.0.1/{}", target);
}

// Absent and empty differ here: a member that query_items() yields with an empty value is still
// set, so an empty error counts as an error in serve_callback.
struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  std::optional<std::string> state;
};

CallbackQuery read_query(const net::Url& url) {
  CallbackQuery q;
  // The last occurrence of a member counts.
  for (auto& [name, value] : url.query_items()) {
    if (name == "code") q.code = value;
    if (name == "error") q.error = value;
    if (name == "error_description") q.error_description = value;
    if (name == "state") q.state = value;
  }
  return q;
}

asio::awaitable<void> connection_task(std::shared_ptr<Socket> connection, std::shared_ptr<CallbackFlow> flow,
                                      std::shared_ptr<CallbackListeners::Connections> connections) {
  // Gives the place back however the coroutine ends, by return, time-out or exception. The
  // reference stays valid because the parameter that owns the object outlives this local.
  struct Done {
    CallbackListeners::Connections& connections;
    ~Done() { connections.answered(); }
  } done{*connections};
  const auto limit = flow->timeouts().connection;
  // The limit covers the whole exchange, reading the line as well as writing the answer. A
  // connection that delivered a code returns from serve_callback without an answer, so the time it
  // spends held is not counted against this limit.
  auto served = co_await runtime::with_timeout(serve_callback(connection, std::move(flow)), limit);
  if (!served) {
    close_quietly(*connection);
    logging::warn(kLogTarget, "{} dropped a stalled sign-in connection", kLogPrefix);
  }
}

// Out of descriptors or kernel memory: conditions anyone on the machine can cause for a while
// (by opening connections faster than they time out), which pass; the listener waits them out.
bool transient_accept_error(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  return ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM;
}

// Runs until its acceptor is closed or fails for good. A transient error leads to a pause and
// another try, a refused connection to the next accept, and an admitted one to a detached task, so
// a slow browser does not hold up the loop.
asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<CallbackFlow> flow,
                                  std::shared_ptr<CallbackListeners::Connections> connections) {
  auto strand = co_await asio::this_coro::executor;
  bool paused = false;
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec && transient_accept_error(ec) && acceptor->is_open()) {
      // Logged once per run of failures; the flag is cleared only by a successful accept, so a
      // shortage lasting many pauses writes one line.
      if (!paused) logging::info(kLogTarget, "{} sign-in listener paused: {}", kLogPrefix, ec.message());
      paused = true;
      // Without the wait the loop would spin, since accept keeps failing while descriptors are
      // short. If the acceptor is closed during the pause, the next accept fails and the is_open()
      // test below ends the loop without a warning.
      asio::steady_timer pause(strand, kAcceptPause);
      (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (ec) {
      // A closed acceptor is the sign-in ending, not a fault of the listener.
      if (ec != asio::error::operation_aborted && acceptor->is_open()) {
        logging::warn(kLogTarget, "{} sign-in listener stopped: {}", kLogPrefix, ec.message());
        boost::system::error_code ignored;
        acceptor->close(ignored);
      }
      co_return;
    }
    paused = false;
    auto connection = std::make_shared<Socket>(std::move(socket));
    // Past the cap a connection is closed at once, so a flood holds a bounded number of
    // descriptors and the browser's callback finds room as soon as the flood's time runs out.
    if (!connections->admit()) {
      close_quietly(*connection);
      continue;
    }
    // Registered before the task starts, so close_all can find the socket from the first read on.
    // The next line moves this pointer away, while flow and connections are copied because the
    // loop needs them again.
    connections->add(connection);
    asio::co_spawn(strand, connection_task(std::move(connection), flow, connections), asio::detached);
  }
}

// Each step runs only if the ones before it succeeded, so ec keeps the first failure and that is
// what the caller gets. The options must be set before bind to have an effect on it.
std::expected<std::shared_ptr<tcp::acceptor>, boost::system::error_code> listen_on(
    const asio::any_io_executor& strand, const tcp::endpoint& endpoint) {
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  boost::system::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  // Lets a sign-in start again right after the last one while its connections sit in
  // TIME_WAIT; a listener of another program still refuses the bind.
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

}  // namespace

CallbackFlow::CallbackFlow(Provider provider, std::string expected_state, std::string authorisation_url,
                           runtime::OneshotSender<CallbackOutcome> sender, Timeouts timeouts)
    : provider_(std::move(provider)),
      expected_state_(std::move(expected_state)),
      timeouts_(timeouts),
      result_sender_(std::move(sender)),
      authorisation_url_(std::move(authorisation_url)) {}

// std::exchange empties the member under the lock, so one caller gets the sender and at most one
// outcome is sent. A plain move would leave the optional engaged with a moved-from sender inside.
std::optional<runtime::OneshotSender<CallbackOutcome>> CallbackFlow::take_sender() {
  std::lock_guard lock(sender_mu_);
  return std::exchange(result_sender_, std::nullopt);
}

std::optional<std::string> CallbackFlow::take_authorisation_url() {
  std::lock_guard lock(sender_mu_);
  // Set even when the sender has already been spent on a code, so the sign-in can still learn of
  // the second request through started_twice().
  if (!authorisation_url_) started_twice_ = true;
  return std::exchange(authorisation_url_, std::nullopt);
}

// The stored pointer is what keeps the socket open once connection_task has returned and dropped
// its own.
void CallbackFlow::hold(std::shared_ptr<Socket> connection) {
  std::lock_guard lock(waiting_mu_);
  waiting_.push_back(std::move(connection));
}

asio::awaitable<void> CallbackFlow::answer_waiting(SignInOutcome outcome) {
  // The list is swapped out so that the mutex is not held across a co_await, and hold() can run
  // meanwhile.
  std::vector<std::shared_ptr<Socket>> held;
  {
    std::lock_guard lock(waiting_mu_);
    held.swap(waiting_);
  }
  const std::string target = central_result_url(provider_, outcome == SignInOutcome::Succeeded
                                                               ? std::nullopt
                                                               : std::optional<std::string_view>("failed"));
  // Answered one after another, each with its own limit, so a stalled browser delays those behind
  // it by about one held_answer at most. The target string lives in this coroutine's frame because
  // respond only takes a view of it.
  for (auto& connection : held) {
    (void)co_await runtime::with_timeout(respond(*connection, kSeeOther, target), timeouts_.held_answer);
    close_quietly(*connection);
  }
}

Result<std::unique_ptr<CallbackListeners>> CallbackListeners::bind(asio::any_io_executor strand,
                                                                   std::shared_ptr<CallbackFlow> flow) {
  const std::uint16_t port = flow->provider().callback_port;
  std::unique_ptr<CallbackListeners> listeners(new CallbackListeners());
  listeners->connections_ = std::make_shared<Connections>();
  // IPv4 is tried first and its failure returns before a loop has been spawned, so nothing is left
  // running after an error.
  auto v4 = listen_on(strand, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  if (!v4) {
    return std::unexpected(listener_bind_error(std::error_code(v4.error()), port));
  }
  listeners->acceptors_.push_back(std::move(*v4));
  // The IPv6 loopback is a courtesy to browsers that resolve through it; without it the sign-in
  // works the same.
  if (auto v6 = listen_on(strand, tcp::endpoint(asio::ip::address_v6::loopback(), port))) {
    listeners->acceptors_.push_back(std::move(*v6));
  }
  for (auto& acceptor : listeners->acceptors_) {
    asio::co_spawn(strand, accept_loop(acceptor, flow, listeners->connections_), asio::detached);
  }
  return listeners;
}

CallbackListeners::~CallbackListeners() {
  // Acceptors go first so that no new connection arrives while the open ones are closed. The loops
  // still share the acceptors; closing makes their pending accept end with operation_aborted.
  for (auto& acceptor : acceptors_) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  }
  if (connections_) connections_->close_all();
}

// Splits off the first two words and ignores the rest: "GET /cb?code=x HTTP/1.1" gives GET and
// "/cb?code=x", and the version is never looked at. The method is compared case-sensitively.
std::optional<net::Url> request_line_url(std::string_view line) {
  if (!text::is_valid_utf8(line)) return std::nullopt;
  line = text::trim_white_space_end(line);
  std::vector<std::string_view> words;
  while (!line.empty()) {
    line = text::trim_white_space_start(line);
    std::size_t end = 0;
    while (end < line.size() && text::white_space_prefix_length(line.substr(end)) == 0) {
      // Advances by whole UTF-8 sequences, so the white-space test never starts inside a
      // character. This relies on the validity check at the top.
      end += text::utf8_sequence_length(line, end);
    }
    if (end > 0) words.push_back(line.substr(0, end));
    line.remove_prefix(end);
    if (words.size() == 2) break;
  }
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  auto url = net::Url::parse(resolved_on_loopback(words[1]));
  if (!url) return std::nullopt;
  return std::move(*url);
}

asio::awaitable<void> respond(Socket& connection, std::string_view status,
                              std::optional<std::string_view> location) {
  std::string response = fmt::format("HTTP/1.1 {}\r\n", status);
  if (location) response += fmt::format("Location: {}\r\n", *location);
  response += "Content-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  (void)co_await asio::async_write(connection, asio::buffer(response), asio::as_tuple(asio::use_awaitable));
  // Ends the sending side after the response while the socket itself stays open; closing is left
  // to the owner of the connection.
  boost::system::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve_callback(std::shared_ptr<Socket> connection, std::shared_ptr<CallbackFlow> flow) {
  const auto line = co_await read_request_line(*connection);
  if (!line) co_return co_await respond(*connection, kBadRequest, std::nullopt);
  const auto url = request_line_url(*line);
  if (!url) co_return co_await respond(*connection, kBadRequest, std::nullopt);
  if (url->path() == kStartPath) {
    if (auto authorisation = flow->take_authorisation_url()) {
      co_return co_await respond(*connection, kSeeOther, *authorisation);
    }
    // Ends the waiting sign-in with an error, unless an outcome was already sent. The result URL
    // on the next line is a temporary that lives until the co_await finishes, so the view respond
    // takes stays valid.
    if (auto sender = flow->take_sender()) sender->send(std::unexpected(std::string(kStartedTwice)));
    co_return co_await respond(*connection, kSeeOther, central_result_url(flow->provider(), "failed"));
  }
  if (url->path() != kCallbackPath) co_return co_await respond(*connection, kNotFound, std::nullopt);

  const CallbackQuery query = read_query(*url);
  // Comes before error and code are looked at, so a request with a missing or wrong state neither
  // spends the sender nor is held, and the sign-in keeps waiting for the right one.
  if (!query.state || *query.state != flow->expected_state()) {
    co_return co_await respond(*connection, kSeeOther, central_result_url(flow->provider(), "failed"));
  }

  // An error wins when both error and code are present. Only "access_denied" leads to the
  // cancelled page; other errors and a missing code lead to the failed one.
  if (query.error || !query.code) {
    const bool cancelled = query.error && *query.error == "access_denied";
    const std::string message =
        query.error ? authorize_error_message(*query.error, query.error_description) : std::string(kNoCode);
    if (auto sender = flow->take_sender()) sender->send(std::unexpected(message));
    co_return co_await respond(*connection, kSeeOther,
                               central_result_url(flow->provider(), cancelled ? "cancelled" : "failed"));
  }

  // Held before the code is sent, so the sign-in's final answer always finds this connection.
  flow->hold(connection);
  // No response is written here; answer_waiting does that later. A repeated callback with the
  // right state is held as well, but its code is dropped because the sender is gone.
  if (auto sender = flow->take_sender()) sender->send(*query.code);
}

}  // namespace zarn::central_sign_in
