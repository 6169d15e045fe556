#pragma once

// The client side of the application's end-to-end command channel (test builds): connects to
// the socket named by ZARN_TEST_CONTROL_SOCKET, calls commands as a page would and listens to
// events. Replies and events arrive on one stream; each kind is sorted out as it is read.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace zarn::testing {

class ControlClient {
 public:
  ControlClient() = default;
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;
  ~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Retries until the application listens or `within` passed.
  bool connect(const std::filesystem::path& socket, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        return true;
      }
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Sends a request object and waits for the reply with its id; none at the deadline.
  std::optional<nlohmann::json> request(nlohmann::json message, std::chrono::milliseconds within) {
    const int id = next_id_++;
    message["id"] = id;
    if (!send_line(message.dump())) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      for (auto it = replies_.begin(); it != replies_.end(); ++it) {
        if ((*it)["id"] == id) {
          auto reply = std::move(*it);
          replies_.erase(it);
          return reply;
        }
      }
      if (!read_more(deadline)) return std::nullopt;
    }
  }

  // {"id":…,"ok":…,"value"|"error":…} of one command.
  std::optional<nlohmann::json> call(const std::string& command,
                                     nlohmann::json args = nlohmann::json::object(),
                                     std::chrono::milliseconds within = std::chrono::seconds(10)) {
    return request({{"cmd", command}, {"args", std::move(args)}}, within);
  }

  bool listen(const std::string& event, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    auto reply = request({{"listen", event}}, within);
    return reply && reply->value("ok", false);
  }

  // The payload of the next event of that name; none at the deadline.
  std::optional<nlohmann::json> next_event(const std::string& event, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if ((*it)["event"] == event) {
          auto payload = std::move((*it)["payload"]);
          events_.erase(it);
          return payload;
        }
      }
      if (!read_more(deadline)) return std::nullopt;
    }
  }

 private:
  bool send_line(std::string line) {
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until at least one more line was sorted, or the deadline.
  bool read_more(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto message = nlohmann::json::parse(buffer_.substr(0, nl), nullptr, false);
        buffer_.erase(0, nl + 1);
        if (message.is_object())
          (message.contains("event") ? events_ : replies_).push_back(std::move(message));
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::deque<nlohmann::json> replies_;
  std::deque<nlohmann::json> events_;
};

}  // namespace zarn::testing
