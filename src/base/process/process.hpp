#pragma once

// The one way Zarn starts another program: posix_spawn with an argument vector, never a shell,
// so no argument can become a command. argv[0] is a path, or a name looked up on PATH.
//
// - The child starts with default signal dispositions and an empty signal mask, and with no
//   descriptor of ours beyond 0, 1 and 2 (everything from 3 up is closed in the child).
// - Each standard stream is inherited, connected to /dev/null, or a pipe of ours.
// - Writing a child's input never raises SIGPIPE in our process: a child that exits without
//   reading ends the write quietly.
// - `run` waits with a time-out; a child still running then is killed (SIGKILL) and reaped, so
//   nothing is left behind. A child's output beyond `max_output` bytes on either stream is an
//   error (the child is killed), never silently cut.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::process {

enum class Stream { Inherit, Null, Pipe };

struct Command {
  std::vector<std::string> argv;
  // "NAME=value" entries added to our environment, replacing variables of the same name.
  std::vector<std::string> env;
  // The child's working folder; ours when empty.
  std::filesystem::path cwd;
  // With Stream::Pipe, `input` is written to the child's standard input, which is then closed.
  Stream in = Stream::Null;
  std::string input;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  std::size_t max_output = 16 * 1024 * 1024;
};

struct Exit {
  enum class How { Exited, Signalled, TimedOut };
  How how = How::Exited;
  // The exit status, or the signal that ended it; -1 when another waiter took the status.
  int code = 0;
  bool success() const { return how == How::Exited && code == 0; }
  friend bool operator==(const Exit&, const Exit&) = default;
};

struct Output {
  Exit exit;
  std::string out;  // empty unless Stream::Pipe
  std::string err;
};

// Starts the command, feeds its input, collects its output and waits up to `timeout`.
Result<Output> run(const Command& command, std::chrono::milliseconds timeout);

// A running child whose streams are not handled here (Stream::Pipe is refused: use `run`).
class Child {
 public:
  static Result<Child> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is killed and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  // The exit, or none when it is still running after `timeout`.
  Result<std::optional<Exit>> wait(std::chrono::milliseconds timeout);
  // Sends `signal` to a child not yet reaped.
  void kill(int signal);
  // Leaves the child running; a thread of ours reaps it when it exits.
  void detach();

 private:
  Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
};

// Starts a program that runs on its own (an opener, a file manager): nothing waits for it, and it
// is reaped when it exits.
Result<void> spawn_detached(const Command& command);

}  // namespace zarn::process
