// Dictation latency against floors measured in the same run, each printed as p50/p95 in
// milliseconds and as its distance from the floor.
//
// Session rows (stop -> transcript, start -> first frame at the worker) for a reused socket, a
// warmed session, a cold ws and a cold wss connect. A user's stop falls anywhere in the
// microphone's 20 ms chunk, so each row's rounds spread the stop over 0-19 ms after the last
// chunk (every offset once) and print the stop -> transcript spread (min..max) beside p50/p95.
//   Stop floor: the bare protocol on an open socket (last frame, "finish", "result"), the fake
//   answering at once.
//   First-frame floor: the microphone's own time to fill the first frame (1,200 samples at
//   24 kHz from 20 ms chunks) plus the bare start message and that frame on an open socket until
//   the worker holds it.
//
// Stop -> text pasted, through the recording actor on a private desktop (run under a display
// and a session bus: xvfb-run -a dbus-run-session -- ...): the actor's stop command at 0-19 ms
// after the last chunk of a simulated microphone, its session, the delivery's clipboard write,
// pre-paste read and Command+V, until the focused field of a GTK application shows the text over
// the accessibility bus. Floor: the stop floor above plus the keystroke's own landing (the text
// already on the clipboard, Command+V until the field shows it) and the delivery's fixed 15 ms
// pause before the paste.
//
// Then a ten-minute take through the real capture path at real time: a simulated 24 kHz
// microphone delivering into the capture queue, the packetizer and the socket. Dropped chunks
// are the capture's own count of chunks the full realtime queue refused ("--long-take-seconds N"
// shortens it for a quick look; the goal is judged on ten minutes).
//
// Goals: stop -> text pasted within 60 ms of its floor at p50; stop -> transcript within 60 ms of
// the stop floor at p50 on a reused socket; start -> first frame within one frame (50 ms) of its
// floor on a warmed or cached socket; no chunk dropped in the ten-minute take.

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
#include "base/logging/log.hpp"
#include "base/runtime/runtime.hpp"
#include "dictation/delivery.hpp"
#include "dictation/recording_actor.hpp"
#include "fakes/realtime_worker.hpp"
#include "fakes/test_ca.hpp"
#include "platform/audio/simulated_audio_system.hpp"
#include "realtime/packetizer.hpp"
#include "realtime/session.hpp"
#include "support/ax_stack.hpp"
#include "support/event_recorder.hpp"
#include "support/no_file_fallback.hpp"
#include "support/paste_desk.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace zarn;

// One round per stop offset, 0-19 ms after the last chunk.
constexpr int kRounds = 20;
constexpr std::uint32_t kRate = 24000;
constexpr std::size_t kChunkSamples = 480;   // the microphone's 20 ms
constexpr std::size_t kFrameSamples = 1200;  // the packetizer's 50 ms

std::chrono::milliseconds stop_offset(int round) { return std::chrono::milliseconds((round * 7) % 20); }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double p50 = 0;
  double p95 = 0;
  double min = 0;
  double max = 0;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.front(), v.back()};
}

struct Sample {
  double stop_to_text = 0;
  double start_to_first_frame = 0;
};

enum class Path { Reused, Warmed, ColdWs, ColdWss };

// One take of 200 ms of audio fed in real time, stopped `offset` after its last chunk.
Sample one_take(fakes::RealtimeWorker& worker, realtime::WorkerConnector& connector,
                realtime::WorkerSocketSlots& slots, Path path, std::chrono::milliseconds offset) {
  if (path == Path::ColdWs || path == Path::ColdWss) slots.clear();
  if (path == Path::Warmed) {
    slots.clear();
    const auto start = realtime::prepare_realtime_session_start({});
    auto ws = connector.connect(worker.realtime_url());
    (void)(*ws)->send_text(start->start_payload, 1s);
    (void)(*ws)->read(2s);
    slots.store_warmed(std::move(*ws), start->start_payload, "dictation", realtime::kFreshSocketTtlMs,
                       slots.epoch());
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
      if (c > 0) std::this_thread::sleep_for(20ms);
      (void)sender->try_send(audio_devices::PcmChunk(kChunkSamples, 1000));
    }
    std::this_thread::sleep_for(offset);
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

// The stop floor: last frame, "finish" and "result" on an open socket.
double floor_once(realtime::WebSocket& ws) {
  const std::string frame = realtime::encode_pcm_frame(std::vector<std::int16_t>(kFrameSamples, 1000));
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

// The first-frame floor's network part: the start message and one frame on an open socket,
// until the worker holds the frame; then the session is finished so the socket can go again.
double first_frame_floor_once(fakes::RealtimeWorker& worker, realtime::WebSocket& ws) {
  const std::string frame = realtime::encode_pcm_frame(std::vector<std::int16_t>(kFrameSamples, 1000));
  const auto before = worker.messages().size();
  const auto t0 = Clock::now();
  (void)ws.send_text(R"({"type":"start"})", 1s);
  (void)ws.send_binary(frame, 1s);
  double took = -1;
  for (int i = 0; i < 2000 && took < 0; ++i) {
    const auto log = worker.messages();
    for (std::size_t k = before; k < log.size(); ++k)
      if (log[k].kind == fakes::WorkerMessageKind::Binary) {
        took = ms(log[k].at - t0);
        break;
      }
    if (took < 0) std::this_thread::sleep_for(1ms);
  }
  (void)ws.read(2s);  // the start's answer
  (void)ws.send_text(R"({"type":"finish"})", 1s);
  for (;;) {
    auto m = ws.read(2s);
    if (!m || (m->kind == realtime::WsMessageKind::Text && m->data.find("result") != std::string::npos))
      break;
  }
  return took;
}

// Stop -> text pasted through the actor, against its floor; false when the goal is missed or
// the desktop is missing.
bool pasted_rows(fakes::RealtimeWorker& worker, realtime::WorkerConnector& connector, double stop_floor_p50) {
  using zarn::testing::AxStack;
  auto& stack = AxStack::get();
  if (!stack.ok()) {
    std::printf("stop -> text pasted: skipped, no private desktop (%s)\n", stack.error().c_str());
    return false;
  }
  audio::SimulatedAudioSystem system;
  std::atomic<std::int64_t> last_chunk_ns{0};
  audio::SimulatedDevice mic;
  mic.key = "mic";
  mic.name = "Bench Mic";
  mic.config = {1, kRate, audio::SampleFormat::I16};
  mic.signal = [&last_chunk_ns](std::uint64_t frame, unsigned) {
    if (frame % kChunkSamples == 0) last_chunk_ns.store(Clock::now().time_since_epoch().count());
    return 0.3f * std::sin(static_cast<float>(frame) * 0.05f);
  };
  system.add_device(mic);
  system.set_default_from_outside("mic");
  audio_devices::DeviceLayer devices(system, 4242);
  audio_devices::MicrophoneCapture capture(devices, std::make_shared<audio_devices::InputStreamCounter>());
  realtime::WorkerSocketSlots slots;
  zarn::testing::NoFileFallback transcriber;
  dictation::DeferredAudioSaves saves;
  zarn::testing::TempDir folder;
  zarn::testing::PasteDesk desk(stack);
  auto& text = desk.text;
  auto& pasteboard = desk.pasteboard;
  auto& clip = desk.clipboard;
  zarn::test::EventRecorder pages;
  dictation::ClipboardDelivery delivery{clip,        pasteboard,      desk.window,
                                        desk.probes, pages.emitter(), runtime::system_clock()};
  dictation::RecordingServices services{
      devices, capture,       connector, slots, [&] { return worker.service_url(); }, transcriber, delivery,
      saves,   folder.path(), {},        false};
  auto flag = std::make_shared<std::atomic<bool>>(false);
  zarn::testing::TargetApp editor;
  if (auto failed = editor.start("zarn_target", "Target window")) {
    std::printf("stop -> text pasted: skipped, %s\n", failed->c_str());
    return false;
  }
  const std::string initial = "Notes:";
  auto reset_field = [&] {
    return editor.command("set entry " + initial) == "ok" && editor.command("focus entry") == "ok" &&
           editor.command("select entry 6 6") == "ok";
  };
  // Until the focused field over the bus differs from `from` (or equals `expected` when given).
  auto landed = [&](const std::string& from, const std::optional<std::string>& expected) {
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
      auto value = text.get_focused_text();
      if (value && (expected ? *value == *expected : *value != from)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };

  // The keystroke's landing, the text already on the clipboard.
  std::vector<double> landing;
  for (int i = 0; i < kRounds; ++i) {
    const std::string words = "landing " + std::to_string(i);
    if (!reset_field() || !pasteboard.write_text(words) || !clip.wait_for_clipboard_text(words)) {
      std::printf("stop -> text pasted: the field or the clipboard could not be prepared\n");
      return false;
    }
    const auto sent = Clock::now();
    if (!clip.perform_paste() || !landed(initial, initial + words)) {
      std::printf("stop -> text pasted: the baseline paste did not land\n");
      return false;
    }
    landing.push_back(ms(Clock::now() - sent));
  }

  auto actor = dictation::spawn_recording_actor(services, flag);
  if (!actor) {
    std::printf("stop -> text pasted: the actor did not start: %s\n", actor.error().c_str());
    return false;
  }
  dictation::RecordingConfig config;
  config.auto_paste = dictation::AutoPaste::On;
  std::vector<double> pasted;
  for (int i = 0; i < kRounds + 1; ++i) {  // the first round fills the socket cache
    if (!reset_field()) return false;
    if (!runtime::block_on((*actor)->start(config))) {
      std::printf("stop -> text pasted: the take did not start\n");
      return false;
    }
    std::this_thread::sleep_for(300ms);
    // The stop falls `offset` after the chunk that has just come in.
    const auto seen = last_chunk_ns.load();
    while (last_chunk_ns.load() == seen) std::this_thread::sleep_for(200us);
    const Clock::time_point chunk_at{Clock::duration(last_chunk_ns.load())};
    std::this_thread::sleep_until(chunk_at + stop_offset(i));
    const auto stopped_at = Clock::now();
    std::optional<Result<dictation::TranscriptionResult>> result;
    std::thread stopper([&] { result = runtime::block_on((*actor)->stop()); });
    const bool in_field = landed(initial, std::nullopt);
    const auto pasted_at = Clock::now();
    stopper.join();
    if (!in_field || !result || !*result) {
      std::printf("stop -> text pasted: round %d did not paste\n", i);
      return false;
    }
    if (i > 0) pasted.push_back(ms(pasted_at - stopped_at));
    // The paste's confirmation and the clipboard's restore end before the next take.
    pages.wait_for("paste-outcome", static_cast<std::size_t>(i + 1), 5s);
    if (!clip.wait_for_confirmations(5s)) {
      std::printf("stop -> text pasted: round %d's confirmation did not end\n", i);
      return false;
    }
  }
  editor.stop();
  const auto l = stats(landing);
  const auto p = stats(pasted);
  const double floor = stop_floor_p50 + l.p50 + static_cast<double>(dictation::kPauseBeforePaste.count());
  std::printf(
      "stop -> text pasted (actor, stop 0-19 ms after the last chunk): p50 %.2f ms, p95 %.2f ms, spread "
      "%.2f..%.2f ms; floor %.2f ms (stop floor %.2f + keystroke landing p50 %.2f + pause %lld), +%.1f ms "
      "(goal +60)\n",
      p.p50, p.p95, p.min, p.max, floor, stop_floor_p50, l.p50,
      static_cast<long long>(dictation::kPauseBeforePaste.count()), p.p50 - floor);
  return p.p50 - floor <= 60.0;
}

// Ten minutes of audio at `speed` times real time; false when the goal is missed.
bool long_take(fakes::RealtimeWorker& worker, realtime::WorkerConnector& connector,
               realtime::WorkerSocketSlots& slots, double speed, std::uint64_t seconds) {
  const std::uint64_t kTakeSamples = std::uint64_t(kRate) * seconds;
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
  started->stream.reset();  // no callback is left in flight: the count is final
  const std::uint64_t dropped = started->realtime_dropped->load();
  if (!outcome) {
    std::fprintf(stderr, "long take failed: %s\n", outcome.error().message.c_str());
    return false;
  }
  const auto sessions = worker.sessions();
  const std::uint64_t received = sessions.empty() ? 0 : sessions.back().samples.size();
  std::printf(
      "long take (%.0f s of audio at %.0fx in %.1f s): captured %llu samples, worker received %llu, the "
      "capture dropped %llu chunks of %llu samples (goal 0)\n",
      double(captured) / kRate, speed, wall / 1000.0, (unsigned long long)captured,
      (unsigned long long)received, (unsigned long long)dropped,
      (unsigned long long)audio_devices::low_latency_buffer_frames(kRate));
  return dropped == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t long_take_seconds = 600;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--long-take-seconds") == 0) long_take_seconds = std::stoull(argv[i + 1]);
  logging::set_max_level(logging::LevelFilter::Warn);
  auto tls = *realtime::TlsClientContext::create(fakes::TestCa::shared().ca_file());
  fakes::RealtimeWorker ws_worker(fakes::WorkerScheme::Ws);
  fakes::RealtimeWorker wss_worker(fakes::WorkerScheme::Wss);
  realtime::WorkerConnector connector(tls, [] { return std::optional<std::string>("tok"); });
  realtime::WorkerSocketSlots slots;

  std::vector<double> floor;
  std::vector<double> first_frame_net;
  {
    auto ws = connector.connect(ws_worker.realtime_url());
    (void)(*ws)->send_text(R"({"type":"start"})", 1s);
    (void)(*ws)->read(2s);
    for (int i = 0; i < kRounds; ++i) {
      (void)(*ws)->send_text(R"({"type":"start"})", 1s);
      (void)(*ws)->read(2s);
      floor.push_back(floor_once(**ws));
    }
    for (int i = 0; i < kRounds; ++i) first_frame_net.push_back(first_frame_floor_once(ws_worker, **ws));
  }
  const auto f = stats(floor);
  // Chunks come in at 0, 20, 40 ms ...: the first frame is full once ceil(1200 / 480) = 3 are in.
  const double fill_ms = 20.0 * static_cast<double>((kFrameSamples + kChunkSamples - 1) / kChunkSamples - 1);
  const auto ffn = stats(first_frame_net);
  const double ff_floor = fill_ms + ffn.p50;
  std::printf("stop floor (last frame + finish + result): p50 %.2f ms, p95 %.2f ms\n", f.p50, f.p95);
  std::printf(
      "first-frame floor: %.2f ms (%.0f ms to fill a frame + start and frame on an open socket p50 %.2f)\n",
      ff_floor, fill_ms, ffn.p50);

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
    if (p.path == Path::Reused)
      (void)one_take(*p.worker, connector, slots, Path::ColdWs, 0ms);  // fills the cache
    for (int i = 0; i < kRounds; ++i) {
      const auto s = one_take(*p.worker, connector, slots, p.path, stop_offset(i));
      stop_to_text.push_back(s.stop_to_text);
      first_frame.push_back(s.start_to_first_frame);
    }
    const auto st = stats(stop_to_text);
    const auto ff = stats(first_frame);
    std::printf(
        "%-15s stop -> text p50 %.2f ms (+%.1f ms over the floor), p95 %.2f ms, spread %.2f..%.2f ms over "
        "stops 0-19 ms after the last chunk; start -> first frame p50 %.2f ms (+%.1f ms over its floor), "
        "p95 %.2f ms\n",
        p.name, st.p50, st.p50 - f.p50, st.p95, st.min, st.max, ff.p50, ff.p50 - ff_floor, ff.p95);
    if (p.path == Path::Reused && st.p50 - f.p50 > 60.0) met = false;
    if ((p.path == Path::Reused || p.path == Path::Warmed) && ff.p50 - ff_floor > 50.0) met = false;
  }
  slots.clear();  // the cached socket is the wss worker's; the slots have one worker at a time
  if (!pasted_rows(ws_worker, connector, f.p50)) met = false;
  if (!long_take(ws_worker, connector, slots, 1.0, long_take_seconds) || long_take_seconds < 600) met = false;
  std::printf("goals %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
