// A stand-in for another person's call application: it runs under the process name it is given,
// shows windows of a given class and title, and records from the default microphone, until its
// standard input closes. It prints "ready" once its windows are mapped and its recording runs.
//
//   zarn_call_stand_in --name zoom [--class zoom] [--title "Zoom Meeting"] [--title-pad N]
//                      [--windows N] [--record]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::string name = "stand-in", cls, title;
  std::size_t pad = 0, windows = 1;
  bool record = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--name")
      name = next();
    else if (a == "--class")
      cls = next();
    else if (a == "--title")
      title = next();
    else if (a == "--title-pad")
      pad = std::strtoul(next().c_str(), nullptr, 10);
    else if (a == "--windows")
      windows = std::strtoul(next().c_str(), nullptr, 10);
    else if (a == "--record")
      record = true;
  }
  prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);

  Display* display = nullptr;
  if (!cls.empty()) {
    display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "no display\n");
      return 2;
    }
    const std::string full_title = std::string(pad, 'x') + title;
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    const long pid = getpid();
    for (std::size_t w = 0; w < windows; ++w) {
      Window win = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
      XClassHint hint{name.data(), cls.data()};
      XSetClassHint(display, win, &hint);
      XChangeProperty(display, win, net_wm_name, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(full_title.data()),
                      static_cast<int>(full_title.size()));
      XChangeProperty(display, win, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
      XMapWindow(display, win);
    }
    XSync(display, False);
  }

  std::atomic<bool> stop{false};
  std::thread reader;
  pa_simple* stream = nullptr;
  if (record) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), 1920};
    int error = 0;
    stream = pa_simple_new(nullptr, name.c_str(), PA_STREAM_RECORD, nullptr, "call", &spec, nullptr, &attr,
                           &error);
    if (!stream) {
      std::fprintf(stderr, "no recording: %s\n", pa_strerror(error));
      return 3;
    }
    reader = std::thread([&] {
      std::vector<char> buf(1920);
      int err = 0;
      while (!stop && pa_simple_read(stream, buf.data(), buf.size(), &err) >= 0) {
      }
    });
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  // Gone at once, as an application that quits: the server and the display drop what it held.
  std::_Exit(0);
}
