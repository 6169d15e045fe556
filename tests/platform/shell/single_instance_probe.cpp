// One launch of the application as far as the single-instance claim: says "ready", waits until
// the barrier file's lock lifts, claims the socket and says "primary" or "secondary". The primary keeps the
// socket until it is ended, as the running instance would.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "platform/shell/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int barrier = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (barrier < 0) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  if (::flock(barrier, LOCK_SH) != 0) return 2;
  namespace si = zarn::shell::single_instance;
  auto claimed = si::claim({.argv = {"zarn", "zarn://probe"}, .cwd = "/"}, argv[1]);
  if (!claimed) {
    std::printf("error %s\n", claimed.error().c_str());
    return 1;
  }
  std::printf("%s\n", claimed->role == si::Role::Primary ? "primary" : "secondary");
  std::fflush(stdout);
  if (claimed->role == si::Role::Secondary) return 0;
  // Takes each hand-over as the running instance does, answering once it has the whole message.
  for (;;) {
    const int conn = ::accept(claimed->socket.fd(), nullptr, nullptr);
    if (conn < 0) continue;
    char buf[4096];
    while (::read(conn, buf, sizeof buf) > 0) {
    }
    (void)::send(conn, "ok\n", 3, MSG_NOSIGNAL);
    ::close(conn);
  }
}
