// The process table from a folder laid out as /proc, and from the kernel's own.

#include "platform/workspace/processes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace zarn::platform::workspace {
namespace {

namespace fs = std::filesystem;

// Lays out one process folder as /proc would. An empty exe or flatpak_info leaves that entry out,
// as for a process whose executable cannot be read or that runs outside Flatpak.
void process(const fs::path& root, int pid, const std::string& comm, const std::string& exe = {},
             const std::string& flatpak_info = {}) {
  auto dir = root / std::to_string(pid);
  fs::create_directories(dir / "root");
  std::ofstream(dir / "comm", std::ios::binary) << comm;
  // The target need not exist: a symlink only stores its path.
  if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
  if (!flatpak_info.empty()) std::ofstream(dir / "root/.flatpak-info") << flatpak_info;
}

TEST(ProcProcessTable, names_executables_and_sandbox_ids_by_ascending_pid_without_this_process) {
  zarn::testing::TempDir tmp;
  const fs::path root = tmp.path();
  // The folders are made out of order, and the result must sort by number: as text, "300" would
  // come before "45".
  process(root, 300, "zoom\n", "/opt/zoom/zoom");
  // Two sections have a name key. Only the one under [Application] is the sandbox id, so name=x
  // must be passed over.
  process(root, 20, "bwrap\n", "/usr/bin/bwrap",
          "[Instance]\nname=x\n[Application]\nruntime=y\nname=us.zoom.Zoom\n");
  // A snap has no info file here; its id is the path part after /snap/.
  process(root, 45, "firefox\n", "/snap/firefox/4336/usr/lib/firefox/firefox");
  process(root, 7, "zarn\n", "/usr/bin/zarn");  // this process
  process(root, 9, "odd\xff\x01name\n", "");    // any bytes, no executable
  fs::create_directories(root / "self");
  fs::create_directories(root / "sys");
  // Starts with digits but is no pid. A parser that stops at the first letter would report process
  // 12.
  fs::create_directories(root / "12abc");

  ProcProcessTable table(7, root);
  std::vector<ProcessInfo> expected{
      {9, "odd\xff\x01name", "", ""},
      {20, "bwrap", "/usr/bin/bwrap", "us.zoom.Zoom"},
      {45, "firefox", "/snap/firefox/4336/usr/lib/firefox/firefox", "firefox"},
      {300, "zoom", "/opt/zoom/zoom", ""},
  };
  EXPECT_EQ(table.running_processes(), expected);
  EXPECT_EQ(table.running_pids(), (std::vector<std::int32_t>{9, 20, 45, 300}));
  EXPECT_EQ(table.process(300), expected[3]);
  EXPECT_EQ(table.process(7), std::nullopt);
  EXPECT_EQ(table.process(301), std::nullopt);
  EXPECT_EQ(table.process(-1), std::nullopt);
  // A folder that is missing gives empty lists, not an exception.
  EXPECT_TRUE(ProcProcessTable(7, root / "missing").running_processes().empty());
  EXPECT_TRUE(ProcProcessTable(7, root / "missing").running_pids().empty());
}

TEST(ProcProcessTable, the_kernels_table_has_our_parent_and_never_us) {
  ProcProcessTable table(static_cast<std::int32_t>(::getpid()));
  auto all = table.running_processes();
  EXPECT_FALSE(all.empty());
  // The table leaves out the pid it was given, here the real one of this test.
  for (const auto& p : all) EXPECT_NE(p.pid, ::getpid());
  auto parent = table.process(static_cast<std::int32_t>(::getppid()));
  ASSERT_TRUE(parent.has_value());
  EXPECT_FALSE(parent->name.empty());
}

}  // namespace
}  // namespace zarn::platform::workspace
