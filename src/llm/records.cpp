/*
 * Converts the two records to and from JSON, with one line per member in each direction. Writing
 * pushes the members in a fixed order; reading fills a local record and hands it out only if the
 * whole read succeeded. The key strings must match those in the header's describe functions, so a
 * new or renamed member has to be changed in the writer, the reader and the description together.
 */
#include "llm/records.hpp"

namespace zarn::llm {

// An absent member is still pushed, so the set of keys does not depend on the content: a context
// with only appName set to "Editor" starts with "appName":"Editor","appBundleId":null.
json::Value write_json(const TranscriptionContext& c) {
  json::Value out = json::Value::object();
  out.push("appName", json::to_value(c.appName));
  out.push("appBundleId", json::to_value(c.appBundleId));
  out.push("activeFile", json::to_value(c.activeFile));
  out.push("activeProject", json::to_value(c.activeProject));
  out.push("textBeforeCursor", json::to_value(c.textBeforeCursor));
  out.push("textAfterCursor", json::to_value(c.textAfterCursor));
  out.push("selectedText", json::to_value(c.selectedText));
  out.push("windowTitle", json::to_value(c.windowTitle));
  out.push("pageUrl", json::to_value(c.pageUrl));
  out.push("visibleFiles", json::to_value(c.visibleFiles));
  out.push("pageContent", json::to_value(c.pageContent));
  out.push("screenText", json::to_value(c.screenText));
  return out;
}

// The tag carries no data; its type selects this overload. An empty object gives a context equal
// to a default-constructed one, because each field may be missing. The order of the field lines
// matters too, since an array is matched by position: swapping the first two would put its first
// string into appBundleId.
json::Result<TranscriptionContext> read_json(const json::Value& v, json::Tag<TranscriptionContext>) {
  TranscriptionContext c;
  using json::Missing;
  auto ok = json::StructReader("TranscriptionContext")
                .field("appName", c.appName, Missing::Default)
                .field("appBundleId", c.appBundleId, Missing::Default)
                .field("activeFile", c.activeFile, Missing::Default)
                .field("activeProject", c.activeProject, Missing::Default)
                .field("textBeforeCursor", c.textBeforeCursor, Missing::Default)
                .field("textAfterCursor", c.textAfterCursor, Missing::Default)
                .field("selectedText", c.selectedText, Missing::Default)
                .field("windowTitle", c.windowTitle, Missing::Default)
                .field("pageUrl", c.pageUrl, Missing::Default)
                .field("visibleFiles", c.visibleFiles, Missing::Default)
                .field("pageContent", c.pageContent, Missing::Default)
                .field("screenText", c.screenText, Missing::Default)
                .read(v);
  // The partly filled record is dropped and only the error leaves.
  if (!ok) return std::unexpected(std::move(ok.error()));
  return c;
}

// Both members are plain strings, so an empty one is written as an empty string and not as null.
json::Value write_json(const DictionaryCorrection& c) {
  json::Value out = json::Value::object();
  out.push("soundsLike", c.soundsLike);
  out.push("correctSpelling", c.correctSpelling);
  return out;
}

json::Result<DictionaryCorrection> read_json(const json::Value& v, json::Tag<DictionaryCorrection>) {
  DictionaryCorrection c;
  // Without Missing::Default a missing key fails the read. The array ["teh","the"] gives
  // soundsLike "teh" and correctSpelling "the".
  auto ok = json::StructReader("DictionaryCorrection")
                .field("soundsLike", c.soundsLike)
                .field("correctSpelling", c.correctSpelling)
                .read(v);
  if (!ok) return std::unexpected(std::move(ok.error()));
  return c;
}

}  // namespace zarn::llm
