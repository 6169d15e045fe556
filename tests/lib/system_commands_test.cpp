/*
 * Checks the system information answer and the refusals of the command that opens system settings.
 * The dispatcher is rebuilt before each test with an empty program search path, so no settings
 * program can be found on the machine running the tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/system_command_wiring.hpp"
#include "support/dispatch_fixture.hpp"

namespace zarn {
namespace {

class SystemCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<CommandRegistry>();
    register_system_commands(*registry, "");
    dispatcher_ = std::make_unique<Dispatcher>(registry);
  }

  std::string call(const std::string& name, const std::string& payload) {
    return testing::call_for_text(*dispatcher_, name, payload);
  }

  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(SystemCommands, system_information_answers_every_member_in_order) {
  const auto answer = call("get_system_info", "{}");
  ASSERT_TRUE(answer.starts_with("resolve:{\"os\":\"linux\",\"osVersion\":")) << answer;
  std::size_t at = 0;
  for (const char* key : {"arch", "kernelVersion", "hostname", "cpuCount", "cpuBrand", "cpuFrequency",
                          "totalMemory", "availableMemory", "usedMemory", "memoryUsagePercent",
                          "processMemory", "processMemoryPercent", "appVersion", "appName"}) {
    // Searching from the last match makes the order count. The closing quote and colon keep
    // "processMemory" from matching "processMemoryPercent".
    const auto next = answer.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(next, std::string::npos) << key << " in " << answer;
    at = next;
  }
  EXPECT_TRUE(answer.ends_with("\"appName\":\"Zarn\"}")) << answer;
}

TEST_F(SystemCommands, a_settings_address_outside_the_four_is_rejected) {
  // This address ends in a space, and that alone makes it unsupported: the comparison is exact and
  // nothing is trimmed.
  EXPECT_EQ(call("open_system_settings",
                 R"({"path":"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone "})"),
            "reject:Unsupported system settings path");
  // Nothing installed on the empty search path.
  EXPECT_EQ(call("open_system_settings",
                 R"({"path":"x-apple.systempreferences:com.apple.preference.sound?Input"})"),
            "reject:Failed to open system settings: no sound settings program is installed");
}

}  // namespace
}  // namespace zarn
