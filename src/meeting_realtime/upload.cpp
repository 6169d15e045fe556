/*
 * Streams one recorded meeting track to the transcription service while it is still being captured
 * and brings back a transcript, or nothing so that the caller can fall back. Two blocking jobs
 * share a bounded chunk channel: the packetiser resamples audio from the track receiver and frames
 * it into packets, and the request job sends those packets as the body of a single POST. Each job
 * reports one event to the control's channel, where the upload coroutine collects both outcomes or
 * an abort. The first failure decides the result, after which the other job is unblocked and
 * waited for. The returned handle joins or aborts the coroutine, and finalisation puts a time
 * limit on the join.
 */
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <stop_token>

#include "auth_storage/auth_storage.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/timeout.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"
#include "central_auth/identity.hpp"
#include "meeting_audio/meeting_audio.hpp"
#include "meeting_realtime/meeting_realtime.hpp"
#include "transcription/audio.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/service.hpp"
#include "worker_settings/worker_settings.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn::meeting_realtime {

using transcription::TranscriptionResult;

namespace detail {

// What the two sides of an upload report to its task, and the abort of the stop.
struct SideEvent {
  enum class From { Request, Packetiser, Abort };
  From from = From::Abort;
  // Only the result that matches `from` is filled in. The other stays default-made and does not
  // look like an error, so `from` has to be read first.
  Result<TranscriptionResult> request;
  Result<std::uint64_t> packets;
};

// Shared by the upload coroutine, its two side jobs and the task handle, so it lives until the
// last of them lets go. The flag is polled by the packetiser on a blocking thread, hence atomic;
// the channel is the concurrent kind because events may be sent from a different thread than the
// one receiving.
struct UploadControl {
  using Events = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, SideEvent)>;

  // One event from each side and one abort fit with a slot to spare, so the senders can use
  // try_send and need no reader waiting at that moment. An abort sent before the upload reaches
  // its event loop is kept here until it is read.
  explicit UploadControl(const boost::asio::any_io_executor& ex) : events(ex, 4) {}

  std::atomic<bool> cancel_flag{false};
  Events events;
};

}  // namespace detail

namespace {

using detail::SideEvent;
using detail::UploadControl;

// After the outcome is known, how long the task waits for its request and packetiser to notice
// the cancel flag, the closed body and the stop request (each within about a second).
constexpr std::chrono::seconds kSideWindDown{5};

// Cuts by code points, not bytes, so a multi-byte UTF-8 character is not split in the log. The
// result is a view into `text`, which must outlive it.
std::string_view preview(std::string_view text) {
  return text::first_code_points(text, kResponsePreviewChars);
}

// `error` must hold an exception, since rethrowing a null pointer is undefined. Exceptions not
// derived from std::exception carry no readable text and get a fixed one.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The request side: the streamed POST and its answer read as a transcript.
Result<TranscriptionResult> perform_realtime_request(net::Transport& http, const net::Request& request) {
  auto res = http.perform(request);
  if (!res) return std::unexpected("Failed to send realtime request: " + res.error().message);
  const std::string& text = res->body;
  // Everything outside 200 to 299 is an error, so a 302 that reaches this point fails here and is
  // not parsed as a transcript.
  if (res->status < 200 || res->status > 299)
    // Only the start of the answer: the error text is logged, and a long body is no help there.
    return std::unexpected(fmt::format("Realtime meeting transcription API error {}: {}",
                                       transcription::status_line(res->status), preview(text)));
  auto parsed = transcription::parse_record<TranscriptionResult>(text);
  if (!parsed)
    return std::unexpected(
        fmt::format("Failed to parse realtime meeting transcription response: {} (body: {})", parsed.error(),
                    preview(text)));
  return std::move(*parsed);
}

// Runs detached, so it takes shared ownership of all it touches except `http`: the transport is a
// plain pointer and must outlive the blocking call. Whatever happens, an exception included, it
// ends by posting one Request event, which the upload loop counts on to know that this side is
// finished.
boost::asio::awaitable<void> run_request_side(std::shared_ptr<UploadControl> control,
                                              std::shared_ptr<transcription::ChunkChannel> body,
                                              std::shared_ptr<net::Request> request, net::Transport* http) {
  SideEvent event{SideEvent::From::Request, {}, {}};
  try {
    event.request = co_await runtime::spawn_blocking([body, request, http] {
      auto result = perform_realtime_request(*http, *request);
      // An answer before the body's end must not leave the packetiser waiting on a full channel.
      body->drop_receiver();
      return result;
    });
  } catch (...) {
    body->drop_receiver();
    event.request =
        std::unexpected("Failed to send realtime request: " + exception_text(std::current_exception()));
  }
  (void)control->events.try_send(boost::system::error_code{}, std::move(event));
}

// Counterpart of run_request_side for the audio: one Packetiser event is posted at the end,
// whether the packetiser returned or threw. The lambda holds `control` itself because the
// packetiser reads the cancel flag by reference for as long as it runs.
boost::asio::awaitable<void> run_packetiser_side(std::shared_ptr<UploadControl> control,
                                                 std::shared_ptr<transcription::ChunkChannel> body,
                                                 std::shared_ptr<MeetingTrackReceiver> receiver,
                                                 std::string label, std::uint32_t sample_rate) {
  SideEvent event{SideEvent::From::Packetiser, {}, {}};
  try {
    event.packets = co_await runtime::spawn_blocking([control, body, receiver, label, sample_rate] {
      return run_meeting_packetiser(*receiver, control->cancel_flag, *body, label, pcm_packet_samples,
                                    sample_rate);
    });
  } catch (...) {
    // An exception skips the closing of the body that run_meeting_packetiser does on its own
    // return paths, so the body is closed here with the error; otherwise the request would go on
    // waiting for more chunks.
    event.packets = std::unexpected(fmt::format("[{}] Meeting encoder task panicked: {}", label,
                                                exception_text(std::current_exception())));
    body->close(event.packets.error());
  }
  (void)control->events.try_send(boost::system::error_code{}, std::move(event));
}

// Ends both sides of an upload: the packetiser at its next check of the flag or at its next
// packet, the request at once if it is sending and within a second if it is waiting for the
// answer. Runs however the task ends, dropped with its runtime included, so that neither side is
// left holding a blocking worker.
struct WindDown {
  std::shared_ptr<UploadControl> control;
  std::shared_ptr<transcription::ChunkChannel> body;
  std::stop_source stop;

  void operator()() {
    // Each step frees a different wait: the flag ends the packetiser's polling of the track,
    // dropping the receiver ends a send into a full channel, closing the body ends the request's
    // wait for more audio, and the stop ends its wait for the answer. On a failed upload this runs
    // once by call and again from the destructor, so each step has to bear repetition.
    control->cancel_flag.store(true);
    body->drop_receiver();
    body->close(std::string("Meeting realtime upload cancelled"));
    stop.request_stop();
  }
  ~WindDown() { (*this)(); }
};

}  // namespace

std::string build_length_prefixed_pcm_packet(std::span<const std::int16_t> samples) {
  // Raw PCM cannot fail to frame; only an Opus encoder can.
  return *transcription::encode_frame(samples, nullptr);
}

// Blocking loop that turns track frames into packets of exactly `packet_samples` samples at
// kStreamSampleRate, and returns how many were sent. Samples that do not fill a packet wait in
// `pending` for the next frame. `packet_samples` must be above zero, because the sending loop
// advances by it. The body is closed on both ways out, with the error text on failure and without
// one after a complete stream.
Result<std::uint64_t> run_meeting_packetiser(MeetingTrackReceiver& receiver,
                                             const std::atomic<bool>& cancel_flag,
                                             transcription::ChunkChannel& body, std::string_view label,
                                             std::size_t packet_samples, std::uint32_t sample_rate) {
  std::uint64_t packets = 0;
  std::vector<std::int16_t> pending;
  auto send_full_packets = [&](std::string_view closed_text) -> Result<void> {
    std::size_t at = 0;
    // With 480 samples a packet and 1000 pending, packets go out from 0 and 480, `at` ends at 960
    // and the last 40 samples stay for the next call. The subtraction cannot wrap, since `at`
    // advances only when that many samples were left.
    for (; pending.size() - at >= packet_samples; at += packet_samples) {
      const std::span<const std::int16_t> packet(pending.data() + at, packet_samples);
      if (!body.send(build_length_prefixed_pcm_packet(packet)))
        return std::unexpected(fmt::format("[{}] {}", label, closed_text));
      ++packets;
    }
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(at));
    return {};
  };
  auto run = [&]() -> Result<void> {
    if (sample_rate == 0) return std::unexpected(std::string("Invalid meeting stream sample rate: 0Hz"));
    auto resampler = TRY(meeting_audio::StreamingLinearResampler::create(sample_rate, kStreamSampleRate));
    pending.reserve(2 * packet_samples);
    std::vector<std::int16_t> frame;
    for (;;) {
      // Checked before every receive, so a track that delivers nothing still notices a cancel
      // after at most one more poll interval.
      if (cancel_flag.load()) return std::unexpected(std::string("Meeting realtime upload cancelled"));
      const auto got = receiver.receive_for(kQueuePoll, frame);
      if (got == MeetingTrackReceiver::Received::TimedOut) continue;
      // A closed track is the normal end of a recording, not an error: the loop is left to drain
      // what the resampler and `pending` still hold.
      if (got == MeetingTrackReceiver::Received::Closed) break;
      if (frame.empty()) continue;
      const auto out = resampler.push(frame);
      pending.insert(pending.end(), out.begin(), out.end());
      TRY(send_full_packets("Realtime body channel closed before upload completed"));
    }
    const auto tail = resampler.flush();
    pending.insert(pending.end(), tail.begin(), tail.end());
    TRY(send_full_packets("Realtime body channel closed during drain"));
    // Fewer than `packet_samples` samples can be left here, so the resize only grows the buffer
    // and pads with silence: 40 left-over samples become one packet of 40 samples and 440 zeros.
    // With nothing left no padding packet is sent, and a track without audio ends with a count of
    // 0.
    if (!pending.empty()) {
      pending.resize(packet_samples, 0);
      TRY(send_full_packets("Realtime body channel closed during final frame"));
    }
    return {};
  };
  auto done = run();
  if (!done) {
    body.close(done.error());
    return std::unexpected(std::move(done.error()));
  }
  body.close();
  return packets;
}

// The configured model never changes the outcome; a different one is only logged, so that the log
// explains why it had no effect.
std::string resolve_meeting_model_id(const meeting_types::MeetingRecordingConfig& config) {
  if (config.online_model_id && *config.online_model_id != kMeetingModel)
    ZARN_LOG_INFO(kLogTarget, "[meeting-actor] Ignoring requested model '{}'; meetings always use zarn-2",
                  *config.online_model_id);
  return std::string(kMeetingModel);
}

Result<std::pair<std::string, std::vector<std::string>>> build_meeting_streaming_settings_json(
    const meeting_types::MeetingRecordingConfig& config) {
  worker_settings::WorkerSettings s{.settings = meeting_types::dictation_settings(config),
                                    .mode = worker_settings::TranscriptionMode::Meeting};
  return worker_settings::into_header(std::move(s));
}

// Runs the whole upload for one track. The account checks and headers come first, while neither
// side has started, so a refusal there returns without anything to wait for. After that the two
// sides are spawned and their events decide the result. `control` comes from the caller because
// the task handle must reach the same event channel.
boost::asio::awaitable<Result<TranscriptionResult>> stream_meeting_track_realtime(
    MeetingRealtimeServices services, MeetingRealtimeUploadInputs inputs,
    std::shared_ptr<UploadControl> control) {
  const std::string label = inputs.label;
  auto body = std::make_shared<transcription::ChunkChannel>(kBodyChannelPackets);
  // Declared before the first early return, so its destructor closes the channel and requests the
  // stop on every path out of the coroutine.
  WindDown wind_down{control, body, {}};

  // The transport is the process's client, built once with its defaults; no time-out is set: the
  // only bound is the stop's finalisation.
  auto request = std::make_shared<net::Request>();
  request->method = net::Method::Post;
  request->url = services.service_url;
  request->version = net::HttpVersion::Http1_1;
  request->body_limit = transcription::kTranscriptBodyLimit;
  request->headers = {{"X-Streaming-Audio", "true"},
                      {"X-Streaming-Codec", "pcm_s16le"},
                      {"X-Sample-Rate", std::to_string(kStreamSampleRate)},
                      {"X-Transcription-Settings", inputs.settings_json},
                      {"X-Model", inputs.model},
                      {"X-Temperature", "0"},
                      {"X-Language", inputs.language}};
  request->body = transcription::channel_body(*body);

  const auto jwt = CO_TRY(services.accounts.current_jwt());
  if (!jwt) co_return std::unexpected(std::string("Meeting realtime upload requires sign-in"));
  const auto signed_in = CO_TRY(central_auth::jwt_owner_identity(*jwt));
  // The audio belongs to the account recorded in the inputs. If somebody else has signed in since,
  // or no owner was recorded, the upload is refused before a token is fetched or any audio is
  // sent.
  if (!inputs.owner_identity || *inputs.owner_identity != signed_in)
    co_return std::unexpected(std::string("Meeting account changed before realtime upload"));
  const auto token = CO_TRY(services.worker_tokens.get_for_owner(*inputs.owner_identity));
  request->headers.push_back({"Authorization", "Bearer " + token});
  if (inputs.prompt) {
    // A prompt of nothing but white space counts as none, so the header is left out and not sent
    // empty.
    const auto prompt = text::trim_white_space(*inputs.prompt);
    if (!prompt.empty()) request->headers.push_back({"X-Prompt", std::string(prompt)});
  }

  // Must be set before the request side is spawned, because from then on the request is read on
  // another thread.
  request->stop = wind_down.stop.get_token();
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(
      ex,
      run_packetiser_side(control, body, std::make_shared<MeetingTrackReceiver>(std::move(inputs.receiver)),
                          label, inputs.sample_rate),
      boost::asio::detached);
  boost::asio::co_spawn(ex, run_request_side(control, body, request, &services.http), boost::asio::detached);

  // Both sides progress on the blocking pool; the first failure, or the abort, decides.
  bool request_done = false;
  bool packetiser_done = false;
  std::optional<std::string> failure;
  TranscriptionResult transcript;
  std::uint64_t packets = 0;
  // Success needs both sides: a transcript that arrives first is kept while the loop waits for the
  // packetiser, and a packetiser that then fails still fails the upload. If the packetiser fails
  // first, the loop ends with `request_done` false, which tells the wind-down below whom to wait
  // for.
  while (!failure && !(request_done && packetiser_done)) {
    auto event = co_await control->events.async_receive(boost::asio::use_awaitable);
    switch (event.from) {
      case SideEvent::From::Abort:
        failure = fmt::format("[{}] Realtime upload aborted", label);
        break;
      case SideEvent::From::Request:
        request_done = true;
        if (event.request)
          transcript = std::move(*event.request);
        else
          failure = std::move(event.request.error());
        break;
      case SideEvent::From::Packetiser:
        packetiser_done = true;
        if (event.packets)
          packets = *event.packets;
        else
          failure = std::move(event.packets.error());
        break;
    }
  }

  control->cancel_flag.store(true);
  if (failure) {
    // Unblock whichever side is still running, then wait for it: nothing of the upload outlives
    // its task.
    wind_down();
    while (!(request_done && packetiser_done)) {
      // The limit applies to each event and not to the whole wait: if one side reports after 4 s,
      // the other still gets a full 5 s. An abort event read here sets neither flag and merely
      // leads to another wait.
      auto next = co_await runtime::with_timeout(control->events.async_receive(boost::asio::use_awaitable),
                                                 kSideWindDown);
      if (!next) {
        ZARN_LOG_WARN(kLogTarget, "[meeting-actor] Realtime {} upload did not wind down within {}s", label,
                      kSideWindDown.count());
        // Giving up leaves a side running, which is why the sides hold the body, the request and
        // the control by shared pointer and not by reference into this coroutine.
        break;
      }
      request_done = request_done || next->from == SideEvent::From::Request;
      packetiser_done = packetiser_done || next->from == SideEvent::From::Packetiser;
    }
    co_return std::unexpected(std::move(*failure));
  }

  auto& stats = *inputs.stats;
  // Read only once the packetiser has finished with the track. A single dropped frame means the
  // transcript has a gap, so it is discarded even though the service answered well, and the error
  // points to the saved recording.
  if (stats.dropped_frames.load() > 0)
    co_return std::unexpected(
        fmt::format("[{}] Realtime audio was incomplete; use the saved recording", label));

  std::string session_id = "unknown";
  // The session id serves the log line only; when any level is absent or the id is not a string it
  // stays "unknown" and the upload still succeeds.
  if (transcript.metadata)
    if (const auto* realtime = transcript.metadata->find("realtime"))
      if (const auto* id = realtime->find("sessionId"); id && id->is_string()) session_id = id->as_string();
  ZARN_LOG_INFO(
      kLogTarget,
      "[meeting-actor] Realtime meeting track complete: track={}, session_id={}, packets={}, chars={}, "
      "dropped_frames={}, dropped_ms={}",
      label, session_id, packets, transcript.text.size(), stats.dropped_frames.load(), stats.dropped_ms());
  co_return transcript;
}

// Starts the upload on `actor` and returns at once. The same control goes to the coroutine and to
// the handle, which is how abort() reaches the running upload. The completion handler turns an
// exception into `join_error`, so join() reports it as a value and does not throw it.
MeetingRealtimeTask spawn_meeting_realtime_upload_task(const boost::asio::any_io_executor& actor,
                                                       MeetingRealtimeServices services,
                                                       MeetingRealtimeUploadInputs inputs) {
  auto control = std::make_shared<UploadControl>(actor);
  auto [done_tx, done_rx] = runtime::oneshot<MeetingUploadEnd>();
  boost::asio::co_spawn(
      actor, stream_meeting_track_realtime(std::move(services), std::move(inputs), control),
      [done = std::move(done_tx)](std::exception_ptr error, Result<TranscriptionResult> result) mutable {
        if (error) {
          (void)done.send(MeetingUploadEnd{std::unexpected(std::string()),
                                           "upload task panicked: " + exception_text(error)});
        } else {
          (void)done.send(MeetingUploadEnd{std::move(result), std::nullopt});
        }
      });
  return MeetingRealtimeTask(std::move(done_rx), std::move(control));
}

// An empty receive means that the sender was destroyed without sending, as when the coroutine is
// dropped before it completes; that too is reported through `join_error`.
boost::asio::awaitable<MeetingUploadEnd> MeetingRealtimeTask::join() {
  auto end = co_await done_.recv();
  if (!end) co_return MeetingUploadEnd{std::unexpected(std::string()), "upload task dropped before it ended"};
  co_return std::move(*end);
}

// Only posts a request to stop and does not wait. The upload does its own wind-down on reading the
// event, so a caller that needs it finished has to join afterwards.
void MeetingRealtimeTask::abort() {
  (void)control_->events.try_send(boost::system::error_code{}, SideEvent{SideEvent::From::Abort, {}, {}});
}

// Waits for the upload at the end of a recording, for kFinalizeTimeout at most before aborting it.
// Timeout, lost task and failed upload are each logged and all come back as nullopt, so the caller
// has a single case for falling back.
boost::asio::awaitable<std::optional<TranscriptionResult>> finalize_realtime_track(MeetingRealtimeTask task,
                                                                                   std::string name,
                                                                                   runtime::Clock& clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The operator finishes with whichever side completes first and cancels the other; index 0 is
  // the join and index 1 the clock.
  auto first = co_await (task.join() || clock.sleep_for(kFinalizeTimeout));
  if (first.index() == 1) {
    // The abort must come before the second join, which would otherwise wait on an upload with no
    // limit of its own. That join lets the upload wind down before this returns; its outcome is
    // discarded, even if a transcript arrived just then.
    task.abort();
    (void)co_await task.join();
    ZARN_LOG_WARN(kLogTarget, "[meeting-actor] Realtime {} transcription timed out during finalization",
                  name);
    co_return std::nullopt;
  }
  auto& end = std::get<0>(first);
  // Looked at before `result`, because an upload that threw or was dropped carries an empty error
  // text there and the real reason here.
  if (end.join_error) {
    ZARN_LOG_WARN(kLogTarget, "[meeting-actor] Realtime {} transcription task join failed: {}", name,
                  *end.join_error);
    co_return std::nullopt;
  }
  if (!end.result) {
    ZARN_LOG_WARN(kLogTarget, "[meeting-actor] Realtime {} transcription failed, falling back: {}", name,
                  end.result.error());
    co_return std::nullopt;
  }
  co_return std::move(*end.result);
}

}  // namespace zarn::meeting_realtime
