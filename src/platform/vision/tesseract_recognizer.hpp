#pragma once

// Text recognition with Tesseract. One recogniser thread owns the one engine (an engine must
// not be shared across threads) and recognises one picture at a time; the engine loads its
// language data once, when `warm` asks or at the first picture.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vision/text_recognizer.hpp"

namespace zarn::platform::vision {

struct TesseractOptions {
  // The folder of the language files; empty: the engine's own default.
  std::string data_path;
  std::string language = "eng";
};

class TesseractRecognizer final : public TextRecognizer {
 public:
  explicit TesseractRecognizer(TesseractOptions options = {});
  // Waits for the picture in hand, if any; pictures still queued get no answer.
  ~TesseractRecognizer() override;
  TesseractRecognizer(const TesseractRecognizer&) = delete;
  TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

  // Loads the language data on the recogniser thread now, without waiting for it.
  void warm();
  std::optional<std::vector<RecognizedLine>> recognize(
      const screen_capture::RgbImage& image, int dpi,
      std::chrono::steady_clock::time_point deadline) override;

  struct Engine;

 private:
  void run();

  TesseractOptions options_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void(Engine&)>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zarn::platform::vision
