/*
 * Builds the blocking reads on top of the asynchronous ones that subclasses provide. Each read
 * passes its async counterpart to wait_for, which sleeps until the callback delivers an answer or
 * kMainThreadWait runs out.
 */
#include "platform/pasteboard/pasteboard.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace zarn::platform::pasteboard {

std::string ReadError::text() const {
  switch (failure) {
    case ReadFailure::NoContent:
      return "The clipboard holds nothing of this kind";
    case ReadFailure::TimedOut:
      return "The clipboard owner did not answer in time";
    case ReadFailure::Failed:
      break;
  }
  return "The clipboard could not be read";
}

namespace {

// Waits for an asynchronous read's one answer. The callback holds its own reference, so an
// answer that comes after the caller stopped waiting finds the state still there.
template <class T>
ReadResult<T> wait_for(bool on_main, const std::function<void(std::function<void(ReadResult<T>)>)>& start) {
  // The answer is delivered on the main thread, so blocking that thread would keep it from ever
  // arriving.
  if (on_main) return std::unexpected(ReadError{ReadFailure::Failed});
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ReadResult<T>> answer;
  };
  auto state = std::make_shared<State>();
  // Started without holding the mutex, so a callback that runs inside this very call can take it.
  start([state](ReadResult<T> r) {
    std::lock_guard lock(state->mu);
    // The first answer stands; a later one is dropped.
    if (!state->answer) state->answer.emplace(std::move(r));
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mu);
  // The predicate is tested before sleeping, so an answer that is already in returns at once, and
  // spurious wake-ups go back to waiting.
  if (!state->cv.wait_for(lock, kMainThreadWait, [&] { return state->answer.has_value(); }))
    return std::unexpected(ReadError{ReadFailure::TimedOut});
  return std::move(*state->answer);
}

}  // namespace

ReadResult<std::string> Pasteboard::read_text() {
  return wait_for<std::string>(on_main_thread(), [this](auto done) { read_text_async(std::move(done)); });
}

ReadResult<Image> Pasteboard::read_image() {
  return wait_for<Image>(on_main_thread(), [this](auto done) { read_image_async(std::move(done)); });
}

ReadResult<std::vector<std::string>> Pasteboard::read_files() {
  return wait_for<std::vector<std::string>>(on_main_thread(),
                                            [this](auto done) { read_files_async(std::move(done)); });
}

}  // namespace zarn::platform::pasteboard
