#include "settings/launch_at_login.hpp"

#include <gtest/gtest.h>

#include "support/temp_config.hpp"

namespace zarn::settings {
namespace {

class LaunchAtLoginEntry : public zarn::testing::TempConfigHome {
 protected:
  std::filesystem::path entry() const { return root_ / "autostart" / "Zarn.desktop"; }
};

TEST_F(LaunchAtLoginEntry, enable_writes_an_entry_started_hidden_and_disable_removes_it) {
  LaunchAtLogin login("/opt/Zarn Apps/zarn", {"--hidden"});
  EXPECT_EQ(login.is_enabled().value(), false);

  ASSERT_TRUE(login.enable());
  const auto text = read(entry());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Zarn Apps/zarn\" --hidden\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Zarn\n"), std::string::npos);
  EXPECT_EQ(login.is_enabled().value(), true);

  ASSERT_TRUE(login.disable());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(login.is_enabled().value(), false);
  // Disabling twice is not an error.
  EXPECT_TRUE(login.disable());
}

TEST_F(LaunchAtLoginEntry, an_entry_switched_off_by_the_session_reads_as_off) {
  LaunchAtLogin login("/usr/bin/zarn", {"--hidden"});
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    write(entry(),
          std::string("[Desktop Entry]\nType=Application\nExec=/usr/bin/zarn --hidden\n") + off + "\n");
    EXPECT_EQ(login.is_enabled().value(), false) << off;
  }
}

struct ExecCase {
  std::vector<std::string> argv;
  std::string exec;
};

class DesktopExec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExec, quotes_and_escapes_each_argument) {
  EXPECT_EQ(desktop_exec_value(GetParam().argv).value(), GetParam().exec);
}

INSTANTIATE_TEST_SUITE_P(Arguments, DesktopExec,
                         ::testing::Values(ExecCase{{"/usr/bin/zarn", "--hidden"}, "/usr/bin/zarn --hidden"},
                                           ExecCase{{"/a b/zarn"}, "\"/a b/zarn\""},
                                           ExecCase{{"/a$b/z\"q"}, "\"/a\\\\$b/z\\\\\"q\""},
                                           ExecCase{{"/a\\b"}, "\"/a\\\\\\\\b\""},
                                           ExecCase{{"/100%/zarn"}, "/100%%/zarn"}));

TEST(DesktopExecRefusal, control_characters_cannot_be_represented) {
  EXPECT_FALSE(desktop_exec_value({"/a\nb"}).has_value());
}

}  // namespace
}  // namespace zarn::settings
