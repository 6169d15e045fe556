/*
 * With ZARN_TEST_SEAMS defined, serves a Unix socket on which clients send one JSON object per
 * line to call commands, run a script in a window's page, end a page's web process or subscribe to
 * events. One thread accepts and one thread per connection reads; work on the dispatcher or the
 * windows is posted to the main loop and answered from there. Replies can therefore overtake one
 * another, and the echoed id tells which request each belongs to. Other builds get a factory that
 * returns null.
 */
#include "lib/control_channel.hpp"

#ifdef ZARN_TEST_SEAMS

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/logging/targets.hpp"
#include "base/result/result.hpp"
#include "command_registry/command_registry.hpp"
#include "lib/observed_app.hpp"

namespace zarn {
namespace {

namespace log = logging;
constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

// Reads errno, so it must be called before anything else can change it.
std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// One client: its socket, the events it listens to, and one writer at a time.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // The connection list, the reader and pending responders share the object, so the descriptor
  // closes only when the last of them lets go. A late reply thus cannot reach another client
  // through a reused descriptor number.
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }

  // The lock is held for the whole line, because replies and events come from different threads
  // and their bytes must not mix. The text must hold no newline of its own, as a newline ends a
  // message.
  void write_line(std::string line) {
    line.push_back('\n');
    std::lock_guard lock(write_mu_);
    std::size_t done = 0;
    while (done < line.size()) {
      // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that could
      // end the process. send may take only part of the line, hence the loop.
      const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the peer went away; its reader ends the connection
      done += static_cast<std::size_t>(n);
    }
  }

  // Subscribing twice to one event has no further effect. The set has its own mutex, so looking up
  // a subscription does not wait for a write in progress.
  void listen(std::string event) {
    std::lock_guard lock(events_mu_);
    events_.insert(std::move(event));
  }
  bool listens(std::string_view event) {
    std::lock_guard lock(events_mu_);
    return events_.contains(std::string(event));
  }

 private:
  const int fd_;
  std::mutex write_mu_;
  std::mutex events_mu_;
  std::set<std::string> events_;
};

// Answers one call on the connection it came from, exactly once.
class ChannelResponder final : public shell::InvokeResponder {
 public:
  // `id` is JSON text already and goes into the reply unquoted: the string id "a" is held with its
  // quotes, the number 7 as 7.
  ChannelResponder(std::shared_ptr<Connection> connection, std::string id)
      : connection_(std::move(connection)), id_(std::move(id)) {}
  // `json_text` is inserted as it stands, so it must be valid JSON; the plain message given to
  // reject is quoted and escaped first.
  void resolve(std::string json_text) override {
    connection_->write_line(fmt::format(R"({{"id":{},"ok":true,"value":{}}})", id_, json_text));
  }
  void reject(std::string message) override {
    connection_->write_line(
        fmt::format(R"({{"id":{},"ok":false,"error":{}}})", id_, json::dump(json::Value(message))));
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string id_;
};

class SocketChannel final : public ControlChannel {
 public:
  SocketChannel(Dispatcher& dispatcher, ObservedApp& app) : dispatcher_(dispatcher), app_(app) {}

  // May fail at any step; the destructor then releases just what the fields show as acquired.
  Result<void> open(const std::filesystem::path& path) {
    path_ = path;
    sockaddr_un addr{};
    // The path needs room for its closing zero. With the 108 bytes Linux gives sun_path, 107 is
    // the longest accepted; the zeroed struct supplies the terminator that the copy below leaves
    // out.
    if (path.native().size() >= sizeof addr.sun_path)
      return std::unexpected(std::string("socket path too long"));
    // A stale socket of an earlier run may be replaced; any other file is left alone.
    struct stat st{};
    // lstat does not follow links, so a symbolic link is refused even when it points to a socket.
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return std::unexpected(std::string("the path exists and is not a socket"));
      ::unlink(path.c_str());
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return std::unexpected(errno_text("socket"));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return std::unexpected(errno_text("bind"));
    // From here the socket file is this object's own, and the destructor removes it.
    bound_ = true;
    // Private before anyone can connect: nobody can before listen.
    if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(errno_text("chmod"));
    if (::listen(listener_, 8) != 0) return std::unexpected(errno_text("listen"));
    if (::pipe2(wake_, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
    // Registered after the last step that can fail, so a failed open leaves no observer behind.
    // The accepting thread starts last, when everything it uses is in place.
    observer_ = app_.observe(
        [this](std::string_view event, const std::string& payload) { on_event(event, payload); });
    acceptor_ = std::thread([this] { accept_loop(); });
    return {};
  }

  // The order matters: stop events and posted work, end the accepting thread, then the readers,
  // and close the shared descriptors only when no thread polls them.
  ~SocketChannel() override {
    if (observer_ != 0) app_.unobserve(observer_);
    *alive_ = false;
    // The byte is never read; it only makes the pipe readable, which ends the accepting thread's
    // poll.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    // After this join no connection or reader can be added, so the lists below are final.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> readers;
    {
      std::lock_guard lock(mu_);
      // Makes a blocked recv return, so each reader leaves its loop.
      for (auto& c : connections_) ::shutdown(c->fd(), SHUT_RDWR);
      readers = std::move(readers_);
    }
    // Joined without the lock, since each reader takes mu_ on its way out and would otherwise wait
    // for this thread forever.
    for (auto& t : readers) t.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (bound_) ::unlink(path_.c_str());
  }

 private:
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the listener, so a waiting client does not delay the shutdown.
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ucred peer{};
      socklen_t len = sizeof peer;
      // The kernel reports the user of the connecting process. A failed query is handled like a
      // foreign user.
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        log::warn(log::targets::kApp, "{} Test control channel refused a peer of another user",
                  log::kShellPrefix);
        ::close(fd);
        continue;
      }
      auto connection = std::make_shared<Connection>(fd);
      // The connection and its reader are added under one lock. A reader that ends at once waits
      // here before it removes its connection.
      std::lock_guard lock(mu_);
      connections_.push_back(connection);
      readers_.emplace_back([this, connection] { read_loop(connection); });
    }
  }

  // Runs on the connection's own thread until the peer closes, an error occurs or an unfinished
  // line grows too long. Text left without a newline at that point is dropped.
  void read_loop(const std::shared_ptr<Connection>& connection) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(connection->fd(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // One chunk may hold several lines or part of one. Each complete line is handled in order,
      // and the rest stays in the buffer for the next recv.
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (!line.empty()) handle_line(connection, line);
      }
      // Checked after the complete lines were taken out, so the limit bounds only the unfinished
      // remainder.
      if (buffer.size() > kMaxLineBytes) break;
    }
    std::lock_guard lock(mu_);
    // Ends event delivery to this client; responders still holding the connection keep its socket
    // open.
    std::erase(connections_, connection);
  }

  // The keys are tried in a fixed order: listen, eval, terminate_web_process, cmd. A request with
  // both "listen" and "cmd" only subscribes, and a key whose value is not a string counts as
  // absent.
  void handle_line(const std::shared_ptr<Connection>& connection, const std::string& line) {
    auto request = json::parse(line);
    if (!request || !request->is_object()) {
      connection->write_line(fmt::format(R"({{"id":null,"ok":false,"error":{}}})",
                                         json::dump(json::Value("the request is not a JSON object"))));
      return;
    }
    const json::Value* id_value = request->find("id");
    // Any JSON value can serve as the id, and a missing one is answered as null.
    const std::string id = id_value ? json::dump(*id_value) : "null";
    auto responder = std::make_shared<ChannelResponder>(connection, id);
    if (const json::Value* event = request->find("listen"); event && event->is_string()) {
      // Subscribed before the reply is written, so a client that has read the reply misses no
      // later event.
      connection->listen(event->as_string());
      connection->write_line(fmt::format(R"({{"id":{},"ok":true}})", id));
      return;
    }
    if (const json::Value* script = request->find("eval"); script && script->is_string()) {
      const json::Value* window = request->find("window");
      evaluate(window && window->is_string() ? window->as_string() : "app", script->as_string(), responder);
      return;
    }
    if (const json::Value* window = request->find("terminate_web_process"); window && window->is_string()) {
      terminate_web_process(window->as_string(), responder);
      return;
    }
    const json::Value* cmd = request->find("cmd");
    if (!cmd || !cmd->is_string()) {
      responder->reject(
          "the request names none of \"cmd\", \"listen\", \"eval\" and \"terminate_web_process\"");
      return;
    }
    const json::Value* args = request->find("args");
    // The call is presented as coming from the "app" window, whatever "window" the request names.
    // Missing arguments become an empty object.
    shell::Invoke call{.command = cmd->as_string(),
                       .payload = {shell::InvokePayload::Kind::Json, args ? json::dump(*args) : "{}"},
                       .window_label = "app",
                       .origin = "",
                       .responder = responder};
    // On the main thread, as the shell delivers the pages' calls.
    app_.main_loop().post([this, alive = alive_, call = std::move(call)]() mutable {
      // The task holds its own reference to the flag, which therefore outlives the channel. `this`
      // may be used only after the flag has been found true.
      if (!*alive) {
        call.responder->reject("the test control channel closed");
        return;
      }
      // A false return means no command of that name took the call, so the answer has to be given
      // here.
      if (!dispatcher_.handle(call)) call.responder->reject(command_not_found(call.command));
    });
  }

  // In the window's page, on the main thread.
  void evaluate(std::string label, std::string script, std::shared_ptr<ChannelResponder> responder) {
    app_.main_loop().post([this, alive = alive_, label = std::move(label), script = std::move(script),
                           responder = std::move(responder)]() mutable {
      if (!*alive) return responder->reject("the test control channel closed");
      auto window = app_.get_window(label);
      if (!window) return responder->reject("no window " + label);
      // The result may arrive after this task has ended, so the callback owns the responder and
      // does not touch the channel.
      window->evaluate(std::move(script), [responder](Result<std::string> value) {
        if (!value) return responder->reject(value.error());
        responder->resolve(std::move(*value));
      });
    });
  }

  // Ends the web process of the window's page, as a crash would; on the main thread.
  void terminate_web_process(std::string label, std::shared_ptr<ChannelResponder> responder) {
    app_.main_loop().post([this, alive = alive_, label = std::move(label), responder = std::move(responder)] {
      if (!*alive) return responder->reject("the test control channel closed");
      auto window = app_.get_window(label);
      if (!window) return responder->reject("no window " + label);
      if (auto ended = window->terminate_web_process(); !ended) return responder->reject(ended.error());
      // The text is JSON, so the reply reads "value":null.
      responder->resolve("null");
    });
  }

  // Gathers the listeners under the lock but writes after releasing it, so a client slow to read
  // does not hold up accepting or removing connections. The shared pointers keep the gathered
  // connections open meanwhile.
  void on_event(std::string_view event, const std::string& payload) {
    std::vector<std::shared_ptr<Connection>> listeners;
    {
      std::lock_guard lock(mu_);
      for (auto& c : connections_) {
        if (c->listens(event)) listeners.push_back(c);
      }
    }
    if (listeners.empty()) return;
    // `payload` is JSON text already and is inserted unchanged; only the event name needs quoting.
    const std::string line =
        fmt::format(R"({{"event":{},"payload":{}}})", json::dump(json::Value(event)), payload);
    for (auto& c : listeners) c->write_line(line);
  }

  Dispatcher& dispatcher_;
  ObservedApp& app_;
  std::filesystem::path path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  bool bound_ = false;
  // Zero stands for no observer, as -1 does for the descriptors above.
  std::uint64_t observer_ = 0;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::thread acceptor_;
  // Guards connections_ and readers_.
  std::mutex mu_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> readers_;
};

}  // namespace

// Returns null when the variable is unset or empty, and also when opening fails. A failure is only
// logged, so the application runs on without the channel.
std::unique_ptr<ControlChannel> ControlChannel::from_environment(Dispatcher& dispatcher, ObservedApp& app) {
  const char* path = std::getenv("ZARN_TEST_CONTROL_SOCKET");
  if (path == nullptr || *path == '\0') return nullptr;
  auto channel = std::make_unique<SocketChannel>(dispatcher, app);
  if (auto opened = channel->open(path); !opened) {
    log::warn(log::targets::kApp, "{} Test control channel not opened: {}", log::kShellPrefix,
              opened.error());
    return nullptr;
  }
  log::info(log::targets::kApp, "{} Test control channel listening", log::kShellPrefix);
  return channel;
}

}  // namespace zarn

#else

namespace zarn {

std::unique_ptr<ControlChannel> ControlChannel::from_environment(Dispatcher&, ObservedApp&) {
  return nullptr;
}

}  // namespace zarn

#endif
