#pragma once

#include <cstdint>

#include "base/result/result.hpp"

namespace zarn::audio_devices {

// What the device commands need of the level meter.
class LevelMonitorControl {
 public:
  virtual ~LevelMonitorControl() = default;
  // Restarts the stream on the (already changed) selection when anyone uses the meter.
  virtual Result<> restart_if_active() = 0;
  virtual void force_stop_sync() = 0;
  virtual std::uint32_t refcount() = 0;
};

}  // namespace zarn::audio_devices
