/*
 * Cleans the transcription settings and writes them as JSON small enough for a header. into_header
 * runs the sanitizers first, which bound each list and context text, then serializes, measures and
 * drops one part at a time until the text fits or nothing droppable is left.
 */
#include "worker_settings/worker_settings.hpp"

#include <exception>

#include "base/result/result.hpp"
#include "worker_settings/text.hpp"

namespace zarn::worker_settings {

namespace {

constexpr std::size_t kMaxHints = 40;
constexpr std::size_t kHintChars = 40;
constexpr std::size_t kMaxCorrections = 40;
constexpr std::size_t kCorrectionChars = 48;
constexpr std::size_t kMaxVisibleFiles = 8;
constexpr std::size_t kReducedHints = 10;

}  // namespace

std::vector<std::string> sanitize_dictionary_hints(std::vector<std::string> hints) {
  std::vector<std::string> out;
  for (auto& hint : hints) {
    // The limit counts kept hints, so blank ones use up no place; order and duplicates stay as
    // given.
    if (out.size() == kMaxHints) break;
    auto collapsed = collapse_whitespace(hint);
    if (collapsed.empty()) continue;
    out.push_back(truncate_chars_from_start(collapsed, kHintChars));
  }
  return out;
}

std::vector<llm::DictionaryCorrection> sanitize_dictionary_corrections(
    std::vector<llm::DictionaryCorrection> corrections) {
  std::vector<llm::DictionaryCorrection> out;
  for (auto& c : corrections) {
    if (out.size() == kMaxCorrections) break;
    // Collapsing already strips the ends, so this call adds the empty check and the cut. A pair
    // needs text on both sides to be kept.
    auto sounds =
        normalize_optional_string(collapse_whitespace(c.soundsLike), kCorrectionChars, KeepEnd::Start);
    if (!sounds) continue;
    auto spelling =
        normalize_optional_string(collapse_whitespace(c.correctSpelling), kCorrectionChars, KeepEnd::Start);
    if (!spelling) continue;
    out.push_back({std::move(*sounds), std::move(*spelling)});
  }
  return out;
}

// These limits count code points while the header limit counts bytes: 4000 characters of three
// bytes each take 12000. A cleaned context can therefore still be too large, and into_header has
// to measure it.
llm::TranscriptionContext sanitize_transcription_context_for_transport(llm::TranscriptionContext c) {
  c.appName = normalize_optional_string(c.appName, 80, KeepEnd::Start);
  c.appBundleId = normalize_optional_string(c.appBundleId, 80, KeepEnd::Start);
  // Paths keep their end, where the file or project name stands.
  c.activeFile = normalize_optional_string(c.activeFile, 160, KeepEnd::End);
  c.activeProject = normalize_optional_string(c.activeProject, 160, KeepEnd::End);
  // Both caret-side texts keep the part nearest the caret.
  c.textBeforeCursor = normalize_optional_string(c.textBeforeCursor, 400, KeepEnd::End);
  c.textAfterCursor = normalize_optional_string(c.textAfterCursor, 240, KeepEnd::Start);
  c.selectedText = normalize_optional_string(c.selectedText, 400, KeepEnd::Start);
  c.windowTitle = normalize_optional_string(c.windowTitle, 140, KeepEnd::Start);
  c.pageUrl = normalize_optional_string(c.pageUrl, 320, KeepEnd::Start);
  if (c.visibleFiles) {
    std::vector<std::string> kept;
    for (auto& entry : *c.visibleFiles) {
      if (kept.size() == kMaxVisibleFiles) break;
      if (auto cleaned = normalize_optional_string(entry, 160, KeepEnd::End))
        kept.push_back(std::move(*cleaned));
    }
    // A list with nothing but blank entries becomes none, not an empty list.
    c.visibleFiles = kept.empty() ? std::nullopt : std::optional(std::move(kept));
  }
  c.pageContent.reset();
  c.screenText = normalize_optional_string(c.screenText, 4000, KeepEnd::Start);
  return c;
}

Result<std::pair<std::string, std::vector<std::string>>> into_header(WorkerSettings s) {
  // References into `s`, so each reduction below shows up in the next serialization.
  auto& hints = s.settings.dictionaryHints;
  auto& corrections = s.settings.dictionaryCorrections;
  hints = sanitize_dictionary_hints(std::move(hints));
  corrections = sanitize_dictionary_corrections(std::move(corrections));
  if (s.context) s.context = sanitize_transcription_context_for_transport(std::move(*s.context));

  // Each reduction removes something that no later pass brings back, so the loop ends after at
  // most five of them.
  for (;;) {
    std::string text;
    try {
      text = json::dump(json::to_value(s));
    } catch (const std::exception& e) {
      return std::unexpected(std::string("Failed to serialize Worker settings: ") + e.what());
    }
    // The hints are moved out only once the text is written, so the two returned parts agree.
    if (text.size() <= kHeaderLimitBytes) return std::pair{std::move(text), std::move(hints)};

    // One reduction per pass, least important first.
    if (s.context && s.context->screenText) {
      s.context->screenText.reset();
    } else if (s.context) {
      s.context.reset();
    } else if (!corrections.empty()) {
      corrections.clear();
    } else if (hints.size() > kReducedHints) {
      // Keeps the first ten, so hints placed early in the list survive longest.
      hints.resize(kReducedHints);
    } else if (!hints.empty()) {
      hints.clear();
    } else {
      // The switches, mode, profile type, accent and edit selection are never dropped; a long edit
      // selection alone can lead here.
      return std::unexpected("Worker settings exceed the header size limit");
    }
  }
}

}  // namespace zarn::worker_settings
