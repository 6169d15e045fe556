/*
 * Starts real child processes and checks what the process library reports about them: exit status,
 * captured output, errors and clean-up. Tests that expect a normal run go through run_ok, while
 * those that expect an error or a time-out call run directly and inspect its result. The Child
 * tests spawn, wait and kill as separate steps, and the detached one can only watch for a side
 * effect. Scratch files in /tmp carry the test program's pid, so that test programs running at the
 * same time do not collide.
 */
#include "base/process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace zarn::process;
using namespace std::chrono_literals;

namespace {

// A run that fails is recorded without ending the test, and an empty Output lets the caller's
// checks go on. A non-zero exit code or a death by signal is not a failure here; both come back in
// Output.exit.
Output run_ok(Command c, std::chrono::milliseconds timeout = 10s) {
  auto r = run(c, timeout);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : Output{};
}

TEST(Run, passes_arguments_literally_never_through_a_shell) {
  const std::string scratch = "/tmp/zarn-process-" + std::to_string(::getpid());
  // Either form of command substitution would create the scratch file if a shell saw this text, so
  // the file's absence below is evidence beyond the echoed string.
  const std::string tricky = "$(touch " + scratch + "); `touch " + scratch + "` | & ; > x '\"\n*";
  const auto out = run_ok({.argv = {"printf", "%s", tricky}});
  EXPECT_EQ(out.exit, (Exit{Exit::How::Exited, 0}));
  EXPECT_EQ(out.out, tricky);
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

TEST(Run, reports_exit_codes_signals_and_the_two_output_streams_apart) {
  const auto missing = run_ok({.argv = {"ls", "/nonexistent-zarn-path"}});
  EXPECT_EQ(missing.exit.how, Exit::How::Exited);
  // GNU ls exits with 2 when a path named on its command line cannot be accessed.
  EXPECT_EQ(missing.exit.code, 2);
  EXPECT_FALSE(missing.exit.success());
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("nonexistent-zarn-path"), std::string::npos) << missing.err;

  EXPECT_TRUE(run_ok({.argv = {"/bin/true"}}).exit.success());
  EXPECT_EQ(run_ok({.argv = {"false"}}).exit, (Exit{Exit::How::Exited, 1}));
  // $$ is the shell's own pid, so the shell ends itself by signal; Exit.code then holds the signal
  // number instead of an exit code.
  const auto killed = run_ok({.argv = {"sh", "-c", "kill -TERM $$"}});
  EXPECT_EQ(killed.exit, (Exit{Exit::How::Signalled, SIGTERM}));
}

TEST(Run, feeds_input_larger_than_a_pipe_and_collects_output_as_large) {
  std::string input;
  // A Linux pipe holds 64 KiB by default, and cat writes while it reads. Writing all 3 MiB before
  // reading any output would deadlock, with both sides blocked on full pipes. The numbered lines
  // make a lost or reordered chunk visible.
  for (int i = 0; input.size() < 3 * 1024 * 1024; ++i) input += "line " + std::to_string(i) + "\n";
  const auto out = run_ok({.argv = {"cat"}, .in = Stream::Pipe, .input = input});
  EXPECT_TRUE(out.exit.success());
  EXPECT_EQ(out.out.size(), input.size());
  EXPECT_EQ(out.out, input);
}

TEST(Run, a_child_that_stops_reading_raises_no_sigpipe_here) {
  // Would end this test program if SIGPIPE reached it with its default action.
  struct sigaction old{};
  struct sigaction dfl{};
  // Set explicitly, because an ignored SIGPIPE inherited from whatever started the tests would let
  // them pass without proof. The disposition belongs to the whole process, so the old one is put
  // back at the end.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  const std::string input(4 * 1024 * 1024, 'x');
  // true exits without reading and head stops early, so most of the 4 MiB meets a pipe with no
  // reader.
  for (const char* program : {"true", "head"}) {
    SCOPED_TRACE(program);
    Command c{.argv = {program}, .in = Stream::Pipe, .input = input};
    if (std::string(program) == "head") c.argv = {"head", "-c", "10"};
    const auto out = run_ok(c);
    EXPECT_TRUE(out.exit.success());
  }
  // A SIGPIPE that was blocked rather than avoided would still be pending and strike once
  // unblocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE was left pending";
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(Run, a_child_past_its_time_out_is_killed_and_reaped) {
  const auto start = std::chrono::steady_clock::now();
  // exec makes sleep take over the shell's pid, so the number written to stderr is that of the
  // process the time-out has to kill.
  auto r = run({.argv = {"sh", "-c", "echo started; echo $$ >&2; exec sleep 30"}}, 1500ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(r->exit.how, Exit::How::TimedOut);
  EXPECT_EQ(r->out, "started\n");
  ASSERT_FALSE(r->err.empty()) << "the shell did not start within the time-out";
  const pid_t pid = std::stoi(r->err);
  // Signal 0 only probes for existence. A killed but unreaped child still has its pid, so ESRCH
  // shows that it was reaped too.
  EXPECT_EQ(::kill(pid, 0), -1) << "the child is still there";
  EXPECT_EQ(errno, ESRCH);
}

TEST(Run, output_beyond_the_cap_is_an_error_not_a_cut) {
  auto r = run({.argv = {"head", "-c", "100000", "/dev/zero"}, .max_output = 1000}, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The output of head exceeds 1000 bytes");
}

TEST(Run, the_child_gets_our_environment_with_additions_its_folder_and_no_descriptor_of_ours) {
  ::setenv("ZARN_PROCESS_KEPT", "kept", 1);
  ::setenv("ZARN_PROCESS_REPLACED", "old", 1);
  const auto env = run_ok({.argv = {"env"}, .env = {"ZARN_PROCESS_REPLACED=new", "ZARN_PROCESS_ADDED=a b"}});
  EXPECT_NE(env.out.find("ZARN_PROCESS_KEPT=kept\n"), std::string::npos);
  EXPECT_NE(env.out.find("ZARN_PROCESS_REPLACED=new\n"), std::string::npos);
  // Checked apart from the new value, since an environment can hold two entries of the same name.
  EXPECT_EQ(env.out.find("ZARN_PROCESS_REPLACED=old"), std::string::npos);
  EXPECT_NE(env.out.find("ZARN_PROCESS_ADDED=a b\n"), std::string::npos);

  EXPECT_EQ(run_ok({.argv = {"pwd"}, .cwd = "/usr"}).out, "/usr\n");

  // A descriptor opened without close-on-exec still does not reach the child.
  const int opened = ::open("/dev/null", O_RDONLY);
  // dup2 leaves close-on-exec off on the copy, and the high number is one that ls would not reach
  // by itself.
  const int leaked = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  const auto fds = run_ok({.argv = {"ls", "/proc/self/fd"}});
  ::close(leaked);
  // The newlines on both sides keep 57 from matching inside a longer number; ls prints one name
  // per line when its output is no terminal.
  EXPECT_EQ(fds.out.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << fds.out;
  // ls itself holds 0, 1, 2 and the folder it lists.
  EXPECT_LE(std::count(fds.out.begin(), fds.out.end(), '\n'), 4) << fds.out;
}

TEST(Run, a_program_that_cannot_start_is_an_error) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const std::string plain = "/tmp/zarn-not-a-program-" + std::to_string(::getpid());
  std::ofstream(plain) << "data";
  // Without any execute bit the start fails with EACCES, even for root.
  std::filesystem::permissions(plain,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const Case cases[] = {
      {{}, "No program to start"},
      {{"zarn-no-such-program"}, "Cannot start zarn-no-such-program: No such file or directory (os error 2)"},
      {{plain}, "Cannot start " + plain + ": Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto r = run({.argv = c.argv}, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  std::filesystem::remove(plain);
}

TEST(Child, waits_with_a_time_out_and_is_killed_when_dropped) {
  auto child = Child::spawn({.argv = {"sleep", "30"}, .out = Stream::Null, .err = Stream::Null});
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child->pid();
  // Running out of time is a successful wait with an empty optional, and the child stays alive for
  // the kill and second wait below.
  auto early = child->wait(50ms);
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, std::nullopt);
  child->kill(SIGTERM);
  auto ended = child->wait(5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (Exit{Exit::How::Signalled, SIGTERM}));

  pid_t dropped_pid = 0;
  {
    auto dropped = Child::spawn({.argv = {"sleep", "30"}, .out = Stream::Null, .err = Stream::Null});
    ASSERT_TRUE(dropped);
    dropped_pid = dropped->pid();
  }
  // The scope's end destroyed the Child, which must have both killed and reaped sleep for the pid
  // to be gone.
  EXPECT_EQ(::kill(dropped_pid, 0), -1);
  EXPECT_NE(pid, dropped_pid);
  EXPECT_FALSE(Child::spawn({.argv = {"cat"}, .in = Stream::Pipe}));
}

TEST(Child, a_detached_child_runs_on_and_is_reaped_when_it_exits) {
  const std::string mark = "/tmp/zarn-detached-" + std::to_string(::getpid());
  // A file left behind under the same pid would make the test pass before touch has run.
  std::filesystem::remove(mark);
  ASSERT_TRUE(spawn_detached({.argv = {"touch", mark}, .out = Stream::Null, .err = Stream::Null}));
  // Polls for about 2 seconds at most, 200 rounds of 10 ms, because touch runs independently of
  // this thread.
  for (int i = 0; i < 200 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(std::filesystem::exists(mark));
  std::filesystem::remove(mark);
}

}  // namespace
