/*
 * Encodes two mono tracks and one stereo file from raw PCM files that are still growing, then
 * completes them at the stop. start opens the mono encoders and, in thread mode, a worker that
 * runs catch_up once per interval; the stereo encoder opens later, when its head pads are known.
 * finish joins the worker before it reads the rest, so feeds and encoders pass from one thread to
 * the next without a lock, and mu_ guards only the stop flag. Each output fails on its own: its
 * failure text is kept, and later steps test it before they use the encoder.
 */
#include "meeting_storage/live_encoding.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <system_error>
#include <vector>

#include "base/runtime/thread_name.hpp"
#include "meeting_storage/log.hpp"

namespace zarn::meeting_storage {

namespace stdfs = std::filesystem;
using logging::Level;
using meeting_audio::StereoOpusStream;

// One raw track file read from where the last read ended, up to its committed samples.
struct LiveMeetingEncoder::Feed {
  stdfs::path pcm;
  CommittedSamples committed;
  std::optional<meeting_audio::PcmFileReader> reader;
  // Counts two bytes for each sample handed out, to compare with the committed count.
  std::uint64_t read_bytes = 0;
  bool at_end = false;

  // The next chunk into `chunk`; false when nothing more may be read now. `to_end` reads past
  // the committed count to the end of the file, which it then marks.
  Result<bool> next(std::vector<std::int16_t>& chunk, bool to_end) {
    if (at_end) return false;
    // Opened on first use and retried on later calls: while recording, a file that is not there to
    // open yet is no error. At the stop it counts as a track that has ended.
    if (!reader) {
      reader = TRY(meeting_audio::PcmFileReader::open(pcm));
      if (!reader) {
        at_end = to_end;
        return false;
      }
    }
    std::size_t max_bytes = meeting_audio::kPcmReadChunk;
    if (!to_end) {
      const std::uint64_t limit = committed->load(std::memory_order_acquire) * 2;
      if (limit <= read_bytes) return false;
      // With 1,000 samples committed the limit is 2,000 bytes; after 1,500 read, at most 500 more
      // are asked for. Bytes that a failed append may still take back thus never reach an encoder.
      max_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, limit - read_bytes));
    }
    if (!TRY(reader->read_chunk(chunk, max_bytes))) {
      // An empty read while recording only means nothing new yet, so the feed is marked as ended
      // only when reading to the end.
      at_end = to_end;
      return false;
    }
    read_bytes += chunk.size() * 2;
    return true;
  }
};

struct LiveMeetingEncoder::MonoTrack {
  Feed feed;
  std::uint32_t rate = 0;
  stdfs::path out;
  std::optional<meeting_audio::MonoOpusStream> stream;
  // Once set, catch_up skips the track and finish returns this text as its error. The stream may
  // be empty by then, so pump must not be called.
  std::optional<std::string> failure;
  std::vector<std::int16_t> chunk;

  Result<> pump(bool to_end, std::uint64_t& read) {
    while (TRY(feed.next(chunk, to_end))) {
      // Added to the caller's tally before the push, so samples count as read even when encoding
      // them fails.
      read += chunk.size();
      TRY(stream->push(chunk));
    }
    return {};
  }
};

namespace {

// The error_code overload keeps a missing or undeletable file from throwing, which matters in the
// destructor.
void remove_file(const stdfs::path& path) {
  std::error_code ec;
  stdfs::remove(path, ec);
}

void log_given_up(std::string_view what, const std::string& id, const std::string& error) {
  detail::log(Level::Warn, detail::kFinalizationTarget,
              "[meeting-storage] Encoding the " + std::string(what) + " audio of " + id +
                  " while it records failed; the stop encodes it from the raw track: " + error);
}

// The encoding must never take time from the capture or the checkpoint's writes.
void lower_priority() {
  sched_param param{};
  // SCHED_IDLE requires priority 0, which the zeroed param gives. If it is refused, the nice value
  // is set by thread id: Linux keeps it per thread, so the other threads keep theirs.
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  }
}

}  // namespace

// Each raw file gets two feeds with their own read positions, because the mono and stereo encoders
// advance at different speeds.
LiveMeetingEncoder::LiveMeetingEncoder(const MeetingRecoverySession& session, CommittedSamples mic_committed,
                                       CommittedSamples system_committed, HeadPadProbe head_pads)
    : mic_(std::make_unique<MonoTrack>()),
      system_(std::make_unique<MonoTrack>()),
      stereo_mic_(std::make_unique<Feed>(Feed{.pcm = session.mic_pcm_path, .committed = mic_committed})),
      stereo_system_(
          std::make_unique<Feed>(Feed{.pcm = session.system_pcm_path, .committed = system_committed})),
      mic_rate_(session.mic_sample_rate),
      system_rate_(session.system_sample_rate),
      stereo_path_(session.session_dir / kLiveStereoFile),
      head_pads_(std::move(head_pads)),
      session_id_(session.session_id) {
  // The counters can be moved here because the stereo feeds took their copies in the initializer
  // list, which runs before this body.
  mic_->feed = Feed{.pcm = session.mic_pcm_path, .committed = std::move(mic_committed)};
  mic_->rate = session.mic_sample_rate;
  mic_->out = session.session_dir / kLiveMicFile;
  system_->feed = Feed{.pcm = session.system_pcm_path, .committed = std::move(system_committed)};
  system_->rate = session.system_sample_rate;
  system_->out = session.session_dir / kLiveSystemFile;
}

std::unique_ptr<LiveMeetingEncoder> LiveMeetingEncoder::start(const MeetingRecoverySession& session,
                                                              CommittedSamples mic_committed,
                                                              CommittedSamples system_committed,
                                                              HeadPadProbe head_pads, Run run) {
  std::unique_ptr<LiveMeetingEncoder> live(new LiveMeetingEncoder(
      session, std::move(mic_committed), std::move(system_committed), std::move(head_pads)));
  for (auto [track, what] :
       {std::pair{live->mic_.get(), "microphone"}, std::pair{live->system_.get(), "system"}}) {
    // An encoder that cannot be created costs only its own track; start still returns an object
    // and the other outputs go on.
    auto stream = meeting_audio::MonoOpusStream::create(track->rate, track->out);
    if (stream) {
      track->stream.emplace(std::move(*stream));
    } else {
      track->failure = stream.error();
      log_given_up(what, live->session_id_, stream.error());
    }
  }
  if (run == Run::Thread) {
    try {
      // Started last, when all that the worker reads is set up. The raw pointer holds because the
      // object stays on the heap and its destructor joins the thread.
      live->worker_ = std::thread([raw = live.get()] { raw->run_worker(); });
    } catch (const std::system_error& e) {
      // Without the worker the stop encodes everything, as it would without this encoder.
      live->stereo_failure_ = e.what();
      for (auto* track : {live->mic_.get(), live->system_.get()}) track->failure = e.what();
      log_given_up("whole", live->session_id_, e.what());
    }
  }
  return live;
}

void LiveMeetingEncoder::run_worker() {
  runtime::set_current_thread_name("meeting-encode");
  lower_priority();
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Sleeps a full interval unless the stop wakes it; the predicate ignores spurious wake-ups.
    wake_.wait_for(lock, kLiveEncodeInterval, [&] { return stopping_; });
    if (stopping_) break;
    // Released during the pass so that stop_worker can set the flag at once. Its join still waits
    // for the pass under way to end.
    lock.unlock();
    catch_up();
    lock.lock();
  }
}

void LiveMeetingEncoder::stop_worker() {
  {
    std::lock_guard guard(mu_);
    // Set under the mutex so that the worker cannot miss the wake-up between testing the flag and
    // going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  // A second call, as from the destructor after finish, finds no joinable thread and does nothing.
  if (worker_.joinable()) worker_.join();
}

void LiveMeetingEncoder::catch_up() {
  std::uint64_t read = 0;
  for (auto [track, what] : {std::pair{mic_.get(), "microphone"}, std::pair{system_.get(), "system"}}) {
    if (track->failure) continue;
    if (auto pumped = track->pump(false, read); !pumped) {
      track->failure = pumped.error();
      track->stream.reset();
      log_given_up(what, session_id_, pumped.error());
    }
  }
  if (stereo_failure_) return;
  if (!stereo_) {
    const auto pads = head_pads_ ? head_pads_() : std::nullopt;
    // The pads are fixed when the encoder is created, so the stereo waits for them. Its feeds have
    // not moved, so a later pass starts from the first sample and loses nothing.
    if (!pads) return;
    auto created = StereoOpusStream::create(mic_rate_, system_rate_, pads->first, pads->second, stereo_path_);
    if (!created) {
      stereo_failure_ = created.error();
      log_given_up("stereo", session_id_, created.error());
      return;
    }
    stereo_.emplace(std::move(*created));
    stereo_pads_ = pads;
  }
  if (auto fed = feed_stereo(false); !fed) {
    stereo_failure_ = fed.error();
    stereo_.reset();
    log_given_up("stereo", session_id_, fed.error());
  }
}

Result<> LiveMeetingEncoder::feed_stereo(bool to_end) {
  using Track = StereoOpusStream::Track;
  Feed* feeds[2] = {stereo_mic_.get(), stereo_system_.get()};
  constexpr Track kTracks[2] = {Track::Mic, Track::System};
  bool dry[2] = {false, false};
  std::vector<std::int16_t> chunk;
  // The channel with less waiting reads next, so neither gets ahead of the other by more than a
  // chunk while both have audio.
  while (!dry[0] || !dry[1]) {
    const int k = dry[0]   ? 1
                  : dry[1] ? 0
                           : (stereo_->waiting(Track::Mic) <= stereo_->waiting(Track::System) ? 0 : 1);
    // kStereoLead is 96,000 samples, two seconds at 48 kHz. If the system track stalls, the
    // microphone is read until that many wait, then rests for this call; its further audio stays
    // in the raw file. At the stop the limit is off, as everything must be read.
    if (!to_end && stereo_->waiting(kTracks[k]) >= kStereoLead) {
      dry[k] = true;
      continue;
    }
    if (TRY(feeds[k]->next(chunk, to_end))) {
      TRY(stereo_->push(kTracks[k], chunk));
      continue;
    }
    dry[k] = true;
    // Ended only at the stop, because a feed that is dry while recording may still grow.
    if (to_end) TRY(stereo_->end(kTracks[k]));
  }
  return {};
}

LiveMeetingEncoder::Finished LiveMeetingEncoder::finish(std::uint64_t mic_head_pad,
                                                        std::uint64_t system_head_pad) {
  // Must come first: from here on the feeds and streams are used without the worker.
  stop_worker();
  finished_ = true;
  Finished out;
  // Taken before the stereo task starts, since that task moves these counters.
  const std::uint64_t stereo_read_before = stereo_mic_->read_bytes + stereo_system_->read_bytes;
  auto stereo = std::async(std::launch::async, [&]() -> Result<stdfs::path> {
    auto made = [&]() -> Result<stdfs::path> {
      if (stereo_failure_) return std::unexpected(*stereo_failure_);
      if (!stereo_) return std::unexpected(std::string("the stereo file was not begun while recording"));
      // Head pads cannot be changed in a file already begun, so other values than those used at
      // creation discard it.
      if (stereo_pads_ != std::pair{mic_head_pad, system_head_pad})
        return std::unexpected(std::string("the stereo file was begun with other head pads"));
      TRY(feed_stereo(true));
      TRY(stereo_->finish());
      return stereo_path_;
    }();
    stereo_.reset();  // closes the file
    if (!made) remove_file(stereo_path_);
    return made;
  });
  auto finish_mono = [](MonoTrack& track, std::uint64_t& read) -> Result<Track> {
    auto made = [&]() -> Result<Track> {
      if (track.failure) return std::unexpected(*track.failure);
      TRY(track.pump(true, read));
      // A last lone byte is half a 16-bit sample; it is left out with a warning and the track
      // still succeeds.
      if (track.feed.reader && track.feed.reader->carrying()) {
        detail::log(Level::Warn, meeting_audio::kLogTarget,
                    "[meeting-actor] Ignoring trailing odd byte in PCM file " + track.feed.pcm.string());
      }
      const std::uint64_t samples = TRY(track.stream->finish());
      return Track{.path = track.out, .source_samples = samples};
    }();
    // Closed before a failed file is removed.
    track.stream.reset();  // closes the file
    if (!made) remove_file(track.out);
    return made;
  };
  // Side by side, as the whole encodes: a worker that fell far behind leaves a long tail.
  std::uint64_t mic_read = 0;
  // The microphone task has its own counter because the system track adds to out.tail_samples on
  // this thread at the same time.
  auto mic = std::async(std::launch::async, [&] { return finish_mono(*mic_, mic_read); });
  out.system = finish_mono(*system_, out.tail_samples);
  out.mic = mic.get();
  out.tail_samples += mic_read;
  out.stereo = stereo.get();
  // Read only after stereo.get(), when the task no longer moves the counters. Mono and stereo
  // reads both count: a 1,000-sample microphone tail read by both adds 2,000.
  out.tail_samples += (stereo_mic_->read_bytes + stereo_system_->read_bytes - stereo_read_before) / 2;
  tail_samples_ = out.tail_samples;
  return out;
}

LiveMeetingEncoder::~LiveMeetingEncoder() {
  stop_worker();
  // After finish the good files belong to the caller and the failed ones are already removed.
  if (finished_) return;
  mic_->stream.reset();
  system_->stream.reset();
  stereo_.reset();
  for (const auto* path : {&mic_->out, &system_->out, &stereo_path_}) remove_file(*path);
}

}  // namespace zarn::meeting_storage
