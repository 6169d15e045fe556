#pragma once

// Child processes for the end-to-end tests: started with argv (never a shell), their output
// read line by line with a deadline, and ended by the test that started them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zarn::e2e {

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts argv[0] from PATH with `env` added to the environment; stdin and stdout are pipes.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
             bool keep_stderr = true) {
    return spawn(argv, env, keep_stderr ? Stderr::Inherit : Stderr::Drop);
  }
  // The same with standard error read as part of the output, for tests that search all of it.
  bool start_with_stderr_in_output(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env) {
    return spawn(argv, env, Stderr::IntoOutput);
  }

 private:
  enum class Stderr { Inherit, Drop, IntoOutput };
  static constexpr const char* kClosedPort = "http://127.0.0.1:9";
  static constexpr const char* kClosedByDefault[] = {"ZARN_TEST_BUILTIN_API_URL",
                                                     "ZARN_TEST_BUILTIN_WEBAPP_URL",
                                                     "ZARN_TEST_BUILTIN_TRANSCRIPTION_API_URL",
                                                     "ZARN_TEST_BUILTIN_DOWNLOAD_BASE_URL",
                                                     "ZARN_TEST_BUILTIN_CENTRAL_ISSUER",
                                                     "ZARN_TEST_WEB_PROXY"};
  bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, Stderr err) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (err == Stderr::Drop) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (err == Stderr::IntoOutput) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      bool replaced = false;
      for (const auto& add : env)
        if (s.substr(0, s.find('=') + 1) == add.substr(0, add.find('=') + 1)) replaced = true;
      if (!replaced) envs.push_back(s);
    }
    for (const auto& add : env) envs.push_back(add);
    // The product's own hosts are never reached from a test: what a test does not point at a
    // fake of its own goes to a closed port on this machine, the web views' traffic included.
    for (const char* key : kClosedByDefault) {
      const std::string prefix = std::string(key) + "=";
      const bool named =
          std::any_of(envs.begin(), envs.end(), [&](const std::string& e) { return e.starts_with(prefix); });
      if (!named) envs.push_back(prefix + kClosedPort);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return true;
  }

 public:
  // The next line of output, or nullopt at the deadline or end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || stdout_ < 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) {
        close(stdout_);
        stdout_ = -1;
        if (buffer_.empty()) return std::nullopt;
        buffer_ += '\n';
        continue;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Writes to the child's standard input; false when it is closed.
  bool write(std::string_view bytes) {
    if (stdin_ < 0) return false;
    return ::write(stdin_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // Waits up to `within` for the exit code; nullopt if it is still running. `usage`, when given,
  // receives the child's own resource use (CPU time, peak resident memory).
  std::optional<int> wait(std::chrono::milliseconds within, rusage* usage = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (pid_ > 0) {
      int status = 0;
      pid_t r = wait4(pid_, &status, WNOHANG, usage);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      usleep(20'000);
    }
    return std::nullopt;
  }

  void stop() {
    close_stdin();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!wait(std::chrono::milliseconds(3000))) {
        kill(pid_, SIGKILL);
        wait(std::chrono::milliseconds(3000));
      }
    }
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

// Runs a tool to completion and returns its standard output.
inline std::string capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Child c;
  if (!c.start(argv, env, false)) return "";
  std::string out;
  while (auto line = c.read_line(std::chrono::milliseconds(10000))) out += *line + "\n";
  c.wait(std::chrono::milliseconds(10000));
  return out;
}

}  // namespace zarn::e2e
