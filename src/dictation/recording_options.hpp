#pragma once

// The options the front end passes to `start_recording`, and the take configuration built from
// them. Every member but `autoPaste` may be left out or null.

#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "dictation/recording_actor.hpp"
#include "llm/records.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::dictation {

struct StartRecordingOptions {
  bool autoPaste = false;
  std::optional<std::string> origin;
  std::optional<std::string> language;
  std::optional<std::string> workspaceId;
  std::optional<bool> useCapitalization;
  std::optional<bool> usePunctuation;
  std::optional<bool> useSpokenPunctuation;
  std::optional<worker_settings::PunctuationStyle> punctuationStyle;
  std::optional<bool> useParagraphs;
  std::optional<bool> removeFillerWords;
  std::optional<bool> rambleMode;
  // Snippet expansions, kept as the front end sent them until the transcript post-processing
  // that reads them is part of the build.
  std::optional<std::vector<json::Value>> snippets;
  std::optional<std::vector<std::string>> dictionaryHints;
  std::optional<std::vector<llm::DictionaryCorrection>> dictionaryCorrections;
  std::optional<std::string> onlineModelId;
  std::optional<llm::TranscriptionContext> transcriptionContext;
  std::optional<std::string> profileType;
  std::optional<std::string> englishAccent;
  std::optional<bool> enterMode;
  std::optional<bool> editMode;
};

constexpr auto describe(json::Tag<StartRecordingOptions>) {
  using O = StartRecordingOptions;
  return json::record<O>(
             "StartRecordingOptions", json::field("autoPaste", &O::autoPaste),
             json::field("origin", &O::origin).or_default(),
             json::field("language", &O::language).or_default(),
             json::field("workspaceId", &O::workspaceId).or_default(),
             json::field("useCapitalization", &O::useCapitalization).or_default(),
             json::field("usePunctuation", &O::usePunctuation).or_default(),
             json::field("useSpokenPunctuation", &O::useSpokenPunctuation).or_default(),
             json::field("punctuationStyle", &O::punctuationStyle).or_default(),
             json::field("useParagraphs", &O::useParagraphs).or_default(),
             json::field("removeFillerWords", &O::removeFillerWords).or_default(),
             json::field("rambleMode", &O::rambleMode).or_default(),
             json::field("snippets", &O::snippets).or_default(),
             json::field("dictionaryHints", &O::dictionaryHints).or_default(),
             json::field("dictionaryCorrections", &O::dictionaryCorrections).or_default(),
             json::field("onlineModelId", &O::onlineModelId).or_default(),
             json::field("transcriptionContext", &O::transcriptionContext).or_default(),
             json::field("profileType", &O::profileType)
                 .or_default()
                 .doc(" User profile type for server-side post-processing rules (e.g. \"developer\", "
                      "\"designer\")"),
             json::field("englishAccent", &O::englishAccent)
                 .or_default()
                 .doc(" English accent to bias transcription toward (e.g. \"british\"); absent means "
                      "automatic"),
             json::field("enterMode", &O::enterMode).or_default(),
             json::field("editMode", &O::editMode)
                 .or_default()
                 .doc(" Edit mode: when set and the frontmost app has a selection, the recording\n"
                      " is an edit instruction for that selection instead of dictation."))
      .doc(" Recording options passed from the frontend");
}

struct TakeContext {
  std::optional<std::string> selected_input_device;
  bool meeting_active = false;
  // The settings' model, or none when the settings could not be loaded.
  std::optional<std::string> settings_model;
};

RecordingConfig build_recording_config(StartRecordingOptions options, const TakeContext& context);

}  // namespace zarn::dictation
