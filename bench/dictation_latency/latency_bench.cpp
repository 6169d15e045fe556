// Stop → transcript and start → first frame at the worker, for a reused socket, a warmed
// session, a cold ws and a cold wss connect, against the floor measured in the same run: the
// bare protocol on an open socket (last frame, "finish", "result") with the fake answering at
// once. Each figure is printed as p50/p95 in milliseconds and as a ratio to the floor.
//
// Then a ten-minute take through the real capture path: a simulated 24 kHz microphone delivering
// at 10 times real time into the capture queue, the packetizer and the socket. The chunks lost on
// the way are the take buffer's samples (everything the microphone delivered) minus the samples
// the worker received, in chunks of the microphone's buffer; the goal is zero. At 10 times real
// time the queue's 64 chunks of 20 ms hold 128 ms of wall time, a tenth of a real take's slack.
//
// Goals: stop → text within 60 ms of the floor at p50 on a reused socket; start → first frame
// within one frame (50 ms) on a warmed or cached socket; no chunk dropped in the long take.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_devices/capture.hpp"
#include "audio_devices/device_layer.hpp"
#include "fakes/realtime_worker.hpp"
#include "fakes/test_ca.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "realtime/packetizer.hpp"
#include "realtime/session.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace zarn;

constexpr int kRounds = 15;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double p50 = 0;
  double p95 = 0;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

struct Sample {
  double stop_to_text = 0;
  double start_to_first_frame = 0;
};

enum class Path { Reused, Warmed, ColdWs, ColdWss };

// One take of 200 ms of audio fed in real time.
Sample one_take(fakes::RealtimeWorker& worker, realtime::WorkerConnector& connector,
                realtime::WorkerSocketSlots& slots, Path path) {
  if (path == Path::ColdWs || path == Path::ColdWss) slots.clear();
  if (path == Path::Warmed) {
    slots.clear();
    const auto start = realtime::prepare_realtime_session_start({});
    auto ws = connector.connect(worker.realtime_url());
    (void)(*ws)->send_text(start->start_payload, 1s);
    (void)(*ws)->read(2s);
    slots.store_warmed(std::move(*ws), start->start_payload, "dictation", realtime::kFreshSocketTtlMs);
  }
  const auto before = worker.messages().size();
  auto [tx, rx] = audio_devices::pcm_queue(audio_devices::kRealtimeQueueCapacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Clock::time_point stopped_at;
  const auto started_at = Clock::now();
  // The stream stays open past the stop, as a paused microphone does: the packetizer sees the
  // stop after its 25 ms wait without audio, not through a closed queue.
  auto sender = std::make_shared<audio_devices::PcmSender>(std::move(tx));
  std::thread microphone([&, sender] {
    for (int c = 0; c < 10; ++c) {
      (void)sender->try_send(audio_devices::PcmChunk(480, 1000));
      std::this_thread::sleep_for(20ms);
    }
    stopped_at = Clock::now();
    stop->store(true);
  });
  auto outcome =
      realtime::run_realtime_session(realtime::RealtimeTransport{connector, slots, worker.service_url()},
                                     {realtime::SessionStartInput{}, std::move(rx), 24000, stop});
  const auto done = Clock::now();
  microphone.join();
  sender.reset();
  if (!outcome) std::fprintf(stderr, "take failed: %s\n", outcome.error().message.c_str());
  Sample s;
  s.stop_to_text = ms(done - stopped_at);
  const auto log = worker.messages();
  for (std::size_t i = before; i < log.size(); ++i)
    if (log[i].kind == fakes::WorkerMessageKind::Binary) {
      s.start_to_first_frame = ms(log[i].at - started_at);
      break;
    }
  return s;
}

// The floor: last frame, "finish" and "result" on an open socket.
double floor_once(realtime::WebSocket& ws) {
  const std::string frame = realtime::encode_pcm_frame(std::vector<std::int16_t>(1200, 1000));
  const auto t0 = Clock::now();
  (void)ws.send_binary(frame, 1s);
  (void)ws.send_text(R"({"type":"finish"})", 1s);
  for (;;) {
    auto m = ws.read(2s);
    if (!m || (m->kind == realtime::WsMessageKind::Text && m->data.find("result") != std::string::npos))
      break;
  }
  return ms(Clock::now() - t0);
}

// Ten minutes of audio at `speed` times real time; false when the goal is missed.
bool long_take(fakes::RealtimeWorker& worker, realtime::WorkerConnector& connector,
               realtime::WorkerSocketSlots& slots, double speed) {
  constexpr std::uint32_t kRate = 24000;
  constexpr std::uint64_t kTakeSamples = std::uint64_t(kRate) * 600;
  audio::SimulatedAudioSystem system;
  audio::SimulatedDevice mic;
  mic.key = "mic";
  mic.name = "Bench Mic";
  mic.config = {1, kRate, audio::SampleFormat::I16};
  mic.speed = speed;
  mic.signal = [](std::uint64_t frame, unsigned) {
    return 0.3f * std::sin(static_cast<float>(frame) * 0.05f);
  };
  system.add_device(mic);
  system.set_default_from_outside("mic");
  audio_devices::DeviceLayer devices(system, 4242);
  audio_devices::MicrophoneCapture capture(devices, std::make_shared<audio_devices::InputStreamCounter>());
  auto [tx, rx] = audio_devices::pcm_queue(audio_devices::kRealtimeQueueCapacity);
  auto started = capture.start_capture_with_streaming(std::nullopt, std::move(tx));
  if (!started) {
    std::fprintf(stderr, "capture failed: %s\n", started.error().c_str());
    return false;
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto began = Clock::now();
  std::thread microphone([&] {
    for (;;) {
      std::this_thread::sleep_for(5ms);
      std::lock_guard lock(started->samples->mu);
      if (started->samples->samples.size() >= kTakeSamples) break;
    }
    (void)started->stream->stream().pause();
    stop->store(true);
  });
  auto outcome =
      realtime::run_realtime_session(realtime::RealtimeTransport{connector, slots, worker.service_url()},
                                     {realtime::SessionStartInput{}, std::move(rx), kRate, stop});
  microphone.join();
  const double wall = ms(Clock::now() - began);
  std::uint64_t captured = 0;
  {
    std::lock_guard lock(started->samples->mu);
    captured = started->samples->samples.size();
  }
  started->stream.reset();  // the capture logs its own drop count here
  if (!outcome) {
    std::fprintf(stderr, "long take failed: %s\n", outcome.error().message.c_str());
    return false;
  }
  const auto sessions = worker.sessions();
  const std::uint64_t received = sessions.empty() ? 0 : sessions.back().samples.size();
  // The last frame is padded up to 1200 samples.
  const std::uint64_t lost = received >= captured ? 0 : captured - received;
  const std::uint64_t chunk = audio_devices::low_latency_buffer_frames(kRate);
  std::printf(
      "long take (%.0f s of audio at %.0fx in %.1f s): captured %llu samples, worker received %llu, "
      "dropped %llu chunks of %llu samples (goal 0)\n",
      double(captured) / kRate, speed, wall / 1000.0, (unsigned long long)captured,
      (unsigned long long)received, (unsigned long long)((lost + chunk - 1) / chunk),
      (unsigned long long)chunk);
  return lost == 0;
}

}  // namespace

int main() {
  auto tls = *realtime::TlsClientContext::create(fakes::TestCa::shared().ca_file());
  fakes::RealtimeWorker ws_worker(fakes::WorkerScheme::Ws);
  fakes::RealtimeWorker wss_worker(fakes::WorkerScheme::Wss);
  realtime::WorkerConnector connector(tls, [] { return std::optional<std::string>("tok"); });
  realtime::WorkerSocketSlots slots;

  std::vector<double> floor;
  {
    auto ws = connector.connect(ws_worker.realtime_url());
    (void)(*ws)->send_text(R"({"type":"start"})", 1s);
    (void)(*ws)->read(2s);
    for (int i = 0; i < kRounds; ++i) {
      (void)(*ws)->send_text(R"({"type":"start"})", 1s);
      (void)(*ws)->read(2s);
      floor.push_back(floor_once(**ws));
    }
  }
  const auto f = stats(floor);
  std::printf("floor (last frame + finish + result): p50 %.2f ms, p95 %.2f ms\n", f.p50, f.p95);

  const struct {
    const char* name;
    Path path;
    fakes::RealtimeWorker* worker;
  } paths[] = {{"reused socket", Path::Reused, &ws_worker},
               {"warmed session", Path::Warmed, &ws_worker},
               {"cold ws", Path::ColdWs, &ws_worker},
               {"cold wss", Path::ColdWss, &wss_worker}};
  bool met = true;
  for (const auto& p : paths) {
    std::vector<double> stop_to_text;
    std::vector<double> first_frame;
    if (p.path == Path::Reused) (void)one_take(*p.worker, connector, slots, Path::ColdWs);  // fills the cache
    for (int i = 0; i < kRounds; ++i) {
      const auto s = one_take(*p.worker, connector, slots, p.path);
      stop_to_text.push_back(s.stop_to_text);
      first_frame.push_back(s.start_to_first_frame);
    }
    const auto st = stats(stop_to_text);
    const auto ff = stats(first_frame);
    std::printf(
        "%-15s stop -> text p50 %.2f ms (%.1fx floor, +%.1f ms), p95 %.2f ms; start -> first frame p50 %.2f "
        "ms, "
        "p95 %.2f ms (%.2f frames of 50 ms)\n",
        p.name, st.p50, st.p50 / f.p50, st.p50 - f.p50, st.p95, ff.p50, ff.p95, ff.p50 / 50.0);
    if (p.path == Path::Reused && st.p50 - f.p50 > 60.0) met = false;
    if ((p.path == Path::Reused || p.path == Path::Warmed) && ff.p50 > 50.0) met = false;
  }
  slots.clear();  // the cached socket is the wss worker's; the slots have one worker at a time
  if (!long_take(ws_worker, connector, slots, 10.0)) met = false;
  std::printf("goals %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
