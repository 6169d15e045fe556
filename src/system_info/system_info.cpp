/*
 * Collects facts about the machine and this process from kernel text files under a configurable
 * root, and from uname and sysconf. Small helpers split a file into lines, pick one value by its
 * key and turn it into a number, with none standing for text that does not parse. The top-level
 * function replaces a none with "Unknown" or 0, so one bad file spoils just its own values. Memory
 * figures depend on each other: the total comes first, then the available amount capped by it,
 * then the used amount and the percentages.
 */
#include "system_info/system_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <limits>

#include "base/fs/fs.hpp"
#include "base/text/white_space.hpp"
#include "base/version/version.hpp"

namespace zarn::system_info {
namespace {

constexpr std::string_view kUnknown = "Unknown";
// /proc/cpuinfo of a many-core machine runs to a few hundred kilobytes.
constexpr std::size_t kReadCap = 8 * 1024 * 1024;

// The leading slash has to go, because joining an absolute path would discard the root. With root
// "/tmp/t", "/proc/meminfo" becomes "/tmp/t/proc/meminfo".
std::filesystem::path under(const SystemSources& sources, std::string_view path) {
  return sources.root / std::filesystem::path(path).relative_path();
}

std::optional<std::string> read(const SystemSources& sources, std::string_view path) {
  auto text = fs::read_file(under(sources, path), kReadCap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Calls `line` for each line of `text` until it returns true.
template <class F>
void for_each_line(std::string_view text, F line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    // A last line without a line end is still delivered, since substr with npos takes the rest.
    // Text that ends in a line end yields no extra empty line, because the loop stops on empty
    // text.
    if (line(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The value of the first "key<sep>value" line whose key, trimmed, is `key`.
std::optional<std::string_view> first_value(std::string_view text, std::string_view key, char sep) {
  // The result is a view into `text`, so the caller must keep that string alive while using it.
  // Returning true from the callback stops at the first match, which matters for cpuinfo, where
  // the same keys come back for every processor.
  std::optional<std::string_view> found;
  for_each_line(text, [&](std::string_view line) {
    const auto at = line.find(sep);
    if (at == std::string_view::npos || text::trim_white_space(line.substr(0, at)) != key) return false;
    found = text::trim_white_space(line.substr(at + 1));
    return true;
  });
  return found;
}

std::string os_version(const SystemSources& sources) {
  auto text = read(sources, "/etc/os-release");
  // The second file is a fallback for an unreadable first one, not for a first one that lacks a
  // version.
  if (!text) text = read(sources, "/usr/lib/os-release");
  if (!text) return std::string(kUnknown);
  for (std::string_view key : {"VERSION_ID", "BUILD_ID"}) {
    auto value = first_value(*text, key, '=');
    if (!value) continue;
    // The length test keeps a lone quote mark from counting as both the opening and the closing
    // one. "24.04" in quotes becomes 24.04, while an empty quoted value falls through to the next
    // key.
    if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') &&
        value->back() == value->front())
      value = value->substr(1, value->size() - 2);
    if (!value->empty()) return std::string(*value);
  }
  return std::string(kUnknown);
}

// "0-3,5,7-8" (the kernel's CPU list) → 7; none for anything else.
std::optional<std::uint64_t> count_cpu_list(std::string_view list) {
  list = text::trim_white_space(list);
  if (list.empty()) return std::nullopt;
  std::uint64_t count = 0;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = list.substr(0, comma);
    const auto dash = item.find('-');
    auto first = parse_unsigned(item.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : parse_unsigned(item.substr(dash + 1));
    // A reversed range such as "5-3" is refused before the unsigned subtraction below could wrap.
    if (!first || !last || *last < *first) return std::nullopt;
    // Both ends count: "0-3,5,7-8" adds 4, then 1, then 2, which makes 7.
    count += *last - *first + 1;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return count;
}

// A "MemTotal:  123 kB" entry in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key) {
  auto value = first_value(meminfo, key, ':');
  if (!value) return std::nullopt;
  std::uint64_t scale = 1;
  if (value->ends_with("kB")) {
    scale = 1024;
    value->remove_suffix(2);
  }
  auto number = parse_unsigned(*value);
  // Checked before multiplying, so an entry too large for 64 bits gives none instead of a wrapped
  // number. "16384 kB" passes and yields 16777216.
  if (!number || *number > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
  return *number * scale;
}

std::uint64_t resident_bytes(const SystemSources& sources) {
  const auto statm = read(sources, "/proc/self/statm");
  if (!statm) return 0;
  // "size resident shared …", in pages.
  const auto fields = text::trim_white_space(*statm);
  const auto start = fields.find(' ');
  if (start == std::string_view::npos) return 0;
  const auto rest = fields.substr(start + 1);
  // Takes the second field, the resident page count. With 4096-byte pages, 500 pages come to
  // 2048000 bytes.
  const auto pages = parse_unsigned(rest.substr(0, rest.find(' ')));
  // sysconf answers -1 on failure, so the sign is tested before the cast to unsigned.
  const long page = ::sysconf(_SC_PAGESIZE);
  if (!pages || page <= 0) return 0;
  return *pages * static_cast<std::uint64_t>(page);
}

double percent(std::uint64_t part, std::uint64_t total) {
  // A total of 0 means the memory size could not be read; the result is then 0 instead of a
  // division by zero.
  return total == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(total) * 100.0;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  text = text::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  // After the optional plus a digit must follow, so "+", "++5" and "-5" all give none.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that is no digit, so the end is compared too:
  // "12a" is refused. Overflow arrives as an error code.
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> cpu_frequency(const SystemSources& sources) {
  if (auto khz = read(sources, "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
    const auto value = parse_unsigned(*khz);
    if (!value) return std::nullopt;
    // Whole division turns kHz into MHz and drops the remainder: 3400000 becomes 3400.
    return *value / 1000;
  }
  const auto cpuinfo = read(sources, "/proc/cpuinfo");
  if (!cpuinfo) return std::nullopt;
  const auto mhz = first_value(*cpuinfo, "cpu MHz", ':');
  if (!mhz) return std::nullopt;
  // The kernel writes MHz with a fraction ("2095.997"), which is dropped like a remainder.
  auto whole = *mhz;
  if (const auto dot = whole.find('.'); dot != std::string_view::npos) {
    // The fraction must be one or more digits even though it is thrown away, so "2095.997" gives
    // 2095 but "2095." gives none.
    const auto fraction = whole.substr(dot + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    whole = whole.substr(0, dot);
  }
  return parse_unsigned(whole);
}

SystemInfo get_system_info(const SystemSources& sources) {
  SystemInfo info;
  info.os = "linux";
  info.arch = "x86_64";
  info.os_version = os_version(sources);
  info.kernel_version = std::string(kUnknown);
  info.hostname = std::string(kUnknown);
  if (struct utsname names{}; ::uname(&names) == 0) {
    if (names.release[0] != '\0') info.kernel_version = names.release;
    if (names.nodename[0] != '\0') info.hostname = names.nodename;
  }

  if (auto online = read(sources, "/sys/devices/system/cpu/online"))
    info.cpu_count = count_cpu_list(*online).value_or(0);
  info.cpu_brand = std::string(kUnknown);
  if (auto cpuinfo = read(sources, "/proc/cpuinfo")) {
    if (auto brand = first_value(*cpuinfo, "model name", ':'); brand && !brand->empty())
      info.cpu_brand = *brand;
  }
  info.cpu_frequency = cpu_frequency(sources).value_or(0);

  if (auto meminfo = read(sources, "/proc/meminfo")) {
    info.total_memory = meminfo_bytes(*meminfo, "MemTotal").value_or(0);
    // Capped at the total so that the subtraction below cannot wrap. Without a usable MemAvailable
    // the available amount is 0 and all memory counts as used.
    info.available_memory = std::min(meminfo_bytes(*meminfo, "MemAvailable").value_or(0), info.total_memory);
  }
  info.used_memory = info.total_memory - info.available_memory;
  info.memory_usage_percent = percent(info.used_memory, info.total_memory);
  info.process_memory = resident_bytes(sources);
  info.process_memory_percent = percent(info.process_memory, info.total_memory);

  info.app_version = std::string(app_version());
  info.app_name = "Zarn";
  return info;
}

}  // namespace zarn::system_info
