#pragma once

// Opens a URL in the user's default browser and reports whether that worked: the central
// sign-in is handed one, the product's runs `xdg-open`.

#include <chrono>
#include <expected>
#include <string>

#include "base/result/result.hpp"

namespace zarn::opener {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Blocking; the error text describes why the browser could not be opened.
  virtual Result<void> open_url(const std::string& url) = 0;
};

// Runs `program url` by argv (never a shell) and waits for its exit status. xdg-open stays
// attached when it starts the first browser window of some browsers; past `patience` it is left
// running and the browser counts as opened.
class XdgUrlOpener final : public UrlOpener {
 public:
  explicit XdgUrlOpener(std::string program = "xdg-open",
                        std::chrono::milliseconds patience = std::chrono::seconds(15))
      : program_(std::move(program)), patience_(patience) {}

  Result<void> open_url(const std::string& url) override;

 private:
  std::string program_;
  std::chrono::milliseconds patience_;
};

}  // namespace zarn::opener
