#pragma once

// An event sink that keeps every event, can be told to refuse them, and lets a test wait.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio_devices/events.hpp"
#include "base/json/write.hpp"

namespace zarn::test {

class EventRecorder final : public audio_devices::EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON, "null" for none
  };

  Result<> emit(json::EventMessage event) override {
    std::lock_guard guard(mu_);
    if (refuse_) return std::unexpected(std::string("window gone"));
    events_.push_back({std::string(event.name()), json::dump(event.payload())});
    cv_.notify_all();
    return {};
  }

  // The recorder as a plain callback, for code that takes one.
  std::function<void(json::EventMessage)> emitter() {
    return [this](json::EventMessage event) { (void)emit(std::move(event)); };
  }

  void refuse(bool r) {
    std::lock_guard guard(mu_);
    refuse_ = r;
  }
  std::vector<Event> events() {
    std::lock_guard guard(mu_);
    return events_;
  }
  std::vector<Event> named(const std::string& name) {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard guard(mu_);
    events_.clear();
  }
  // Waits until `count` events named `name` arrived.
  bool wait_for(const std::string& name, std::size_t count, std::chrono::milliseconds within) {
    std::unique_lock guard(mu_);
    return cv_.wait_for(guard, within, [&] {
      std::size_t n = 0;
      for (auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  bool refuse_ = false;
};

}  // namespace zarn::test
