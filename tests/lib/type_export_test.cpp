// The signature export with the built modules' described types, as the bindings generator reads
// it.

#include "lib/type_export.hpp"

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "command_registry/command_signatures.hpp"

namespace zarn {
namespace {

const json::Value* type_named(const json::Value& doc, std::string_view name) {
  for (const auto& t : doc.find("types")->as_array()) {
    if (t.is_string() && t.as_string() == name) return &t;
    if (t.is_object() && t.find("name")->as_string() == name) return &t;
  }
  return nullptr;
}

TEST(TypeExport, describes_each_built_record_and_enum_and_names_the_others) {
  const json::Value doc = export_signatures(described_types());
  const auto* streaming = type_named(doc, "StreamingResult");
  ASSERT_TRUE(streaming && streaming->is_object());
  const auto& fields = streaming->find("fields")->as_array();
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(json::dump(fields[0]), R"({"name":"text","type":"string","optional":false,"doc":null})");
  EXPECT_EQ(json::dump(fields[4]),
            R"({"name":"peakLevel","type":"option<f32>","optional":true,)"
            R"("doc":"Peak audio level (0.0-1.0) for detecting silent/broken microphones"})");

  // Not named by any signature, yet described: the records' own member types.
  const auto* style = type_named(doc, "PunctuationStyle");
  ASSERT_TRUE(style && style->is_object());
  EXPECT_EQ(json::dump(*style),
            R"({"name":"PunctuationStyle","kind":"enum","doc":null,"values":["full","light"]})");
  ASSERT_TRUE(type_named(doc, "AudioDevice") && type_named(doc, "AudioDevice")->is_object());

  // A subsystem not built yet keeps its bare name until its records are described.
  const auto* snapshot = type_named(doc, "MeetingJobSnapshot");
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->is_string());
}

}  // namespace
}  // namespace zarn
