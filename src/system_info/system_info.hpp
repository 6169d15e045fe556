#pragma once

// The machine and the running application in one record, for the front end's diagnostics.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.hpp"

namespace zarn::system_info {

// What "get_system_info" answers. Every member is always written; a value the system does not
// report is "Unknown" or 0.
struct SystemInfo {
  std::string os;
  std::string os_version;
  std::string arch;
  std::string kernel_version;
  std::string hostname;
  std::uint64_t cpu_count = 0;
  std::string cpu_brand;
  std::uint64_t cpu_frequency = 0;
  std::uint64_t total_memory = 0;
  std::uint64_t available_memory = 0;
  std::uint64_t used_memory = 0;
  double memory_usage_percent = 0;
  std::uint64_t process_memory = 0;
  double process_memory_percent = 0;
  std::string app_version;
  std::string app_name;
  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

constexpr auto describe(json::Tag<SystemInfo>) {
  using S = SystemInfo;
  return json::record<S>(
             "SystemInfo", json::field("os", &S::os), json::field("osVersion", &S::os_version),
             json::field("arch", &S::arch), json::field("kernelVersion", &S::kernel_version),
             json::field("hostname", &S::hostname), json::field("cpuCount", &S::cpu_count),
             json::field("cpuBrand", &S::cpu_brand),
             json::field("cpuFrequency", &S::cpu_frequency).doc("MHz; 0 when the system reports none"),
             json::field("totalMemory", &S::total_memory).doc("Bytes"),
             json::field("availableMemory", &S::available_memory).doc("Bytes"),
             json::field("usedMemory", &S::used_memory).doc("Bytes"),
             json::field("memoryUsagePercent", &S::memory_usage_percent),
             json::field("processMemory", &S::process_memory)
                 .doc("Resident bytes of the back-end process; the web views' own processes are not counted"),
             json::field("processMemoryPercent", &S::process_memory_percent),
             json::field("appVersion", &S::app_version), json::field("appName", &S::app_name))
      .doc("The machine and the running application");
}

// Where the kernel's files are read: "/" on the machine, a folder laid out like it in tests.
struct SystemSources {
  std::filesystem::path root = "/";
};

// Builds the record from root/etc/os-release, root/proc/{cpuinfo,meminfo,self/statm},
// root/sys/devices/system/cpu and uname. Never fails: an unreadable value is "Unknown" or 0.
// Reads files: call it on the blocking pool.
SystemInfo get_system_info(const SystemSources& sources = {});

// The CPU's top frequency in MHz: cpu0's "cpuinfo_max_freq" (kHz) in sysfs, else the first
// "cpu MHz" of /proc/cpuinfo. A first source that exists but does not parse gives none without
// trying the second.
std::optional<std::uint64_t> cpu_frequency(const SystemSources& sources);

// An unsigned 64-bit decimal with white space around it and an optional leading "+"; none for
// any other text or an overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace zarn::system_info
