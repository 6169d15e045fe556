/*
 * Keeps clipboard content in memory behind one mutex and lets its user script failures, ignored
 * writes and a reaction to each stored write. The asynchronous reads call back before they return,
 * on the calling thread. All writes, clear() included, pass through write(), which decides whether
 * to refuse, count, store and announce.
 */
#include "platform/pasteboard/simulated_pasteboard.hpp"

namespace zarn::platform::pasteboard {

void SimulatedPasteboard::set_content(Content content) {
  std::lock_guard lock(mu_);
  content_ = std::move(content);
}

Content SimulatedPasteboard::content() const {
  std::lock_guard lock(mu_);
  return content_;
}

void SimulatedPasteboard::set_read_failure(std::optional<ReadFailure> failure) {
  std::lock_guard lock(mu_);
  read_failure_ = failure;
}

void SimulatedPasteboard::set_write_failure(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  write_failure_ = std::move(text);
}

void SimulatedPasteboard::set_ignore_writes(bool ignore) {
  std::lock_guard lock(mu_);
  ignore_writes_ = ignore;
}

void SimulatedPasteboard::set_after_write(std::function<void(const Content&)> hook) {
  std::lock_guard lock(mu_);
  after_write_ = std::move(hook);
}

std::size_t SimulatedPasteboard::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

template <class T>
ReadResult<T> SimulatedPasteboard::read() const {
  // The lock ends with this function, so the read callbacks run without it and may call back into
  // this object.
  std::lock_guard lock(mu_);
  if (read_failure_) return std::unexpected(ReadError{*read_failure_});
  // File lists are stored wrapped in Files, so they are looked up by that type and unwrapped.
  if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (auto* f = std::get_if<Files>(&content_)) return f->paths;
  } else {
    if (auto* v = std::get_if<T>(&content_)) return *v;
  }
  return std::unexpected(ReadError{ReadFailure::NoContent});
}

void SimulatedPasteboard::read_text_async(std::function<void(ReadResult<std::string>)> done) {
  done(read<std::string>());
}

void SimulatedPasteboard::read_image_async(std::function<void(ReadResult<Image>)> done) {
  done(read<Image>());
}

void SimulatedPasteboard::read_files_async(std::function<void(ReadResult<std::vector<std::string>>)> done) {
  done(read<std::vector<std::string>>());
}

Result<void> SimulatedPasteboard::write(Content content) {
  std::function<void(const Content&)> hook;
  {
    std::lock_guard lock(mu_);
    if (write_failure_) return std::unexpected(*write_failure_);
    // Counted before the ignore test: with writes ignored, two calls raise the count by 2, leave
    // the content as it was and run no hook. A refused write is not counted.
    ++writes_;
    if (ignore_writes_) return {};
    content_ = content;
    hook = after_write_;
  }
  // Run unlocked and with the caller's own copy, so the hook may call set_content() to replace
  // what was just written.
  if (hook) hook(content);
  return {};
}

Result<void> SimulatedPasteboard::write_text(std::string_view text) { return write(std::string(text)); }
Result<void> SimulatedPasteboard::write_image(const Image& image) { return write(image); }
Result<void> SimulatedPasteboard::write_files(const std::vector<std::string>& paths) {
  return write(Files{paths});
}
// An empty content matches no read type, so later reads give NoContent.
Result<void> SimulatedPasteboard::clear() { return write(std::monostate{}); }

}  // namespace zarn::platform::pasteboard
