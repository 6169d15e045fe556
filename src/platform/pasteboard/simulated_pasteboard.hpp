#pragma once

// A clipboard in memory, for the faults a desktop cannot produce on demand: an owner that never
// answers, a clipboard that will not take a write, content that changes at a chosen moment.

#include <mutex>
#include <optional>
#include <variant>

#include "platform/pasteboard/pasteboard.hpp"

namespace zarn::platform::pasteboard {

struct Files {
  std::vector<std::string> paths;
  friend bool operator==(const Files&, const Files&) = default;
};
using Content = std::variant<std::monostate, std::string, Image, Files>;

class SimulatedPasteboard final : public Pasteboard {
 public:
  // As another application copying something.
  void set_content(Content content);
  Content content() const;
  // Every read fails this way until cleared.
  void set_read_failure(std::optional<ReadFailure> failure);
  // Writes fail with this text; or are accepted without changing anything.
  void set_write_failure(std::optional<std::string> text);
  void set_ignore_writes(bool ignore);
  // Runs after each accepted write, with the new content (to change it again "from outside").
  void set_after_write(std::function<void(const Content&)> hook);
  std::size_t writes() const;

  void read_text_async(std::function<void(ReadResult<std::string>)> done) override;
  void read_image_async(std::function<void(ReadResult<Image>)> done) override;
  void read_files_async(std::function<void(ReadResult<std::vector<std::string>>)> done) override;
  Result<void> write_text(std::string_view text) override;
  Result<void> write_image(const Image& image) override;
  Result<void> write_files(const std::vector<std::string>& paths) override;
  Result<void> clear() override;

 protected:
  bool on_main_thread() const override { return false; }

 private:
  template <class T>
  ReadResult<T> read() const;
  Result<void> write(Content content);

  mutable std::mutex mu_;
  Content content_;
  std::optional<ReadFailure> read_failure_;
  std::optional<std::string> write_failure_;
  bool ignore_writes_ = false;
  std::function<void(const Content&)> after_write_;
  std::size_t writes_ = 0;
};

}  // namespace zarn::platform::pasteboard
