#pragma once

// The desktop's clipboard: text, images and file lists, read and written as whole items. Reads
// of another owner's data wait for that owner at most a fixed time-out, so an application that
// does not answer never holds its caller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result/result.hpp"

namespace zarn::platform::pasteboard {

// An image as 8-bit RGBA rows, top to bottom, `width * 4` bytes each.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Image&, const Image&) = default;
};

enum class ReadFailure {
  NoContent,  // the clipboard holds nothing of that kind
  TimedOut,   // its owner did not answer in time
  Failed,     // the clipboard could not be asked at all
};

struct ReadError {
  ReadFailure failure = ReadFailure::NoContent;
  std::string text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// The longest a blocking read or write waits for the main thread: past it (a loop that has
// ended, or is held) the caller gets a failure instead of waiting for good.
inline constexpr std::chrono::seconds kMainThreadWait{2};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Each callback runs once, on the windows' main thread. Callable from any thread.
  virtual void read_text_async(std::function<void(ReadResult<std::string>)> done) = 0;
  virtual void read_image_async(std::function<void(ReadResult<Image>)> done) = 0;
  // File paths, in order.
  virtual void read_files_async(std::function<void(ReadResult<std::vector<std::string>>)> done) = 0;

  // Blocking forms, for any thread but the main thread (which they refuse with Failed); TimedOut
  // when the main thread did not answer within `kMainThreadWait`.
  ReadResult<std::string> read_text();
  ReadResult<Image> read_image();
  ReadResult<std::vector<std::string>> read_files();

  // This process becomes the owner of the new content. Any thread; a write from another thread
  // waits until the main thread has taken it.
  virtual Result<void> write_text(std::string_view text) = 0;
  virtual Result<void> write_image(const Image& image) = 0;
  virtual Result<void> write_files(const std::vector<std::string>& paths) = 0;
  // Leaves the clipboard owned by this process with nothing in it.
  virtual Result<void> clear() = 0;
  // Hands what this process holds on the clipboard to the desktop's clipboard manager, where one
  // runs, so that it outlives the process. On the main thread, before the windows go; nothing to
  // do for a clipboard that is not the desktop's.
  virtual void store() {}

 protected:
  virtual bool on_main_thread() const = 0;
};

}  // namespace zarn::platform::pasteboard
