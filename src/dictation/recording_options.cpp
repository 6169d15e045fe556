/*
 * Turns the options of one start request, together with the device, meeting state and model held
 * in the take context, into the configuration a recording runs with. The options arrive by value,
 * so their strings and lists are moved out instead of copied.
 */
#include "dictation/recording_options.hpp"

namespace zarn::dictation {

RecordingConfig build_recording_config(StartRecordingOptions options, const TakeContext& context) {
  RecordingConfig config;
  config.input_device_id = context.selected_input_device;
  config.auto_paste = options.autoPaste ? AutoPaste::On : AutoPaste::Off;
  // An absent switch and an explicit false give the same result, Off.
  config.enter_mode = options.enterMode.value_or(false) ? EnterMode::On : EnterMode::Off;
  config.edit_mode = options.editMode.value_or(false) ? EditMode::On : EditMode::Off;
  auto& start = config.start;
  start.language = options.language ? std::move(*options.language) : std::string("en");
  start.settings = std::move(options.settings);
  start.mode = options.rambleMode.value_or(false) ? worker_settings::TranscriptionMode::Ramble
                                                  : worker_settings::TranscriptionMode::Standard;
  config.snippets =
      options.snippets ? std::move(*options.snippets) : std::vector<transcription::SnippetReplacement>{};
  start.context = std::move(options.transcriptionContext);
  start.english_accent = std::move(options.englishAccent);
  // The request's model wins, then the settings' model, then the built-in name: no request model
  // with a settings model of "m1" gives "m1". An empty string counts as present, so it is kept.
  config.online_model_id = options.onlineModelId ? std::move(*options.onlineModelId)
                                                 : context.settings_model.value_or(std::string("zarn-5"));
  config.capture_context = true;
  config.meeting_active = context.meeting_active;
  return config;
}

}  // namespace zarn::dictation
