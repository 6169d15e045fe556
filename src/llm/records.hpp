#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace zarn::llm {

// What the focused application showed when a take began. Every member is optional: absent
// means the source had nothing to tell. No limits here; transport caps are the settings
// record's job.
struct TranscriptionContext {
  std::optional<std::string> appName;
  std::optional<std::string> appBundleId;
  std::optional<std::string> activeFile;
  std::optional<std::string> activeProject;
  std::optional<std::string> textBeforeCursor;
  std::optional<std::string> textAfterCursor;
  std::optional<std::string> selectedText;
  std::optional<std::string> windowTitle;
  std::optional<std::string> pageUrl;
  std::optional<std::vector<std::string>> visibleFiles;
  std::optional<std::vector<std::string>> pageContent;
  std::optional<std::string> screenText;

  friend bool operator==(const TranscriptionContext&, const TranscriptionContext&) = default;
};

// One vocabulary correction: how recognition tends to write a word, and how it should read.
struct DictionaryCorrection {
  std::string soundsLike;
  std::string correctSpelling;

  friend bool operator==(const DictionaryCorrection&, const DictionaryCorrection&) = default;
};

// All twelve members written, absent ones as null; read by exact name (missing or null: absent)
// or as an array by position (at most twelve).
constexpr auto describe(json::Tag<TranscriptionContext>) {
  using C = TranscriptionContext;
  return json::record<C>("TranscriptionContext", json::field("appName", &C::appName).or_default(),
                         json::field("appBundleId", &C::appBundleId).or_default(),
                         json::field("activeFile", &C::activeFile).or_default(),
                         json::field("activeProject", &C::activeProject).or_default(),
                         json::field("textBeforeCursor", &C::textBeforeCursor).or_default(),
                         json::field("textAfterCursor", &C::textAfterCursor).or_default(),
                         json::field("selectedText", &C::selectedText).or_default(),
                         json::field("windowTitle", &C::windowTitle).or_default(),
                         json::field("pageUrl", &C::pageUrl).or_default(),
                         json::field("visibleFiles", &C::visibleFiles).or_default(),
                         json::field("pageContent", &C::pageContent).or_default(),
                         json::field("screenText", &C::screenText).or_default());
}

// Both members required strings; an array of exactly two strings by position.
constexpr auto describe(json::Tag<DictionaryCorrection>) {
  return json::record<DictionaryCorrection>(
      "DictionaryCorrection", json::field("soundsLike", &DictionaryCorrection::soundsLike),
      json::field("correctSpelling", &DictionaryCorrection::correctSpelling));
}

}  // namespace zarn::llm
