#pragma once

// A tone played to an output of a private sound server for as long as it lives.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace zarn::meeting_microphone {

struct Player {
  Player(const test::PulseServer& server, double hz, const std::string& device = "zspk") {
    const auto wav = server.dir() / ("play-" + std::to_string(static_cast<int>(hz)) + ".wav");
    e2e::capture({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "30", "sine",
                  std::to_string(hz), "vol", "0.5"},
                 {});
    child.start({"paplay", "--latency-msec=20", "--device=" + device, wav.string()}, server.env(), false);
    // Wake the output from its long sleep, so its monitor delivers at the player's pace.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.pactl({"suspend-sink", device, "1"});
    server.pactl({"suspend-sink", device, "0"});
  }
  e2e::Child child;
};

}  // namespace zarn::meeting_microphone
