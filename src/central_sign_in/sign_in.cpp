/*
 * Runs one central sign-in from discovery to the session pair as a coroutine on its own strand.
 * SignInRun::run goes through the steps in a fixed order: discovery, secrets and authorisation
 * URL, listeners, browser, callback, then the two exchanges. CallbackFlow is shared with the
 * listeners and delivers the browser's outcome through a oneshot channel. Success and handled
 * errors both pass through end, which has the waiting browser answered and drops the listeners
 * before the caller gets the result.
 */
#include "central_sign_in/sign_in.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "base/logging/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/timeout.hpp"
#include "central_sign_in/callback_listener.hpp"
#include "central_sign_in/discovery.hpp"
#include "central_sign_in/pkce.hpp"

namespace zarn::central_sign_in {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTimedOut = "Sign in timed out waiting for your browser. Try again.";
constexpr std::string_view kInterrupted = "Sign in was interrupted before your browser came back.";

// One call. Every way out goes through `fail` or `succeed`, which answer the held browser
// connections and stop the listeners before the result leaves.
class SignInRun {
 public:
  enum class State { Discovering, Preparing, WaitingForBrowser, Exchanging, AnsweringBrowser, Done };

  explicit SignInRun(const SignInServices& services) : services_(services) {}

  asio::awaitable<Result<CentralSignInResult>> run() {
    set_state(State::Discovering);
    auto discovery = co_await blocking([&] {
      return central_discovery(services_.transport, services_.provider, services_.timeouts.discovery);
    });
    if (!discovery) co_return co_await fail(std::move(discovery.error()));

    set_state(State::Preparing);
    auto verifier = pkce_verifier();
    if (!verifier) co_return co_await fail(std::move(verifier.error()));
    const std::string challenge = pkce_challenge(*verifier);
    auto state = random_hex(16);
    if (!state) co_return co_await fail(std::move(state.error()));
    auto url = authorize_url(services_.provider, *discovery, challenge, *state);
    if (!url) co_return co_await fail(std::move(url.error()));

    auto [sender, receiver] = runtime::oneshot<CallbackOutcome>();
    // state and url are moved away here and must not be read afterwards; verifier stays with the
    // run because the token request needs it.
    flow_ = std::make_shared<CallbackFlow>(services_.provider, std::move(*state), std::move(*url),
                                           std::move(sender), services_.timeouts);
    // Binding comes before opening the browser, since the page it is sent to is served by these
    // listeners.
    auto listeners = CallbackListeners::bind(co_await asio::this_coro::executor, flow_);
    if (!listeners) co_return co_await fail(std::move(listeners.error()));
    listeners_ = std::move(*listeners);

    logging::info(kLogTarget, "{} opening the browser for central sign-in", kLogPrefix);
    auto opened =
        co_await blocking([&] { return services_.browser.open_url(services_.provider.start_uri()); });
    if (!opened)
      co_return co_await fail(fmt::format("Could not open your browser to sign in: {}", opened.error()));

    set_state(State::WaitingForBrowser);
    // Three layers are unwrapped in turn: no value from with_timeout means the wait ran out, an
    // empty receive means no outcome was delivered, and the outcome itself holds either the code
    // or an error text.
    auto outcome = co_await runtime::with_timeout(receiver.recv(), services_.timeouts.callback);
    if (!outcome) co_return co_await fail(std::string(kTimedOut));
    if (!*outcome) co_return co_await fail(std::string(kInterrupted));
    CallbackOutcome callback = std::move(**outcome);
    if (!callback) co_return co_await fail(std::move(callback.error()));

    set_state(State::Exchanging);
    auto tokens = co_await blocking([&] {
      return central_tokens(services_.transport, services_.provider, *discovery, *callback, *verifier,
                            services_.timeouts.token);
    });
    if (!tokens) co_return co_await fail(std::move(tokens.error()));
    auto session = co_await blocking([&] {
      return exchange_central_tokens(services_.transport, services_.api_url, *tokens,
                                     services_.timeouts.exchange);
    });
    if (!session) co_return co_await fail(std::move(session.error()));
    // The code may have been delivered by whoever took the start address first.
    if (flow_->started_twice()) co_return co_await fail(std::string(kStartedTwice));
    co_return co_await finish(std::move(*session));
  }

 private:
  template <class F>
  static asio::awaitable<std::invoke_result_t<F&>> blocking(F fn) {
    // The lambdas passed in capture the run's locals by reference; each caller awaits the result
    // at once, so its suspended frame keeps those locals alive during the work.
    co_return co_await runtime::spawn_blocking(std::move(fn));
  }

  void set_state(State next) { state_ = next; }

  // The browser's answer is written first, so the caller learns of a failure only after the
  // listeners are gone.
  asio::awaitable<Result<CentralSignInResult>> fail(std::string message) {
    co_await end(SignInOutcome::Failed);
    co_return std::unexpected(std::move(message));
  }

  asio::awaitable<Result<CentralSignInResult>> finish(CentralSignInResult result) {
    co_await end(SignInOutcome::Succeeded);
    co_return result;
  }

  asio::awaitable<void> end(SignInOutcome outcome) {
    // Before the listeners exist no browser connection can be held.
    if (flow_) {
      set_state(State::AnsweringBrowser);
      // Runs while the listeners still exist; resetting them first would close the sockets that
      // are to be answered.
      co_await flow_->answer_waiting(outcome);
    }
    listeners_.reset();
    flow_.reset();
    set_state(State::Done);
  }

  const SignInServices& services_;
  State state_ = State::Discovering;
  std::shared_ptr<CallbackFlow> flow_;
  std::unique_ptr<CallbackListeners> listeners_;
};

}  // namespace

asio::awaitable<Result<CentralSignInResult>> CentralSignIn::start_central_sign_in() {
  // The flow, its accept loops and its connection tasks share one strand, so dropping the
  // listeners can close every socket while no task is using it.
  auto strand = asio::make_strand(runtime::executor());
  // The lambda holds a pointer to services_ and SignInRun a reference, so this CentralSignIn must
  // outlive the awaited call. co_spawn puts the run on the strand, and the caller resumes with its
  // result.
  co_return co_await asio::co_spawn(
      strand,
      [services = &services_]() -> asio::awaitable<Result<CentralSignInResult>> {
        SignInRun run(*services);
        co_return co_await run.run();
      },
      asio::use_awaitable);
}

}  // namespace zarn::central_sign_in
