#pragma once

// The X11 CLIPBOARD selection through GTK, on the windows' main thread. Reads ask the owner
// asynchronously and give up after the read time-out (a stopped owner would hold a blocking read
// for minutes); files travel as a URI list and in the form file managers copy them.

#include <chrono>

#include "base/runtime/main_loop.hpp"
#include "platform/pasteboard/pasteboard.hpp"

namespace zarn::platform::pasteboard {

inline constexpr std::chrono::milliseconds kReadTimeout{500};

class GtkPasteboard final : public Pasteboard {
 public:
  // `main_loop` runs GTK (GTK is initialised there already).
  explicit GtkPasteboard(runtime::MainLoop& main_loop, std::chrono::milliseconds read_timeout = kReadTimeout);

  void read_text_async(std::function<void(ReadResult<std::string>)> done) override;
  void read_image_async(std::function<void(ReadResult<Image>)> done) override;
  void read_files_async(std::function<void(ReadResult<std::vector<std::string>>)> done) override;
  Result<void> write_text(std::string_view text) override;
  Result<void> write_image(const Image& image) override;
  Result<void> write_files(const std::vector<std::string>& paths) override;
  Result<void> clear() override;
  void store() override;

 protected:
  bool on_main_thread() const override { return loop_.is_main_thread(); }

 private:
  // Runs `write` on the main thread and waits for its answer.
  Result<void> on_main(std::function<Result<void>()> write);

  runtime::MainLoop& loop_;
  std::chrono::milliseconds timeout_;
};

}  // namespace zarn::platform::pasteboard
