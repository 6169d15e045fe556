#include "platform/shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "base/fs/fs.hpp"
#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/paths/paths.hpp"
#include "base/result/result.hpp"

namespace zarn::shell::single_instance {
namespace {

namespace fs = std::filesystem;
namespace log = logging;
// The whole exchange on one connection, not each read: a client that trickles its message would
// otherwise hold the running instance, and every launch queued behind it, for as long as it likes.
constexpr std::chrono::milliseconds kConnectionDeadline{2000};

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadline_from_now() { return std::chrono::steady_clock::now() + kConnectionDeadline; }

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

Result<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof(addr.sun_path)) return std::unexpected("single-instance socket path too long");
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Waits for `fd` to become ready for `events`; false once `deadline` passed or on error.
bool wait_for(int fd, short events, Deadline deadline) {
  pollfd p{.fd = fd, .events = events, .revents = 0};
  int n;
  do {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    n = ::poll(&p, 1, static_cast<int>(left));
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

bool write_all(int fd, std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads to end of stream; none when the peer sends more than `limit` or is not done by `deadline`.
std::optional<std::string> read_all(int fd, std::size_t limit, Deadline deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Hands the launch over a connection to the running instance.
bool hand_over(int fd, const Launch& launch) {
  if (!write_all(fd, write_message(launch), deadline_from_now())) return false;
  ::shutdown(fd, SHUT_WR);
  // The running instance answers once it has taken the launch; its silence still means it runs.
  (void)read_all(fd, 16, deadline_from_now());
  return true;
}

void serve_one(int conn, const std::function<void(Launch)>& deliver) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !peer_allowed(cred.uid, ::getuid())) {
    log::warn(log::targets::kApp, "{} second-instance connection refused: another user", log::kShellPrefix);
    return;
  }
  const Deadline deadline = deadline_from_now();
  auto text = read_all(conn, kMaxMessageBytes, deadline);
  auto launch = text ? parse_message(*text) : std::nullopt;
  if (!launch) {
    log::warn(log::targets::kApp, "{} second-instance message dropped: malformed", log::kShellPrefix);
    return;
  }
  (void)write_all(conn, "ok\n", deadline);
  deliver(std::move(*launch));
}

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(plugins::SecondInstance cb, InstanceSocket socket)
      : callback_(std::move(cb)), listener_(socket.release()) {}
  ~SingleInstancePlugin() override {
    if (listener_ >= 0) {
      stopping_ = true;
      ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked poll/accept
      if (thread_.joinable()) thread_.join();
      ::close(listener_);
    }
  }
  std::string_view name() const override { return "single-instance"; }

  void setup(AppHandle& app) override {
    if (listener_ < 0) return;
    thread_ = std::thread([this, &app] {
      auto deliver = [this, &app](Launch launch) {
        app.main_loop().post([this, &app, launch = std::move(launch)]() mutable {
          if (callback_) callback_(app, std::move(launch.argv), std::move(launch.cwd));
        });
      };
      while (!stopping_) {
        pollfd p{.fd = listener_, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        if (stopping_ || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
        int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        Fd guard(conn);
        serve_one(conn, deliver);
      }
    });
  }

 private:
  plugins::SecondInstance callback_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

bool peer_allowed(uid_t peer_uid, uid_t own_uid) { return peer_uid == own_uid; }

Result<fs::path> socket_path() { return TRY(paths::runtime_dir()) / kSocketName; }

std::string write_message(const Launch& launch) { return json::write_text(launch); }

std::optional<Launch> parse_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return std::nullopt;
  auto j = json::parse_payload(text);
  // Exactly the two members: a message with more was not written by us.
  if (!j || !j->is_object() || j->as_object().size() != 2) return std::nullopt;
  auto launch = json::read_value<Launch>(*j);
  if (!launch) return std::nullopt;
  return std::move(*launch);
}

InstanceSocket& InstanceSocket::operator=(InstanceSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceSocket::~InstanceSocket() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path lock_path(const fs::path& socket) {
  fs::path out = socket;
  out += ".lock";
  return out;
}

namespace {

// Holds an exclusive lock on the lock file for as long as it lives.
class ClaimLock {
 public:
  static Result<ClaimLock> take(const fs::path& path) {
    const mode_t old = ::umask(0177);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::umask(old);
    if (fd < 0) return std::unexpected(errno_text("open " + path.native()));
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const std::string why = errno_text("lock " + path.native());
      ::close(fd);
      return std::unexpected(why);
    }
    return ClaimLock(fd);
  }
  ClaimLock(ClaimLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~ClaimLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the lock
  }

 private:
  explicit ClaimLock(int fd) : fd_(fd) {}
  int fd_;
};

// A connection to the running instance, none when nobody listens, or the failure.
enum class Probe { Running, Free, Failed };
Probe connect_to(const sockaddr_un& addr, Fd& s) {
  s.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return Probe::Failed;
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return Probe::Running;
  return (errno == ECONNREFUSED || errno == ENOENT) ? Probe::Free : Probe::Failed;
}

}  // namespace

Result<Claim> claim(const Launch& launch, const fs::path& path) {
  auto addr = TRY(address_of(path));
  Fd running(-1);
  {
    // Connect, unlink, bind and listen as one step: a launch that finds no instance must not
    // remove the socket another launch has just bound.
    auto lock = TRY(ClaimLock::take(lock_path(path)));
    switch (connect_to(addr, running)) {
      case Probe::Failed:
        return std::unexpected(errno_text("single-instance check failed"));
      case Probe::Running:
        break;
      case Probe::Free: {
        Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (s.fd < 0) return std::unexpected(errno_text("socket"));
        // Nobody answers on an existing socket file: a crashed instance left it.
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
        const mode_t old = ::umask(0177);
        const int bound = ::bind(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::umask(old);
        if (bound != 0) return std::unexpected(errno_text("bind " + path.native()));
        if (::listen(s.fd, 64) != 0) return std::unexpected(errno_text("listen"));
        return Claim{.role = Role::Primary, .socket = InstanceSocket(s.release())};
      }
    }
  }
  // Outside the lock: the running instance may take a moment to answer.
  if (!hand_over(running.fd, launch)) return std::unexpected(errno_text("single-instance hand-over failed"));
  return Claim{.role = Role::Secondary, .socket = {}};
}

Result<Claim> claim(const Launch& launch) {
  auto path = TRY(socket_path());
  return claim(launch, path);
}

std::unique_ptr<Plugin> plugin(plugins::SecondInstance callback, InstanceSocket socket) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(socket));
}

}  // namespace zarn::shell::single_instance

namespace zarn::shell::plugins {

std::unique_ptr<Plugin> single_instance(SecondInstance callback) {
  return single_instance::plugin(std::move(callback), single_instance::InstanceSocket{});
}

}  // namespace zarn::shell::plugins
