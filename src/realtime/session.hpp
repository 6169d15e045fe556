#pragma once

// One take's realtime session with the transcription worker, run to its end on the calling
// thread: prepare the start message, choose a socket (a warmed session, the cached socket, or a
// fresh connect), start, stream the take's audio through the packetizer and the frame writer,
// send "finish" and wait for the worker's answer. It ends with the transcript or with an error
// that says whether the take's file may be transcribed instead.
//
// States: Preparing → ChoosingSocket → Starting → Streaming → Finishing → AwaitingResult → Done,
// and Failed from any of them through the one `fail`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "audio_devices/pcm_queue.hpp"
#include "realtime/connect.hpp"
#include "realtime/session_records.hpp"
#include "realtime/socket_cache.hpp"

namespace zarn::realtime {

struct SessionLimits {
  // From "finish" to the worker's decision.
  std::chrono::milliseconds result_wait{45000};
  // Each audio, start and finish message; a worker that stops reading ends the take here.
  std::chrono::milliseconds write{5000};
};

struct RealtimeTransport {
  const WorkerConnector& connector;
  WorkerSocketSlots& slots;
  std::string service_url;
  SessionLimits limits{};
};

struct RealtimeSessionInput {
  SessionStartInput start;
  audio_devices::PcmReceiver capture;
  std::uint32_t capture_rate = 0;
  std::shared_ptr<const std::atomic<bool>> stop_requested;
};

using RealtimeOutcome = std::expected<RealtimeUploadResult, RealtimeUploadError>;

RealtimeOutcome run_realtime_session(const RealtimeTransport& transport, RealtimeSessionInput input);

}  // namespace zarn::realtime
