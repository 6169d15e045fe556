#pragma once

// A private PulseAudio server for one test: its own runtime folder and socket, a null sink
// "zmicfeed" whose monitor feeds the virtual microphone "zmic" ("Zarn Virtual Mic"), a null
// "zspk" output, and a player that keeps a tone flowing into the microphone so the first buffer
// comes in milliseconds, as from a real microphone.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace zarn::test {

struct VirtualMic {
  std::string name;         // the source's unique name
  std::string description;  // what the device layer shows
  std::uint32_t rate = 48000;
  std::uint32_t channels = 1;
};

class PulseServer {
 public:
  // Starts the server with the default microphone plus `extra` ones on the same feed; the tone
  // that feeds them is `tone_hz` (0 for none).
  explicit PulseServer(std::vector<VirtualMic> extra = {}, double tone_hz = 440.0) {
    char tmpl[] = "/tmp/zarn-pulse-XXXXXX";
    dir_ = mkdtemp(tmpl);
    socket_ = dir_ / "pulse.sock";
    std::ofstream pa(dir_ / "zarn.pa");
    pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_.string() << "\n"
       << "load-module module-null-sink sink_name=zmicfeed channels=1 rate=48000\n"
       << "load-module module-null-sink sink_name=zspk channels=2 rate=48000 "
          "sink_properties='device.description=\"Zarn Speakers\"'\n";
    std::vector<VirtualMic> mics{{"zmic", "Zarn Virtual Mic", 48000, 1}};
    mics.insert(mics.end(), extra.begin(), extra.end());
    for (const auto& m : mics) pa << load_line(m) << "\n";
    pa << "set-default-source zmic\nset-default-sink zspk\n";
    pa.close();
    launch();
    if (ready_ && tone_hz > 0) start_feed(tone_hz);
  }

  ~PulseServer() {
    feed_.reset();
    server_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ready() const { return ready_; }
  // The server's own log when it did not come up.
  const std::string& failure() const { return failure_; }
  // What a client passes to connect: "unix:<socket>".
  std::string address() const { return "unix:" + socket_.string(); }
  std::vector<std::string> env() const {
    return {"PULSE_SERVER=" + address(), "XDG_RUNTIME_DIR=" + dir_.string(), "HOME=" + dir_.string()};
  }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs pactl against this server; its standard output.
  std::string pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::capture(argv, env());
  }

  // Adds a microphone on the same feed; returns the module index for `unload`.
  std::string load_mic(const VirtualMic& m) const {
    std::vector<std::string> args{"load-module",
                                  "module-remap-source",
                                  "source_name=" + m.name,
                                  "master=zmicfeed.monitor",
                                  "channels=" + std::to_string(m.channels),
                                  "rate=" + std::to_string(m.rate),
                                  "source_properties='device.description=\"" + m.description + "\"'"};
    auto out = pactl(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // The module that made the source `name` (for unloading it mid-stream).
  std::string module_of(const std::string& name) const {
    auto out = pactl({"list", "short", "sources"});
    std::size_t pos = 0;
    while (pos < out.size()) {
      auto end = out.find('\n', pos);
      auto line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? out.size() : end + 1;
      // index \t name \t driver \t spec \t state
      auto t1 = line.find('\t');
      auto t2 = line.find('\t', t1 + 1);
      if (t1 == std::string::npos || t2 == std::string::npos) continue;
      if (line.substr(t1 + 1, t2 - t1 - 1) != name) continue;
      auto info = pactl({"list", "sources"});
      auto at = info.find("Name: " + name + "\n");
      if (at == std::string::npos) return "";
      auto mod = info.find("Owner Module: ", at);
      if (mod == std::string::npos) return "";
      mod += 14;
      return info.substr(mod, info.find('\n', mod) - mod);
    }
    return "";
  }
  void unload(const std::string& module) const { pactl({"unload-module", module}); }
  void set_default_source(const std::string& name) const { pactl({"set-default-source", name}); }
  std::string default_source() const {
    auto out = pactl({"get-default-source"});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  enum class Wake { Yes, No };
  // Starts (again) the feed of a tone into the microphones. Waking the feed's sink from its long
  // sleep (a suspend for a moment) makes the first buffer come at the feeder's pace; a feed that
  // starts under a microphone already recording needs no wake, as that recording keeps the sink
  // awake, and is better without: the suspend pauses the microphone for a moment.
  void start_feed(double tone_hz, Wake wake = Wake::Yes) {
    feed_.reset();
    const auto wav = dir_ / "feed.wav";
    e2e::capture({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wav.string(), "synth", "600", "sine",
                  std::to_string(tone_hz), "vol", "0.5"},
                 {});
    feed_ = std::make_unique<e2e::Child>();
    // A second of tone buffered at the server: a loaded machine leaves the player unscheduled for
    // a hundred milliseconds and more, and a starved feed is mixed as digital silence into every
    // microphone (the server logs "Implicit underrun" of the feed).
    feed_->start({"paplay", "--latency-msec=1000", "--device=zmicfeed", wav.string()}, env(), false);
    if (wake == Wake::No) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pactl({"suspend-sink", "zmicfeed", "1"});
    pactl({"suspend-sink", "zmicfeed", "0"});
  }
  void stop_feed() { feed_.reset(); }

  // The far side of a call: a tone of `tone_hz` on the speakers "zspk" for two minutes, played by
  // `player`; false when it could not start. The player keeps 100 ms buffered at the server: with
  // 20 ms, a player left unscheduled on a loaded machine underran and was mixed as silence, and a
  // tone broken by silence measures as no tone; with a second, the sink rendered a second at a time
  // while the meeting's own stream was paused, so a resumed monitor had nothing to deliver for up to
  // that long.
  bool play_into_speakers(e2e::Child& player, double tone_hz = 1000.0) const {
    const auto wav = dir_ / ("speaker-" + std::to_string(static_cast<int>(tone_hz)) + ".wav");
    if (!std::filesystem::exists(wav))
      e2e::capture({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "120", "sine",
                    std::to_string(tone_hz), "vol", "0.5"},
                   {});
    if (!player.start({"paplay", "--latency-msec=100", "--device=zspk", wav.string()}, env(), false))
      return false;
    // Wake the output from its long idle sleep, so its monitor delivers at the player's pace from
    // the first buffer on, as a hardware output's does.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pactl({"suspend-sink", "zspk", "1"});
    pactl({"suspend-sink", "zspk", "0"});
    return true;
  }

  // The server goes away: its socket refuses every client until `restart`.
  void stop() {
    feed_.reset();
    server_.stop();
  }
  // The server goes away and comes back on the same socket with its first configuration (without
  // the feed); false when it did not come back.
  bool restart() {
    feed_.reset();
    server_.stop();
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
    launch();
    return ready_;
  }

  // Stops the server process where it stands (a hung server: the socket stays, nothing answers),
  // and lets it go on.
  void freeze() const { ::kill(server_.pid(), SIGSTOP); }
  void thaw() const { ::kill(server_.pid(), SIGCONT); }

 private:
  void launch() {
    ready_ = false;
    // No session bus for the server: two servers on one bus fight over its name and the second
    // gives up, which is how parallel tests would meet.
    std::vector<std::string> env = this->env();
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string());
    if (!server_.start(
            {"pulseaudio", "-n", "-F", (dir_ / "zarn.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disallow-exit", "--log-target=file:" + (dir_ / "pulse.log").string()},
            env, false))
      return;
    // Ready once its socket answers; a loaded machine may take seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(socket_) && pactl({"info"}).find("Server Name") != std::string::npos) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (!ready_) {
      std::ifstream log(dir_ / "pulse.log");
      failure_ = std::string((std::istreambuf_iterator<char>(log)), {});
    }
  }

  static std::string load_line(const VirtualMic& m) {
    return "load-module module-remap-source source_name=" + m.name +
           " master=zmicfeed.monitor channels=" + std::to_string(m.channels) +
           " rate=" + std::to_string(m.rate) + " source_properties='device.description=\"" + m.description +
           "\"'";
  }

  std::filesystem::path dir_;
  std::filesystem::path socket_;
  e2e::Child server_;
  std::unique_ptr<e2e::Child> feed_;
  bool ready_ = false;
  std::string failure_;
};

}  // namespace zarn::test
