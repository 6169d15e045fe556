#pragma once

#include <functional>

#include "base/json/event.hpp"
#include "base/result/result.hpp"
#include "meeting_jobs/snapshot.hpp"

namespace zarn::meeting_jobs {

// "meeting-job-changed", to every window: a job's snapshot after each change.
struct JobChangedEvent {
  MeetingJobSnapshot snapshot;
};
constexpr auto describe_event(json::Tag<JobChangedEvent>) {
  return json::event("meeting-job-changed", &JobChangedEvent::snapshot)
      .doc("A meeting job changed; the pages reload the whole list.");
}

// Sends one event to every window of the front end. An error is the shell's own text.
using EventEmitter = std::function<Result<void>(json::EventMessage event)>;

}  // namespace zarn::meeting_jobs
