#pragma once

// A record stream that survives the loss of its device: when the stream fails
// (the device vanished, the sound server went away) or, when it follows a default, the default
// moves elsewhere, it is opened again on the device `resolve` names now, within about 2 seconds,
// and the time without audio comes back as silence ahead of the first new buffer, so the track
// stays aligned to wall time (a meeting track's, the canceller's reference). The caller's
// error callback still hears of the loss. While the device is away the silence is delivered a
// poll at a time, and a pause delivers what is owed up to it, so the track keeps to wall time
// as it records, however long the device stays away. A device that cannot be had is tried again
// once per poll.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/audio_system.hpp"

namespace zarn::audio {

inline constexpr std::chrono::milliseconds kReopenPoll{100};

class ReopeningStream final : public InputStream {
 public:
  using Resolve = std::function<std::optional<std::string>()>;
  using Open = std::function<AudioResult<std::unique_ptr<InputStream>>(const std::string& key, DataCallback,
                                                                       ErrorCallback)>;
  enum class Follow { Device, Default };
  // Whether the stream must open now, or may begin without a device and open on the first that
  // `resolve` names.
  enum class Start { Now, WhenAvailable };

  struct Callbacks {
    DataCallback on_data;
    ErrorCallback on_error;
    std::function<void(std::size_t frames)> on_gap;  // silence owed for a gap, before the next data
  };

  // Opens `key` now (with Start::WhenAvailable, tries to: none or a failure leaves it to the
  // watcher); the stream starts paused.
  static AudioResult<std::unique_ptr<ReopeningStream>> open(std::optional<std::string> key,
                                                            std::uint32_t rate, Follow follow,
                                                            Resolve resolve, Open open, Callbacks callbacks,
                                                            Start start = Start::Now);
  // A microphone: `key` while the system lists it, else the default input (the same device after
  // a server restart), always at `config`, which the server converts to.
  static AudioResult<std::unique_ptr<ReopeningStream>> open_input(AudioSystem& system, std::string key,
                                                                  const StreamConfig& config,
                                                                  Callbacks callbacks);
  // The default output's monitor `key`, following the default wherever it moves.
  static AudioResult<std::unique_ptr<ReopeningStream>> open_default_monitor(AudioSystem& system,
                                                                            std::optional<std::string> key,
                                                                            const StreamConfig& config,
                                                                            Callbacks callbacks,
                                                                            Start start = Start::Now);
  ~ReopeningStream() override;
  ReopeningStream(const ReopeningStream&) = delete;
  ReopeningStream& operator=(const ReopeningStream&) = delete;

  AudioResult<> play() override;
  AudioResult<> pause() override;
  // The device the current stream records; empty before the first opened.
  std::string key() const;

 private:
  ReopeningStream(std::string key, std::uint32_t rate, Follow follow, Resolve resolve, Open open,
                  Callbacks callbacks);
  AudioResult<std::unique_ptr<InputStream>> open_on(const std::string& key);
  // The frames between `from` and `now` beyond the `delivered` ones, none when they are fewer.
  std::size_t frames_since(
      std::chrono::steady_clock::time_point from, std::size_t delivered,
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;
  // Delivers the silence owed since the last audio, while the device is away and not paused.
  void keep_time_while_away();
  void watch();

  std::uint32_t rate_;
  Follow follow_;
  Resolve resolve_;
  Open open_;
  Callbacks callbacks_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string key_;
  std::unique_ptr<InputStream> stream_;
  std::uint64_t generation_ = 0;  // of the current stream; a failure of an older one is ignored
  bool failed_ = false;
  bool playing_ = false;
  bool stopping_ = false;
  // Audio timing, under `data_mu_`: the end of the last delivered buffer and whether a gap is owed.
  std::mutex data_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_end_;
  bool gap_owed_ = false;
  std::thread watcher_;
};

}  // namespace zarn::audio
