/*
 * Keeps one inner stream running by replacing it from a watcher thread, and reports the time
 * without audio as counts of missing frames. The inner stream's error callback marks the failure
 * and wakes the watcher, which resolves a device, drops the old stream, opens a new one and plays
 * it if the caller last asked to play. Control state is under `mu_` and audio timing under
 * `data_mu_`; where both are held, `mu_` is taken first. A stream is opened, and a replaced one
 * destroyed, without `mu_`, as the error callback takes it.
 */
#include "platform/audio/reopening_stream.hpp"

#include <variant>

namespace zarn::audio {

namespace {

// The samples of all channels are counted together, so 960 samples in stereo are 480 frames. A
// channel count of 0 is taken as 1 to keep the division valid.
std::size_t frames_of(const InputBuffer& b) {
  const std::size_t n = std::visit([](auto s) { return s.size(); }, b.samples);
  return n / std::max<std::uint16_t>(1, b.channels);
}

}  // namespace

ReopeningStream::ReopeningStream(std::string key, std::uint32_t rate, Follow follow, Resolve resolve,
                                 Open open, Callbacks callbacks)
    : rate_(rate),
      follow_(follow),
      resolve_(std::move(resolve)),
      open_(std::move(open)),
      callbacks_(std::move(callbacks)),
      key_(std::move(key)) {}

AudioResult<std::unique_ptr<ReopeningStream>> ReopeningStream::open(std::optional<std::string> key,
                                                                    std::uint32_t rate, Follow follow,
                                                                    Resolve resolve, Open open,
                                                                    Callbacks callbacks, Start start) {
  std::unique_ptr<ReopeningStream> s(new ReopeningStream(key.value_or(""), rate, follow, std::move(resolve),
                                                         std::move(open), std::move(callbacks)));
  AudioResult<std::unique_ptr<InputStream>> stream =
      key ? s->open_on(*key) : std::unexpected(AudioError{0, "no device"});
  if (stream) {
    s->stream_ = std::move(*stream);
  } else if (start == Start::Now) {
    // No watcher runs yet, so the destructor has no thread to join.
    return std::unexpected(stream.error());
  } else {
    s->key_.clear();
    s->failed_ = true;  // the watcher opens it once there is a device
  }
  // Started last, once `stream_`, `key_` and `failed_` have their first values. With `failed_` set
  // the watcher's first wait ends at once, and it looks for a device right away.
  s->watcher_ = std::thread([raw = s.get()] { raw->watch(); });
  return s;
}

AudioResult<std::unique_ptr<ReopeningStream>> ReopeningStream::open_input(AudioSystem& system,
                                                                          std::string key,
                                                                          const StreamConfig& config,
                                                                          Callbacks callbacks) {
  // A copy for the resolver, as `key` itself is moved into the call below. `system` is captured by
  // reference and must outlive the stream, whose watcher calls it until joined.
  const auto chosen = key;
  return open(
      std::move(key), config.sample_rate, Follow::Device,
      [&system, chosen]() -> std::optional<std::string> {
        // A listing that fails counts as the device being missing: the default input is asked for
        // next.
        if (auto list = system.devices())
          for (const auto& d : *list)
            if (d.key == chosen) return chosen;
        auto def = system.default_input();
        return def ? *def : std::nullopt;
      },
      [&system, config](const std::string& key, DataCallback data, ErrorCallback error) {
        return system.open_input(key, config, std::move(data), std::move(error));
      },
      std::move(callbacks));
}

AudioResult<std::unique_ptr<ReopeningStream>> ReopeningStream::open_default_monitor(
    AudioSystem& system, std::optional<std::string> key, const StreamConfig& config, Callbacks callbacks,
    Start start) {
  return open(
      std::move(key), config.sample_rate, Follow::Default,
      [&system]() -> std::optional<std::string> {
        auto m = system.default_output_monitor();
        return m ? *m : std::nullopt;
      },
      [&system, config](const std::string& key, DataCallback data, ErrorCallback error) {
        return system.open_monitor(key, config, std::move(data), std::move(error));
      },
      std::move(callbacks), start);
}

// The watcher is joined first, so it cannot store another stream afterwards. The last stream is
// then destroyed with `mu_` released, while the members its callbacks use still exist.
ReopeningStream::~ReopeningStream() {
  {
    std::lock_guard guard(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::unique_ptr<InputStream> stream;
  {
    std::lock_guard guard(mu_);
    stream = std::move(stream_);
  }
}

AudioResult<std::unique_ptr<InputStream>> ReopeningStream::open_on(const std::string& key) {
  std::uint64_t generation;
  {
    std::lock_guard guard(mu_);
    // Every attempt takes a new number, even one that fails to open, so a late error from a
    // replaced stream cannot mark its successor as failed.
    generation = ++generation_;
  }
  return open_(
      key,
      [this](const InputBuffer& b) {
        const auto now = std::chrono::steady_clock::now();
        const auto frames = frames_of(b);
        std::optional<std::size_t> gap;
        {
          std::lock_guard guard(data_mu_);
          // The buffer's arrival counts as its end, so its own frames are subtracted: at 48000 Hz,
          // one second after the last end, a buffer of 480 frames leaves a gap of 47520.
          if (gap_owed_ && last_end_) {
            if (const auto missing = frames_since(*last_end_, frames, now); missing > 0) gap = missing;
          }
          gap_owed_ = false;
          last_end_ = now;
        }
        if (gap && callbacks_.on_gap) callbacks_.on_gap(*gap);
        if (callbacks_.on_data) callbacks_.on_data(b);
      },
      [this, generation](const StreamError& e) {
        {
          std::lock_guard guard(mu_);
          if (generation != generation_) return;
          failed_ = true;
        }
        cv_.notify_all();
        if (callbacks_.on_error) callbacks_.on_error(e);
      });
}

AudioResult<> ReopeningStream::play() {
  std::lock_guard guard(mu_);
  playing_ = true;
  const bool away = !stream_ || failed_;
  if (away) {
    // Recording again with the device still away: the time from here on is owed as silence.
    std::lock_guard data(data_mu_);
    // Kept when already set, so a second play() while away does not discard time still owed.
    if (!last_end_) last_end_ = std::chrono::steady_clock::now();
    return {};  // the watcher brings it back playing
  }
  return stream_->play();
}

AudioResult<> ReopeningStream::pause() {
  std::size_t owed = 0;
  AudioResult<> paused;
  {
    std::lock_guard guard(mu_);
    playing_ = false;
    const bool away = !stream_ || failed_;
    {
      // A pause is no gap: the time paused is not owed back. The time the device has been away
      // until now is, as no first new buffer will deliver it.
      std::lock_guard data(data_mu_);
      // `gap_owed_` covers a stream that was reopened but has not delivered its first buffer yet.
      if ((away || gap_owed_) && last_end_) owed = frames_since(*last_end_, 0);
      // Without an end time, keep_time_while_away() delivers nothing and a reopening during the
      // pause owes no gap.
      last_end_.reset();
      gap_owed_ = false;
    }
    if (!away) paused = stream_->pause();
  }
  if (owed > 0 && callbacks_.on_gap) callbacks_.on_gap(owed);
  return paused;
}

std::string ReopeningStream::key() const {
  std::lock_guard guard(mu_);
  return key_;
}

std::size_t ReopeningStream::frames_since(std::chrono::steady_clock::time_point from, std::size_t delivered,
                                          std::chrono::steady_clock::time_point now) const {
  // Negative when the buffer holds more frames than the elapsed time accounts for; that becomes 0
  // before the conversion to an unsigned type.
  const auto missing =
      std::chrono::duration<double>(now - from).count() * rate_ - static_cast<double>(delivered);
  return missing > 0 ? static_cast<std::size_t>(missing) : 0;
}

void ReopeningStream::keep_time_while_away() {
  std::size_t owed = 0;
  {
    std::lock_guard data(data_mu_);
    if (!last_end_) return;  // paused: nothing is owed
    // At 44100 Hz, 100.01 ms away gives 4410 whole frames; the end time moves on by 100 ms, and
    // the remaining 0.01 ms counts in the next round.
    owed = frames_since(*last_end_, 0);
    // Moved by exactly the frames delivered, so the rounding never adds up.
    *last_end_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(owed) / rate_));
  }
  if (owed > 0 && callbacks_.on_gap) callbacks_.on_gap(owed);
}

void ReopeningStream::watch() {
  std::unique_lock guard(mu_);
  // After an attempt that found no device or could not open it, the next waits a whole poll: a
  // server that refuses at once is not asked again and again.
  bool retrying = false;
  for (;;) {
    // A fresh failure ends the wait early; otherwise it runs out after a poll, which is how a
    // moved default gets noticed.
    cv_.wait_for(guard, kReopenPoll, [&] { return stopping_ || (failed_ && !retrying); });
    if (stopping_) return;
    const bool failed = failed_;
    const auto current = key_;
    guard.unlock();
    // Called without `mu_`, so play(), pause() and key() need not wait for the answer.
    auto target = resolve_();
    const bool moved = follow_ == Follow::Default && target && *target != current;
    if (!failed && !moved) {
      guard.lock();
      continue;
    }
    if (!target) {
      retrying = failed;
      if (failed) keep_time_while_away();
      guard.lock();
      continue;
    }
    // The old stream goes first: no callback of it runs after this.
    std::unique_ptr<InputStream> old;
    {
      std::lock_guard g(mu_);
      old = std::move(stream_);
    }
    old.reset();
    auto fresh = open_on(*target);
    guard.lock();
    if (stopping_) return;
    if (!fresh) {
      failed_ = true;  // try again at the next poll
      retrying = true;
      guard.unlock();
      keep_time_while_away();
      guard.lock();
      if (stopping_) return;
      continue;
    }
    retrying = false;
    stream_ = std::move(*fresh);
    key_ = *target;
    failed_ = false;
    {
      std::lock_guard data(data_mu_);
      // Set only if time was being counted, so a stream reopened while paused starts without a
      // gap.
      gap_owed_ = last_end_.has_value();
    }
    // Carries out a play() that came while there was no working stream and only set `playing_`.
    if (playing_) (void)stream_->play();
  }
}

}  // namespace zarn::audio
