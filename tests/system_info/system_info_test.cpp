/*
 * Checks the machine description that get_system_info builds, first against the live machine and
 * then against small file trees written to a temporary folder. The tree tests pass that folder as
 * the root, and the usual etc, proc and sys paths are looked up beneath it, so a case controls
 * what can be read by writing a file or leaving it out. An absent source must give a fallback,
 * "Unknown" or zero, rather than a failure. The frequency and the number parser are also called
 * directly, because the record cannot tell an unknown frequency from zero.
 */
#include "system_info/system_info.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace zarn::system_info {
namespace {

using testing::TempDir;
using testing::write_file;

// "Key:   123 kB" of a /proc/…/status or meminfo text, in bytes.
std::uint64_t kb_entry(const std::string& text, const std::string& key) {
  const auto at = text.find(key + ":");
  // A missing key reads as 0; the live test guards against that by requiring the total and the
  // resident size to be above zero.
  if (at == std::string::npos) return 0;
  // The offset steps past the colon; stoull then skips the blanks and stops before " kB", so
  // "MemTotal:  1000 kB" gives 1000 * 1024 = 1024000.
  return std::stoull(text.substr(at + key.size() + 1)) * 1024;
}

TEST(SystemInfo, describes_this_machine) {
  const auto info = get_system_info();
  const auto meminfo = testing::read_file("/proc/meminfo");
  const auto rss = kb_entry(testing::read_file("/proc/self/status"), "VmRSS");
  struct utsname names{};
  ASSERT_EQ(::uname(&names), 0);

  EXPECT_EQ(info.os, "linux");
  EXPECT_EQ(info.arch, "x86_64");
  EXPECT_EQ(info.app_name, "Zarn");
  EXPECT_FALSE(info.app_version.empty());
  EXPECT_EQ(info.kernel_version, names.release);
  EXPECT_EQ(info.hostname, names.nodename);
  EXPECT_NE(info.os_version, "");
  EXPECT_NE(info.cpu_brand, "Unknown");
  EXPECT_EQ(info.cpu_count, static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.total_memory, kb_entry(meminfo, "MemTotal"));
  EXPECT_GT(info.total_memory, 0u);
  EXPECT_EQ(info.used_memory, info.total_memory - info.available_memory);
  EXPECT_GT(info.memory_usage_percent, 0.0);
  EXPECT_LT(info.memory_usage_percent, 100.0);
  // Zero would mean the entry was not found, and would also shrink the tolerance below to nothing.
  ASSERT_GT(rss, 0u);
  // The two figures are read at different moments and the resident size moves meanwhile, so they
  // need agree only within a tenth.
  EXPECT_NEAR(static_cast<double>(info.process_memory), static_cast<double>(rss), rss * 0.1);
  EXPECT_NEAR(info.process_memory_percent, static_cast<double>(info.process_memory) / info.total_memory * 100,
              1e-9);
}

// With a total of zero the percentages must come out as 0.0; a plain 0 / 0 in floating point would
// be NaN, which equals nothing and would fail here.
TEST(SystemInfo, a_folder_without_the_kernel_files_gives_unknown_and_zero) {
  TempDir root;
  const auto info = get_system_info({root.path()});
  EXPECT_EQ(info.os_version, "Unknown");
  EXPECT_EQ(info.cpu_brand, "Unknown");
  EXPECT_EQ(info.cpu_count, 0u);
  EXPECT_EQ(info.cpu_frequency, 0u);
  EXPECT_EQ(info.total_memory, 0u);
  EXPECT_EQ(info.used_memory, 0u);
  EXPECT_EQ(info.process_memory, 0u);
  EXPECT_EQ(info.memory_usage_percent, 0.0);
  EXPECT_EQ(info.process_memory_percent, 0.0);
}

TEST(SystemInfo, reads_the_record_from_the_files_under_the_root) {
  TempDir root;
  // VERSION_ID must win although BUILD_ID is present too, and its quotes must be stripped.
  write_file(root / "etc/os-release", "NAME=\"Debian\"\nVERSION_ID=\"12\"\nBUILD_ID=rolling\n");
  // Two processors with different names: the brand has to come from the first. The list is also
  // shorter than the online range below, so a count taken from the wrong file shows.
  write_file(root / "proc/cpuinfo",
             "processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\ncpu MHz\t\t: 2095.997\n"
             "processor\t: 1\nmodel name\t: Second CPU\n");
  write_file(root / "proc/meminfo", "MemTotal:       1000 kB\nMemFree:    100 kB\nMemAvailable:    250 kB\n");
  // The second field, 50, is the resident size in pages; the first, 900, is the whole address
  // space and must not be taken.
  write_file(root / "proc/self/statm", "900 50 10 1 0 40 0\n");
  write_file(root / "sys/devices/system/cpu/online", "0-3,5,7-8\n");

  const auto info = get_system_info({root.path()});
  EXPECT_EQ(info.os_version, "12");
  EXPECT_EQ(info.cpu_brand, "Example CPU @ 3.00GHz");
  // 0-3 is four processors, 5 is one and 7-8 is two, seven in all.
  EXPECT_EQ(info.cpu_count, 7u);
  // There is no cpufreq file in this tree, so "cpu MHz" is used, cut to a whole number: 2095.997
  // gives 2095, not 2096.
  EXPECT_EQ(info.cpu_frequency, 2095u);
  EXPECT_EQ(info.total_memory, 1024000u);
  // 250 kB from MemAvailable; taking MemFree by mistake would give 102400.
  EXPECT_EQ(info.available_memory, 256000u);
  EXPECT_EQ(info.used_memory, 768000u);
  EXPECT_DOUBLE_EQ(info.memory_usage_percent, 75.0);
  EXPECT_EQ(info.process_memory, 50u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

TEST(SystemInfo, the_os_version_falls_back_from_version_id_to_build_id) {
  struct Case {
    std::string os_release;
    std::string want;
  };
  // A VERSION_ID that is present but empty counts as missing, single quotes are stripped like
  // double ones, and with neither key the answer is "Unknown".
  for (const auto& c : std::vector<Case>{{"ID=arch\nBUILD_ID=rolling\n", "rolling"},
                                         {"ID=arch\nVERSION_ID=\"\"\nBUILD_ID='2024.1'\n", "2024.1"},
                                         {"ID=x\n", "Unknown"}}) {
    TempDir root;
    write_file(root / "etc/os-release", c.os_release);
    EXPECT_EQ(get_system_info({root.path()}).os_version, c.want) << c.os_release;
  }
}

// Here the process size is real while the total is zero, so an unguarded division would give
// infinity.
TEST(SystemInfo, percentages_are_zero_when_the_total_reads_zero) {
  TempDir root;
  write_file(root / "proc/meminfo", "MemTotal:       0 kB\nMemAvailable:    0 kB\n");
  write_file(root / "proc/self/statm", "900 50 10 1 0 40 0\n");
  const auto info = get_system_info({root.path()});
  EXPECT_EQ(info.total_memory, 0u);
  EXPECT_GT(info.process_memory, 0u);
  EXPECT_EQ(info.memory_usage_percent, 0.0);
  EXPECT_EQ(info.process_memory_percent, 0.0);
}

TEST(SystemInfo, the_cpu_frequency_follows_its_sources_in_order) {
  struct Case {
    const char* name;
    std::optional<std::string> max_freq;  // sysfs, kHz; none: no file
    std::optional<std::string> cpuinfo;
    std::optional<std::uint64_t> want;
  };
  const std::string mhz = "processor : 0\ncpu MHz\t\t: 1800.000\nprocessor : 1\ncpu MHz : 900.000\n";
  // The sysfs value is in kHz and divided down to whole MHz: 2400999 gives 2400, and 999 gives 0,
  // which is still an answer and not none. Once the first file exists it decides alone, even when
  // its text is unusable. The overflow case is 2^64, one more than 64 bits hold.
  for (const auto& c : std::vector<Case>{
           {"kHz with a line feed", "2400000\n", mhz, 2400},
           {"leading plus and blanks", "  +2400999 \n", mhz, 2400},
           {"below one MHz", "999\n", mhz, 0},
           {"text: the second source is not tried", "abc\n", mhz, std::nullopt},
           {"empty: the second source is not tried", "", mhz, std::nullopt},
           {"a lone plus", "+\n", mhz, std::nullopt},
           {"a sign", "-2400000\n", mhz, std::nullopt},
           {"overflow", "18446744073709551616\n", mhz, std::nullopt},
           {"no first file: the first cpu MHz", std::nullopt, mhz, 1800},
           {"no first file, cpu MHz not a number", std::nullopt, "cpu MHz : fast\n", std::nullopt},
           {"neither source", std::nullopt, std::nullopt, std::nullopt},
       }) {
    TempDir root;
    // None leaves the file out, while an empty string writes an empty file; the two cases have
    // different answers.
    if (c.max_freq) write_file(root / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", *c.max_freq);
    if (c.cpuinfo) write_file(root / "proc/cpuinfo", *c.cpuinfo);
    EXPECT_EQ(cpu_frequency({root.path()}), c.want) << c.name;
    EXPECT_EQ(get_system_info({root.path()}).cpu_frequency, c.want.value_or(0)) << c.name;
  }
}

// Blanks around the number are accepted but not inside it, and one past the largest value gives
// none instead of wrapping to 0.
TEST(SystemInfo, parse_unsigned_takes_only_a_whole_decimal) {
  EXPECT_EQ(parse_unsigned("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_unsigned("\t42\n"), 42u);
  for (const char* bad : {"", " ", "+", "-", "-1", "++1", "1 2", "0x10", "1.5", "18446744073709551616"})
    EXPECT_EQ(parse_unsigned(bad), std::nullopt) << '"' << bad << '"';
}

}  // namespace
}  // namespace zarn::system_info
