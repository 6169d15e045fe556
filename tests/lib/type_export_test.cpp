// The signature export with the built modules' described types, as the bindings generator reads
// it.

#include "lib/type_export.hpp"

#include <gtest/gtest.h>

#include "base/json/write.hpp"
#include "clipboard/remote_paste.hpp"
#include "command_registry/command_signatures.hpp"
#include "meeting_detector/call_app.hpp"
#include "state/app_state.hpp"
#include "system_info/system_info.hpp"
#include "window_commands/monitor_info.hpp"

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

  // A record of a subsystem not built yet is described from its own header all the same.
  const auto* call_app = type_named(doc, "CallAppInfo");
  ASSERT_TRUE(call_app && call_app->is_object());
  EXPECT_EQ(json::dump(*call_app->find("fields")),
            R"([{"name":"appName","type":"string","optional":false,"doc":null},)"
            R"({"name":"bundleId","type":"string","optional":false,"doc":null}])");
}

// The bindings carry no second definition of a record: one named without members would leave the
// front end to guess it.
// The records whose commands come later write the members the front end already reads.
TEST(TypeExport, records_of_modules_still_to_come_write_their_members_in_order) {
  const std::pair<std::string, std::string> cases[] = {
      {json::write_text(system_info::SystemInfo{.os = "linux", .app_name = "Zarn"}),
       R"({"os":"linux","osVersion":"","arch":"","kernelVersion":"","hostname":"","cpuCount":0,"cpuBrand":"",)"
       R"("cpuFrequency":0,"totalMemory":0,"availableMemory":0,"usedMemory":0,"memoryUsagePercent":0.0,)"
       R"("processMemory":0,"processMemoryPercent":0.0,"appVersion":"","appName":"Zarn"})"},
      {json::write_text(window_commands::MonitorInfo{.work_area_y = -5, .dock_visible = true}),
       R"({"monitorWidth":0,"monitorHeight":0,"workAreaWidth":0,"workAreaHeight":0,"workAreaX":0,)"
       R"("workAreaY":-5,"dockHeight":0,"dockVisible":true,"scaleFactor":1.0,"isPrimary":false,)"
       R"("cursorOnThisDisplay":false})"},
      {json::write_text(clipboard::RemotePasteResult{.status = clipboard::RemotePasteStatus::Applied}),
       R"({"status":"APPLIED"})"},
      {json::write_text(clipboard::RemotePasteResult{}), R"({"status":"CLIPBOARD_ONLY"})"},
      {json::write_text(meeting_detector::CallAppInfo{.app_name = "Zoom", .bundle_id = "us.zoom.xos"}),
       R"({"appName":"Zoom","bundleId":"us.zoom.xos"})"},
      {json::write_text(
           state::FloatingBarDisplay{.notch_width = {}, .style = settings::FloatingBarStyle::wide}),
       R"({"notchWidth":null,"style":"wide"})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(TypeExport, every_type_a_signature_names_is_described) {
  const json::Value doc = export_signatures(described_types());
  for (const auto& name : record_type_names()) {
    const auto* t = type_named(doc, name);
    ASSERT_TRUE(t) << name;
    EXPECT_TRUE(t->is_object()) << name << " is exported without members";
  }
}

}  // namespace
}  // namespace zarn
