#pragma once

// The machine and the running application in one record, for the front end's diagnostics.

#include <cstdint>
#include <string>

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
             json::field("processMemory", &S::process_memory).doc("Bytes held by this process"),
             json::field("processMemoryPercent", &S::process_memory_percent),
             json::field("appVersion", &S::app_version), json::field("appName", &S::app_name))
      .doc("The machine and the running application");
}

}  // namespace zarn::system_info
