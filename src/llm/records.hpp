#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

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

// All twelve members, absent ones as null.
json::Value write_json(const TranscriptionContext& context);
// Members by exact name (missing or null: absent), or an array by position (at most twelve).
json::Result<TranscriptionContext> read_json(const json::Value& v, json::Tag<TranscriptionContext>);

json::Value write_json(const DictionaryCorrection& correction);
// Both members required strings; an array of exactly two strings by position.
json::Result<DictionaryCorrection> read_json(const json::Value& v, json::Tag<DictionaryCorrection>);

}  // namespace zarn::llm
