/*
 * Pairs a plain struct for the start request with the JSON description that maps onto it, and
 * declares the step that turns a parsed request into a recording configuration. The dictation
 * settings are one nested struct in C++ but are listed among the request's own fields in JSON.
 * What the front end does not send, such as the input device, travels separately in the take
 * context and joins the options only in the build step.
 */
#pragma once

// The options the front end passes to `start_recording`, and the take configuration built from
// them. Every member but `autoPaste` may be left out or null.

#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "dictation/recording_actor.hpp"
#include "llm/records.hpp"
#include "transcription/records.hpp"
#include "worker_settings/worker_settings.hpp"

namespace zarn::dictation {

// Members are optional where "not given" has to survive parsing; build_recording_config then picks
// the fallback, for example "en" for a missing language.
struct StartRecordingOptions {
  bool autoPaste = false;
  std::optional<std::string> origin;
  std::optional<std::string> language;
  std::optional<std::string> workspaceId;
  // A take's defaults, kept by a setting left out or null; a style left out follows the paragraphs.
  worker_settings::DictationSettings settings{.useCapitalization = true,
                                              .usePunctuation = true,
                                              .punctuationStyle = worker_settings::PunctuationStyle::Light};
  // Three states come in but two go out: the build step reads none as false, so here only an
  // explicit true selects Ramble mode.
  std::optional<bool> rambleMode;
  std::optional<std::vector<transcription::SnippetReplacement>> snippets;
  std::optional<std::string> onlineModelId;
  std::optional<llm::TranscriptionContext> transcriptionContext;
  std::optional<std::string> englishAccent;
  std::optional<bool> enterMode;
  std::optional<bool> editMode;
};

// A new option needs both a member above and a field here, and a line in build_recording_config if
// the recording is to see it.
constexpr auto describe(json::Tag<StartRecordingOptions>) {
  using O = StartRecordingOptions;
  using S = worker_settings::DictationSettings;
  // Builds fields that reach through O::settings into its members. They are nullable instead of
  // or_default, because the members are preset in the struct and null must leave that preset
  // alone.
  constexpr auto settings = json::core(&O::settings);
  return json::record<O>(
             "StartRecordingOptions", json::field("autoPaste", &O::autoPaste),
             json::field("origin", &O::origin).or_default(),
             json::field("language", &O::language).or_default(),
             json::field("workspaceId", &O::workspaceId).or_default(),
             settings(&S::useCapitalization).nullable(), settings(&S::usePunctuation).nullable(),
             settings(&S::useSpokenPunctuation).nullable(), settings(&S::punctuationStyle).nullable(),
             settings(&S::useParagraphs).nullable(), settings(&S::removeFillerWords).nullable(),
             json::field("rambleMode", &O::rambleMode).or_default(),
             json::field("snippets", &O::snippets).or_default(), settings(&S::dictionaryHints).nullable(),
             settings(&S::dictionaryCorrections).nullable(),
             json::field("onlineModelId", &O::onlineModelId).or_default(),
             json::field("transcriptionContext", &O::transcriptionContext).or_default(),
             settings(&S::profileType)
                 .nullable()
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

// State the caller gathers at the start of a take. The build step takes it by const reference and
// copies from it, so the caller's object stays usable.
struct TakeContext {
  std::optional<std::string> selected_input_device;
  bool meeting_active = false;
  // The settings' model, or none when the settings could not be loaded.
  std::optional<std::string> settings_model;
};

// Takes the options by value because it empties them; a caller that is done with its copy can move
// it in.
RecordingConfig build_recording_config(StartRecordingOptions options, const TakeContext& context);

}  // namespace zarn::dictation
