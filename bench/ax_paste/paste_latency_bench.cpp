// Paste to verdict on a real desktop through the product's own road: the dictation's delivery
// (ClipboardDelivery) over the private X server, window manager and accessibility bus, a GTK
// application, our clipboard through GTK, XTEST keys and the accessibility probes, wired as the
// application wires them. Each round does what the end of a take does: deliver() puts the text on
// the clipboard, opens the paste window, starts the pre-paste read, waits for the clipboard, makes
// its pause before the paste, sends Command+V and hands the confirmation to the reporter, whose
// "paste-outcome" is the verdict. Timed from deliver() to that event; the snapshot of the user's
// clipboard is taken before, as at the take's start, and each round waits for the clipboard to be
// put back before the next.
//
// Floor: the fixed waits of that road, which no implementation of it can skip: the keystroke's
// 5 ms before key-down and 15 ms key hold, the delivery's pause before the paste and the 150 ms
// before the first post-paste probe. "over_floor_p50_ms" is what the delivery adds to them: the
// clipboard, the bus reads and the desktop's own work.
//
// BM_PasteToVerdict pastes into a one-line entry; beside it, measured in the same run on the same
// desktop, the same keystroke with the text already on the clipboard, timed until a plain poll of
// the field over the bus sees the text land ("landing").
// BM_PasteIntoLargeDocument pastes into a GTK text view holding 1 and 4 MB with the caret in the
// middle, against the same road into a 4 KB one in the same run ("x_vs_4kb" near 1: the size of
// the document costs the road nothing).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json/write.hpp"
#include "base/logging/log.hpp"
#include "base/runtime/runtime.hpp"
#include "dictation/delivery.hpp"
#include "support/paste_desk.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zarn::testing::AxStack;
using zarn::testing::TargetApp;
namespace dictation = zarn::dictation;
namespace keystrokes = zarn::platform::keystrokes;

constexpr int kRounds = 30;
constexpr int kDocumentRounds = 10;
// The keystroke's two sleeps, the pause before the paste and the wait before the first probe.
constexpr double kFixedWaitsMs =
    5 + 15 + std::chrono::duration<double, std::milli>(dictation::kPauseBeforePaste).count() + 150;
const std::string kText = "héllo 🎤";

double percentile_ms(std::vector<Clock::duration> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return std::chrono::duration<double, std::milli>(samples[i]).count();
}

// The desktop's keys, with the moment of the last one posted noted: the end of Command+V.
class NotedKeys final : public keystrokes::Keystrokes {
 public:
  explicit NotedKeys(keystrokes::Keystrokes& keys) : keys_(keys) {}

  zarn::Result<std::unique_ptr<keystrokes::EventSource>> create_event_source() override {
    auto source = keys_.create_event_source();
    if (!source) return std::unexpected(source.error());
    return std::make_unique<Source>(std::move(*source), last_);
  }
  bool can_post_events() override { return keys_.can_post_events(); }
  Clock::time_point last_post() const { return last_.load(); }

 private:
  class Source final : public keystrokes::EventSource {
   public:
    Source(std::unique_ptr<keystrokes::EventSource> inner, std::atomic<Clock::time_point>& last)
        : inner_(std::move(inner)), last_(last) {}
    zarn::Result<keystrokes::KeyEvent> create_keyboard_event(keystrokes::VirtualKey key,
                                                             keystrokes::KeyDirection direction) override {
      return inner_->create_keyboard_event(key, direction);
    }
    zarn::Result<void> post(const keystrokes::KeyEvent& event) override {
      auto posted = inner_->post(event);
      last_ = Clock::now();
      return posted;
    }

   private:
    std::unique_ptr<keystrokes::EventSource> inner_;
    std::atomic<Clock::time_point>& last_;
  };

  keystrokes::Keystrokes& keys_;
  std::atomic<Clock::time_point> last_{};
};

// The pages' side of the delivery: the "paste-outcome" it reports, stamped as it arrives.
class Outcomes {
 public:
  struct Verdict {
    Clock::time_point at;
    std::string payload;
  };
  std::function<void(zarn::json::EventMessage)> emitter() {
    return [this](zarn::json::EventMessage event) {
      const auto at = Clock::now();
      if (event.name() != "paste-outcome") return;
      std::lock_guard guard(mu_);
      verdict_ = Verdict{at, zarn::json::dump(event.payload())};
      cv_.notify_all();
    };
  }
  void clear() {
    std::lock_guard guard(mu_);
    verdict_.reset();
  }
  std::optional<Verdict> wait(std::chrono::milliseconds within) {
    std::unique_lock guard(mu_);
    cv_.wait_for(guard, within, [&] { return verdict_.has_value(); });
    return verdict_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Verdict> verdict_;
};

// The delivery as the application wires it, its keys noted.
struct Road {
  explicit Road(AxStack& stack) : desk(stack) {}

  struct Paste {
    Clock::duration to_verdict{};
    Clock::duration keystroke_to_verdict{};
  };
  // One take's delivery of `text` into the focused field; why it did not come out applied, if so.
  std::optional<Paste> paste(const std::string& text, std::string& trouble) {
    dictation::RecordingConfig config;
    config.auto_paste = dictation::AutoPaste::On;
    auto start = delivery.begin_take(config);
    outcomes.clear();
    const auto began = Clock::now();
    zarn::runtime::block_on(
        delivery.deliver(std::move(start), text, dictation::AutoPaste::On, dictation::PressReturn::No));
    const auto verdict = outcomes.wait(5s);
    // The user's clipboard back before the next round takes its snapshot.
    const bool restored = clipboard.wait_for_confirmations(5s);
    if (!verdict || !restored) {
      trouble = verdict ? "the clipboard was not put back" : "no paste-outcome";
      return std::nullopt;
    }
    if (verdict->payload.find(R"("outcome":"applied")") == std::string::npos) {
      trouble = "the paste was not confirmed as applied: " + verdict->payload;
      return std::nullopt;
    }
    return Paste{verdict->at - began, verdict->at - keys.last_post()};
  }

  zarn::testing::PasteDesk desk;
  NotedKeys keys{desk.keys};
  zarn::clipboard::Clipboard clipboard{
      desk.pasteboard, keys, desk.stack.gtk(), desk.probes, "ai.zarn.desktop", zarn::runtime::system_clock()};
  Outcomes outcomes;
  dictation::ClipboardDelivery delivery{clipboard,   desk.pasteboard,    desk.window,
                                        desk.probes, outcomes.emitter(), zarn::runtime::system_clock()};
  TargetApp app;
};

// The road's desktop and target application, or why there is none.
std::unique_ptr<Road> open_road(benchmark::State& state) {
  // The clipboard's probes log each paste at debug.
  zarn::logging::set_max_level(zarn::logging::LevelFilter::Warn);
  auto& stack = AxStack::get();
  if (!stack.ok()) {
    state.SkipWithError(("private desktop: " + stack.error()).c_str());
    return nullptr;
  }
  auto road = std::make_unique<Road>(stack);
  if (auto failed = road->app.start("zarn_target", "Target window")) {
    state.SkipWithError(failed->c_str());
    return nullptr;
  }
  return road;
}

void BM_PasteToVerdict(benchmark::State& state) {
  auto road = open_road(state);
  if (!road) return;
  auto& app = road->app;
  auto reset_field = [&] {
    return app.command("set entry one two three") == "ok" && app.command("focus entry") == "ok" &&
           app.command("select entry 4 7") == "ok";
  };
  // Until the bus shows the text in the focused field; false after two seconds.
  auto landed = [&](const std::string& expected) {
    const auto deadline = Clock::now() + 2s;
    while (Clock::now() < deadline) {
      auto value = road->desk.text.get_focused_text();
      if (value && *value == expected) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  const std::string expected = "one " + kText + " three";
  std::vector<Clock::duration> verdicts, after_keystroke, landings;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Baseline: the text is on the clipboard already; only the keystroke and its landing.
      if (!reset_field() || !road->desk.pasteboard.write_text(kText) ||
          !road->clipboard.wait_for_clipboard_text(kText)) {
        state.SkipWithError("the field or the clipboard could not be prepared");
        return;
      }
      const auto sent = Clock::now();
      if (!road->clipboard.perform_paste() || !landed(expected)) {
        state.SkipWithError("the baseline paste did not land");
        return;
      }
      landings.push_back(Clock::now() - sent);

      if (!reset_field()) {
        state.SkipWithError("the field could not be prepared");
        return;
      }
      std::string trouble;
      auto run = road->paste(kText, trouble);
      if (!run) {
        state.SkipWithError(trouble.c_str());
        return;
      }
      verdicts.push_back(run->to_verdict);
      after_keystroke.push_back(run->keystroke_to_verdict);
    }
  }
  const double v50 = percentile_ms(verdicts, 0.50), v95 = percentile_ms(verdicts, 0.95);
  state.counters["verdict_p50_ms"] = v50;
  state.counters["verdict_p95_ms"] = v95;
  state.counters["floor_ms"] = kFixedWaitsMs;
  state.counters["over_floor_p50_ms"] = v50 - kFixedWaitsMs;
  state.counters["over_floor_p95_ms"] = v95 - kFixedWaitsMs;
  state.counters["p50_ratio"] = v50 / kFixedWaitsMs;
  state.counters["keystroke_to_verdict_p50_ms"] = percentile_ms(after_keystroke, 0.50);
  state.counters["landing_p50_ms"] = percentile_ms(landings, 0.50);
  state.counters["landing_p95_ms"] = percentile_ms(landings, 0.95);
  app.stop();
}
BENCHMARK(BM_PasteToVerdict)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PasteIntoLargeDocument(benchmark::State& state) {
  auto road = open_road(state);
  if (!road) return;
  auto& app = road->app;
  // The road's median in a view of `bytes` with the caret in its middle; none when a round failed.
  auto median_in = [&](int bytes, std::string& trouble) -> std::optional<double> {
    const std::string caret = std::to_string(bytes / 2);
    std::vector<Clock::duration> verdicts;
    for (int round = 0; round < kDocumentRounds; ++round) {
      if (app.command("fill view " + std::to_string(bytes)) != "ok" || app.command("focus view") != "ok" ||
          app.command("select view " + caret + " " + caret) != "ok") {
        trouble = "the document could not be prepared";
        return std::nullopt;
      }
      auto run = road->paste(kText, trouble);
      if (!run) return std::nullopt;
      verdicts.push_back(run->to_verdict);
    }
    return percentile_ms(verdicts, 0.50);
  };
  for (auto _ : state) {
    std::string trouble;
    const auto small = median_in(4 * 1024, trouble);
    const auto one = small ? median_in(1024 * 1024, trouble) : std::nullopt;
    const auto four = one ? median_in(4 * 1024 * 1024, trouble) : std::nullopt;
    if (!four) {
      state.SkipWithError(trouble.c_str());
      return;
    }
    state.counters["verdict_4kb_p50_ms"] = *small;
    state.counters["verdict_1mb_p50_ms"] = *one;
    state.counters["verdict_4mb_p50_ms"] = *four;
    state.counters["floor_ms"] = kFixedWaitsMs;
    state.counters["x_vs_4kb_1mb"] = *one / *small;
    state.counters["x_vs_4kb_4mb"] = *four / *small;
  }
  app.stop();
}
BENCHMARK(BM_PasteIntoLargeDocument)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
