#include "base/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace zarn::process {
namespace {

using Clock = std::chrono::steady_clock;

std::string os_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Started {
  pid_t pid = -1;
  int pidfd = -1;
  int in = -1;  // our ends of the pipes
  int out = -1;
  int err = -1;
};

// Everything posix_spawn needs, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
    for (int& fd : child_ends_) close_fd(fd);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  std::vector<int> child_ends_;
};

std::vector<std::string> merged_environment(const std::vector<std::string>& additions) {
  std::vector<std::string> out;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced =
        std::ranges::any_of(additions, [&](const std::string& a) { return name_of(a) == name_of(entry); });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& a : additions) out.push_back(a);
  return out;
}

Result<Started> start(const Command& c) {
  if (c.argv.empty() || c.argv.front().empty()) return std::unexpected(std::string("No program to start"));
  const std::string& program = c.argv.front();
  auto fail = [&](int err) { return std::unexpected("Cannot start " + program + ": " + os_text(err)); };

  SpawnSetup setup;
  Started s;
  auto connect = [&](Stream how, int target, int& ours) -> bool {
    switch (how) {
      case Stream::Inherit:
        return true;
      case Stream::Null:
        return posix_spawn_file_actions_addopen(&setup.actions_, target, "/dev/null",
                                                target == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
      case Stream::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        const int child = target == 0 ? fds[0] : fds[1];
        ours = target == 0 ? fds[1] : fds[0];
        setup.child_ends_.push_back(child);
        // dup2 clears close-on-exec on the child's copy.
        return posix_spawn_file_actions_adddup2(&setup.actions_, child, target) == 0;
      }
    }
    return false;
  };
  auto close_ours = [&] {
    close_fd(s.in);
    close_fd(s.out);
    close_fd(s.err);
  };
  if (!connect(c.in, 0, s.in) || !connect(c.out, 1, s.out) || !connect(c.err, 2, s.err)) {
    const int err = errno;
    close_ours();
    return fail(err);
  }
  if (!c.cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions_, c.cwd.c_str());
  // No descriptor of ours reaches the child, whether or not its opener set close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr_, &none);
  posix_spawnattr_setsigdefault(&setup.attr_, &all);
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** env = environ;
  if (!c.env.empty()) {
    env_strings = merged_environment(c.env);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  const bool on_path = program.find('/') == std::string::npos;
  const int rc =
      on_path ? ::posix_spawnp(&s.pid, program.c_str(), &setup.actions_, &setup.attr_, args.data(), env)
              : ::posix_spawn(&s.pid, program.c_str(), &setup.actions_, &setup.attr_, args.data(), env);
  if (rc != 0) {
    close_ours();
    return fail(rc);
  }
  // Without a process descriptor (an old kernel) the wait falls back to polling.
  s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s.pid, 0));
  return s;
}

Exit exit_of(int status) {
  if (WIFSIGNALED(status)) return Exit{Exit::How::Signalled, WTERMSIG(status)};
  return Exit{Exit::How::Exited, WEXITSTATUS(status)};
}

// The exit of `pid` if it ends before `deadline`.
std::optional<Exit> wait_until(pid_t pid, int pidfd, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return exit_of(status);
    // Reaped by someone else: ended, with no status to tell.
    if (r < 0 && errno != EINTR) return Exit{Exit::How::Exited, -1};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// SIGPIPE blocked on this thread while we write to a child; one raised by our own writes is
// taken back before the mask is restored, so it is never delivered later.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// Reads what is there now; false at end of stream.
bool drain(int fd, std::string& into) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

Result<Output> run(const Command& command, std::chrono::milliseconds timeout) {
  Started s = TRY(start(command));
  const auto deadline = Clock::now() + timeout;
  for (int fd : {s.in, s.out, s.err})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  SigpipeGuard guard;
  Output result;
  std::size_t written = 0;
  if (s.in >= 0 && command.input.empty()) close_fd(s.in);
  std::optional<Exit> exit;
  auto finish = [&] {
    close_fd(s.in);
    close_fd(s.out);
    close_fd(s.err);
    close_fd(s.pidfd);
  };

  while (!exit || s.in >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (!exit) {
        kill_and_reap(s.pid);
        exit = Exit{Exit::How::TimedOut, SIGKILL};
      }
      break;
    }
    pollfd fds[4];
    int n = 0;
    int in_at = -1, out_at = -1, err_at = -1, pid_at = -1;
    if (s.in >= 0) fds[in_at = n++] = {s.in, POLLOUT, 0};
    if (s.out >= 0) fds[out_at = n++] = {s.out, POLLIN, 0};
    if (s.err >= 0) fds[err_at = n++] = {s.err, POLLIN, 0};
    if (!exit && s.pidfd >= 0) fds[pid_at = n++] = {s.pidfd, POLLIN, 0};
    const int wait_ms =
        (!exit && s.pidfd < 0) ? 5 : static_cast<int>(std::min<long long>(left.count(), 60'000));
    if (::poll(fds, static_cast<nfds_t>(n), wait_ms) < 0 && errno != EINTR) break;

    if (in_at >= 0 && fds[in_at].revents != 0) {
      const ssize_t w = ::write(s.in, command.input.data() + written, command.input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A child that stops reading (EPIPE) simply gets no more input.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == command.input.size()) close_fd(s.in);
    }
    if (out_at >= 0 && fds[out_at].revents != 0 && !drain(s.out, result.out)) close_fd(s.out);
    if (err_at >= 0 && fds[err_at].revents != 0 && !drain(s.err, result.err)) close_fd(s.err);
    if (result.out.size() > command.max_output || result.err.size() > command.max_output) {
      if (!exit) kill_and_reap(s.pid);
      finish();
      return std::unexpected("The output of " + command.argv.front() + " exceeds " +
                             std::to_string(command.max_output) + " bytes");
    }
    if (!exit && (pid_at < 0 || fds[pid_at].revents != 0)) exit = wait_until(s.pid, -1, Clock::now());
    // Once it has exited, what it wrote is in the pipes; a descendant that still holds them
    // open is not waited for.
    if (exit) {
      close_fd(s.in);
      if (s.out >= 0) drain(s.out, result.out);
      if (s.err >= 0) drain(s.err, result.err);
    }
  }
  finish();
  result.exit = *exit;
  if (result.out.size() > command.max_output || result.err.size() > command.max_output)
    return std::unexpected("The output of " + command.argv.front() + " exceeds " +
                           std::to_string(command.max_output) + " bytes");
  return result;
}

Result<Child> Child::spawn(const Command& command) {
  if (command.in == Stream::Pipe || command.out == Stream::Pipe || command.err == Stream::Pipe)
    return std::unexpected(
        std::string("A spawned child's streams are inherited or null; run() handles pipes"));
  Started s = TRY(start(command));
  return Child(s.pid, s.pidfd);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ > 0) kill_and_reap(pid_);
  pid_ = -1;
  close_fd(pidfd_);
}

Result<std::optional<Exit>> Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::unexpected(std::string("The child has already been waited for"));
  auto exit = wait_until(pid_, pidfd_, Clock::now() + timeout);
  if (exit) {
    pid_ = -1;
    close_fd(pidfd_);
  }
  return exit;
}

void Child::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

void Child::detach() {
  if (pid_ > 0) {
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
  close_fd(pidfd_);
}

Result<void> spawn_detached(const Command& command) {
  auto child = TRY(Child::spawn(command));
  child.detach();
  return {};
}

}  // namespace zarn::process
