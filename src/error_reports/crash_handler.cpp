// Last-gasp reports for fatal signals and std::terminate.
//
// The signal handler itself only uses async-signal-safe calls (an atomic flag, write, poll,
// sigaction, raise): it wakes a reporter thread started at install time and waits a bounded
// time for it. The reporter builds and sends the event in a normal thread context, which is best
// effort: if the crash left a lock held that the send needs (inside malloc, say), the wait runs
// out and the process dies unreported rather than hanging. std::terminate is not a signal, so its
// handler sends the event directly before handing on to the previous handler.

#include "error_reports/crash_handler.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>

#include "error_reports/client.hpp"
#include "error_reports/event.hpp"

namespace zarn::error_reports {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::mutex g_install_mutex;
const Client* g_client = nullptr;
std::chrono::milliseconds g_timeout{2000};
int g_request_fds[2] = {-1, -1};
int g_done_fds[2] = {-1, -1};
std::thread g_reporter;
struct sigaction g_previous[std::size(kSignals)];
std::terminate_handler g_previous_terminate = nullptr;

std::atomic<bool> g_active{false};
std::atomic<bool> g_reported{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// A stack of its own so a stack overflow can still be reported (for the installing thread).
alignas(16) char g_alt_stack[64 * 1024];

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void report(const std::string& message) {
  const Client* client = g_client;
  if (!client) return;
  auto id = make_event_id();
  if (!id) return;  // no random source: nothing can be sent
  EventFields f{std::move(*id), std::chrono::system_clock::now(), Level::Fatal, message, client->release()};
  client->send_now(event_envelope(f), g_timeout);
}

void reporter_loop() {
  for (;;) {
    int sig = 0;
    const ssize_t n = read(g_request_fds[0], &sig, sizeof sig);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof sig) || sig <= 0) return;
    report(fmt::format("Fatal signal {} ({})", signal_name(sig), sig));
    const char done = 1;
    while (write(g_done_fds[1], &done, 1) < 0 && errno == EINTR) {
    }
  }
}

void on_signal(int sig, siginfo_t*, void*) {
  const int saved_errno = errno;
  if (g_active.load() && !g_reported.exchange(true)) {
    if (write(g_request_fds[1], &sig, sizeof sig) == static_cast<ssize_t>(sizeof sig)) {
      pollfd p{g_done_fds[0], POLLIN, 0};
      const int wait_ms = static_cast<int>(g_timeout.count()) + 1000;
      while (poll(&p, 1, wait_ms) < 0 && errno == EINTR) {
      }
    }
  }
  // Hand the signal to whoever had it before; it is delivered again once this handler returns.
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  errno = saved_errno;
  raise(sig);
}

[[noreturn]] void on_terminate() {
  if (g_active.load() && !g_reported.exchange(true)) {
    std::string what = "std::terminate called without an active exception";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        what = std::string("std::terminate called after an uncaught exception: ") + e.what();
      } catch (...) {
        what = "std::terminate called after an uncaught exception of an unknown type";
      }
    }
    report(what);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void close_pipes() {
  for (int* fds : {g_request_fds, g_done_fds}) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) close(fds[i]);
      fds[i] = -1;
    }
  }
}

}  // namespace

bool install_crash_handlers(const Client& client, std::chrono::milliseconds send_timeout) {
  std::lock_guard lock(g_install_mutex);
  if (g_client) return false;
  if (pipe2(g_request_fds, O_CLOEXEC) != 0 || pipe2(g_done_fds, O_CLOEXEC) != 0) {
    close_pipes();
    return false;
  }
  g_client = &client;
  g_timeout = send_timeout;
  g_reporter = std::thread(reporter_loop);

  stack_t existing{};
  if (sigaltstack(nullptr, &existing) == 0 && (existing.ss_flags & SS_DISABLE)) {
    stack_t ours{};
    ours.ss_sp = g_alt_stack;
    ours.ss_size = sizeof g_alt_stack;
    sigaltstack(&ours, nullptr);
  }
  struct sigaction action{};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  g_previous_terminate = std::set_terminate(on_terminate);
  g_reported = false;
  g_active = true;
  return true;
}

void uninstall_crash_handlers(const Client& client) {
  std::lock_guard lock(g_install_mutex);
  if (g_client != &client) return;
  g_active = false;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  std::set_terminate(g_previous_terminate);
  const int stop = 0;
  while (write(g_request_fds[1], &stop, sizeof stop) < 0 && errno == EINTR) {
  }
  if (g_reporter.joinable()) g_reporter.join();
  close_pipes();
  g_client = nullptr;
}

}  // namespace zarn::error_reports
