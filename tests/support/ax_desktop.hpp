#pragma once

// A private desktop for the accessibility, keystroke and clipboard tests: an X server, a session
// bus with the accessibility bus switched on, and a light window manager, in a folder of its own.
// It also points this test process at that desktop, so the layers under test and the GTK
// applications started here meet only each other.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

#ifndef ZARN_AX_TARGET_APP
#define ZARN_AX_TARGET_APP "zarn_ax_target_app"
#endif
#ifndef ZARN_AX_WEB_TARGET_APP
#define ZARN_AX_WEB_TARGET_APP "zarn_ax_web_target_app"
#endif

namespace zarn::testing {

// The desktop's processes answer ahead of the machine's other work where the test may ask for
// that (as root): the accessibility time-out is half a second, and a loaded machine otherwise
// makes a merely busy application look hung.
inline void prefer(pid_t pid) { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), -10); }

// One running instance of the GTK target application.
class TargetApp {
 public:
  // Starts the application, with `env` added to its environment, and waits until its window is
  // the active one.
  std::optional<std::string> start(const std::string& name, const std::string& title,
                                   const std::vector<std::string>& env = {}) {
    return start_program({ZARN_AX_TARGET_APP, "--name", name, "--title", title}, env);
  }
  // The WebKit page instead (it takes no commands).
  std::optional<std::string> start_web(const std::vector<std::string>& env = {}) {
    return start_program({ZARN_AX_WEB_TARGET_APP}, env);
  }

  std::optional<std::string> start_program(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& env = {}) {
    if (!child_.start(argv, env, false)) {
      return "the target application could not be started";
    }
    prefer(child_.pid());
    auto line = child_.read_line(std::chrono::seconds(30));
    if (!line || line->rfind("ready ", 0) != 0) return "the target application did not become ready";
    pid_ = std::stoi(line->substr(6));
    return std::nullopt;
  }

  // Sends one command and returns its answer line ("ok", "text …", "error …"). Lines the
  // application printed on its own ("activate …") are kept for `next_event`.
  std::string command(const std::string& line) {
    write_line(line);
    for (;;) {
      auto answer = child_.read_line(std::chrono::seconds(20));
      if (!answer) return "error no answer";
      if (answer->rfind("activate ", 0) == 0) {
        events_.push_back(*answer);
        continue;
      }
      return *answer;
    }
  }

  // Sends a command without waiting for its answer (for "block", whose answer comes first).
  void write_line(const std::string& line) { child_.write(line + "\n"); }

  // The next line the application printed by itself, within `within`.
  std::optional<std::string> next_event(std::chrono::milliseconds within) {
    if (!events_.empty()) {
      auto e = events_.front();
      events_.erase(events_.begin());
      return e;
    }
    return child_.read_line(within);
  }

  // "text <t> <a> <b>" of a widget, split.
  struct State {
    std::string text;
    int selection_start = -1, selection_end = -1;
  };
  State get(const std::string& widget) {
    auto line = command("get " + widget);
    State s;
    if (line.rfind("text ", 0) != 0) return s;
    auto body = line.substr(5);
    auto last = body.rfind(' ');
    auto prev = body.rfind(' ', last - 1);
    s.selection_start = std::stoi(body.substr(prev + 1, last - prev - 1));
    s.selection_end = std::stoi(body.substr(last + 1));
    s.text = unescape(body.substr(0, prev));
    return s;
  }

  pid_t pid() const { return pid_; }
  void stop() { child_.stop(); }

  static std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\\') {
        out += "\\\\";
      } else {
        out += c;
      }
    }
    return out;
  }

 private:
  static std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) {
        char n = s[++i];
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
      } else {
        out += s[i];
      }
    }
    return out;
  }
  e2e::Child child_;
  pid_t pid_ = -1;
  std::vector<std::string> events_;
};

// Debian's Chromium showing one page of ours, with its accessibility tree built for the bus.
class BrowserPage {
 public:
  static bool available() { return ::access(kChromium, X_OK) == 0; }

  // Writes `html` to a page in `dir` and opens it; the browser's profile lives there too.
  std::optional<std::string> start(const std::filesystem::path& dir, const std::string& html) {
    std::filesystem::create_directories(dir / "profile");
    page_ = dir / "page.html";
    std::ofstream(page_) << html;
    if (!child_.start({kChromium, "--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
                       "--disable-gpu", "--user-data-dir=" + (dir / "profile").string(), url()},
                      {}, false))
      return "chromium could not be started";
    prefer(child_.pid());
    return std::nullopt;
  }
  std::string url() const { return "file://" + page_.string(); }
  void stop() { child_.stop(); }

 private:
  static constexpr const char* kChromium = "/usr/bin/chromium";
  std::filesystem::path page_;
  e2e::Child child_;
};

// Starts a target with `start` and waits until its window, titled `title`, is the active one. A
// freshly started xfwm4 now and then leaves the first new window unfocused; the user would click
// it, so this activates it.
template <class Start>
std::optional<std::string> start_in_front(Start start, const std::string& title) {
  using namespace std::chrono_literals;
  std::atomic<bool> started{false};
  std::thread activate([&] {
    for (int i = 0; i < 60 && !started.load(); ++i) {
      std::this_thread::sleep_for(500ms);
      if (started.load()) break;
      e2e::Child xdotool;
      if (xdotool.start({"xdotool", "search", "--name", "^" + title + "$", "windowactivate"}, {}, false))
        (void)xdotool.wait(5s);
    }
  });
  auto failed = start();
  started = true;
  activate.join();
  return failed;
}

// The environment of the real binary on this desktop: its own folders under `base`, its command
// channel at `control`, its windows kept off the accessibility bus (the target applications are
// on it).
inline std::vector<std::string> app_environment(const std::filesystem::path& base,
                                                const std::filesystem::path& control) {
  for (auto d : {"config", "data", "state", "cache", "tmp", "run"})
    std::filesystem::create_directories(base / d);
  std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all);
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (base / "config").string(),
                                  "XDG_DATA_HOME=" + (base / "data").string(),
                                  "XDG_STATE_HOME=" + (base / "state").string(),
                                  "XDG_CACHE_HOME=" + (base / "cache").string(),
                                  "XDG_RUNTIME_DIR=" + (base / "run").string(),
                                  "TMPDIR=" + (base / "tmp").string(),
                                  "ZARN_TEST_CONTROL_SOCKET=" + control.string(),
                                  "GDK_BACKEND=x11",
                                  "NO_AT_BRIDGE=1",
                                  "LIBGL_ALWAYS_SOFTWARE=1"};
  if (::geteuid() == 0) {
    env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  }
  return env;
}

enum class XSecurity { Off, On };
// matchbox fills the screen with the active window; xfwm4 leaves each window where it is put.
enum class WindowManager { Matchbox, Xfwm4 };

class AxDesktop {
 public:
  AxDesktop() = default;
  AxDesktop(const AxDesktop&) = delete;
  AxDesktop& operator=(const AxDesktop&) = delete;
  ~AxDesktop() { stop(); }

  // Starts everything and exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME and
  // XAUTHORITY into this process. With XSecurity::On the server also hands out untrusted
  // cookies (`untrusted_authority`). Returns why it could not, or nothing.
  std::optional<std::string> start(XSecurity security = XSecurity::Off,
                                   WindowManager manager = WindowManager::Matchbox) {
    using namespace std::chrono_literals;
    char tmpl[] = "/tmp/zarn-ax-XXXXXX";
    if (!::mkdtemp(tmpl)) return "no temporary folder";
    base_ = tmpl;
    ::chmod(base_.c_str(), 0700);
    // Before anything starts: the bus and the accessibility launcher inherit these.
    ::setenv("HOME", base_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    ::unsetenv("NO_AT_BRIDGE");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    std::vector<std::string> xvfb{"Xvfb",        "-displayfd", "1",   "-screen", "0",
                                  "1280x800x24", "-nolisten",  "tcp", "-noreset"};
    std::string cookie;
    if (security == XSecurity::On) {
      cookie = random_hex(16);
      auto server_auth = (base_ / "server.auth").string();
      if (!run({"xauth", "-q", "-f", server_auth, "add", ":0", "MIT-MAGIC-COOKIE-1", cookie}))
        return "xauth failed";
      xvfb.insert(xvfb.end(), {"-auth", server_auth});
    }
    // This process first: what it starts inherits its priority.
    prefer(::getpid());
    if (!xvfb_.start(xvfb, {}, false)) return "Xvfb could not be started";
    auto display = xvfb_.read_line(20s);
    if (!display) return "Xvfb did not start";
    display_ = ":" + *display;
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (security == XSecurity::On) {
      trusted_ = (base_ / "trusted.auth").string();
      untrusted_ = (base_ / "untrusted.auth").string();
      if (!run({"xauth", "-q", "-f", trusted_, "add", display_, "MIT-MAGIC-COOKIE-1", cookie}))
        return "xauth failed";
      ::setenv("XAUTHORITY", trusted_.c_str(), 1);
      if (!run({"xauth", "-q", "-f", untrusted_, "generate", display_, ".", "untrusted", "timeout", "0"}))
        return "xauth could not generate an untrusted cookie";
    }
    auto bus_path = (base_ / "bus").string();
    if (!bus_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus_path,
                     "--print-address=1"},
                    {}, false)) {
      return "dbus-daemon could not be started";
    }
    auto address = bus_.read_line(20s);
    if (!address) return "dbus-daemon did not start";
    bus_address_ = *address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    // Starts the accessibility bus, then switches accessibility on as a screen reader would.
    if (!run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
              "org.a11y.Bus.GetAddress"}))
      return "the accessibility bus did not start";
    if (!run({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
              "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
              "variant:boolean:true"}))
      return "accessibility could not be switched on";
    const std::vector<std::string> wm =
        manager == WindowManager::Xfwm4
            ? std::vector<std::string>{"xfwm4", "--compositor=off", "--sm-client-disable"}
            : std::vector<std::string>{"matchbox-window-manager", "-use_titlebar", "no"};
    if (!wm_.start(wm, {}, false)) return "no window manager";
    // Ready when the manager's check window answers with its name (a stale root hint would not).
    for (int i = 0; i < 200; ++i) {
      auto check = e2e::capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {});
      auto hash = check.find("# 0x");
      if (hash != std::string::npos) {
        auto id = check.substr(hash + 2, check.find_first_of("\n,", hash) - hash - 2);
        auto name = e2e::capture({"xprop", "-id", id, "_NET_WM_NAME"}, {});
        if (name.find('"') != std::string::npos) return std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    return "the window manager did not become ready";
  }

  void stop() {
    wm_.stop();
    bus_.stop();
    xvfb_.stop();
    if (!base_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(base_, ec);
      base_.clear();
    }
  }

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  const std::filesystem::path& base() const { return base_; }
  // The cookie file of a client the server treats as untrusted (XSecurity::On only).
  const std::string& untrusted_authority() const { return untrusted_; }
  const std::string& trusted_authority() const { return trusted_; }

 private:
  static bool run(const std::vector<std::string>& argv) {
    e2e::Child c;
    if (!c.start(argv, {}, false)) return false;
    while (c.read_line(std::chrono::seconds(10))) {
    }
    auto code = c.wait(std::chrono::seconds(10));
    return code && *code == 0;
  }

  static std::string random_hex(int bytes) {
    std::string out;
    int fd = ::open("/dev/urandom", O_RDONLY);
    for (int i = 0; i < bytes; ++i) {
      unsigned char b = 0;
      (void)!::read(fd, &b, 1);
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", b);
      out += buf;
    }
    ::close(fd);
    return out;
  }

  std::filesystem::path base_;
  e2e::Child xvfb_, bus_, wm_;
  std::string display_, bus_address_, trusted_, untrusted_;
};

}  // namespace zarn::testing

namespace zarn::testing {

// While it lives, X connections this process opens present the untrusted cookie.
class AsUntrustedClient {
 public:
  explicit AsUntrustedClient(const AxDesktop& desktop)
      : previous_(::getenv("XAUTHORITY") ? ::getenv("XAUTHORITY") : "") {
    ::setenv("XAUTHORITY", desktop.untrusted_authority().c_str(), 1);
  }
  ~AsUntrustedClient() { ::setenv("XAUTHORITY", previous_.c_str(), 1); }
  AsUntrustedClient(const AsUntrustedClient&) = delete;
  AsUntrustedClient& operator=(const AsUntrustedClient&) = delete;

 private:
  std::string previous_;
};

}  // namespace zarn::testing
