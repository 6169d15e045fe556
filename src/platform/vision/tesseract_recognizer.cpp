#include "platform/vision/tesseract_recognizer.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

#include "base/logging/log.hpp"

// The engine's OpenMP runtime. Its parallel regions name their own thread count, which only a
// nesting limit of 0 overrides: every region of the calling thread then runs on that thread.
extern "C" void omp_set_max_active_levels(int);

namespace zarn::platform::vision {

namespace {
constexpr std::string_view kTarget = "zarn_lib::screen_ocr";
}  // namespace

struct TesseractRecognizer::Engine {
  enum class State { NotLoaded, Ready, Failed };
  State state = State::NotLoaded;
  tesseract::TessBaseAPI api;

  bool ready(const TesseractOptions& options) {
    if (state == State::NotLoaded) {
      const char* path = options.data_path.empty() ? nullptr : options.data_path.c_str();
      if (api.Init(path, options.language.c_str(), tesseract::OEM_DEFAULT) == 0) {
        api.SetPageSegMode(tesseract::PSM_AUTO);
        // The engine's own chatter (resolution guesses, empty pages) would go to standard error.
        api.SetVariable("debug_file", "/dev/null");
        state = State::Ready;
      } else {
        ZARN_LOG_WARN(kTarget, "[screen-ocr] text recognition is unavailable: no language data for '{}'",
                      options.language);
        state = State::Failed;
      }
    }
    return state == State::Ready;
  }

  std::vector<RecognizedLine> lines(const screen_capture::RgbImage& image, int dpi) {
    std::vector<RecognizedLine> out;
    api.SetImage(image.rgb.data(), image.width, image.height, 3, image.width * 3);
    api.SetSourceResolution(dpi);
    if (api.Recognize(nullptr) != 0) {
      api.Clear();
      return out;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    constexpr auto kLevel = tesseract::RIL_TEXTLINE;
    if (it && !it->Empty(kLevel)) {
      do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(kLevel, &left, &top, &right, &bottom)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(kLevel));
        if (!text) continue;
        std::string line(text.get());
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        out.push_back({top, left, std::move(line)});
      } while (it->Next(kLevel));
    }
    api.Clear();
    return out;
  }
};

TesseractRecognizer::TesseractRecognizer(TesseractOptions options)
    : options_(std::move(options)), thread_([this] { run(); }) {}

TesseractRecognizer::~TesseractRecognizer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void TesseractRecognizer::run() {
  // One thread: on a machine busy with other work the engine's spinning helper threads made a
  // window's recognition up to fifty times slower (seconds, not a fraction of one).
  omp_set_max_active_levels(0);
  Engine engine;
  for (;;) {
    std::function<void(Engine&)> job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(engine);
  }
  engine.api.End();
}

void TesseractRecognizer::warm() {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back([this](Engine& engine) { (void)engine.ready(options_); });
  }
  wake_.notify_one();
}

std::optional<std::vector<RecognizedLine>> TesseractRecognizer::recognize(
    const screen_capture::RgbImage& image, int dpi, std::chrono::steady_clock::time_point deadline) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3)
    return std::nullopt;
  // The answer outlives a caller that stopped waiting: the job finishes into it all the same.
  struct Answer {
    std::mutex mu;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::vector<RecognizedLine>> lines;
  };
  auto answer = std::make_shared<Answer>();
  {
    std::lock_guard lock(mu_);
    jobs_.push_back([this, answer, image, dpi](Engine& engine) {
      std::optional<std::vector<RecognizedLine>> lines;
      if (engine.ready(options_)) lines = engine.lines(image, dpi);
      std::lock_guard done(answer->mu);
      answer->lines = std::move(lines);
      answer->finished = true;
      answer->done.notify_all();
    });
  }
  wake_.notify_one();
  std::unique_lock lock(answer->mu);
  if (!answer->done.wait_until(lock, deadline, [&] { return answer->finished; })) return std::nullopt;
  return std::move(answer->lines);
}

}  // namespace zarn::platform::vision
