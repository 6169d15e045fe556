/*
 * Turns the audio system's raw devices into labelled inputs and answers questions about them.
 * Everything rests on one listing that numbers inputs of the same name; labels are looked up in a
 * fresh listing, and the key found there is what the audio system is then asked about. No listing
 * is kept between calls, so two calls can see different devices. Failed queries come back as text
 * with the system's status, while an empty optional means that nothing was there. Exclusive holds
 * are cleared only when this process owns them.
 */
#include "audio_devices/device_layer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "base/logging/log.hpp"
#include "base/text/white_space.hpp"

namespace zarn::audio_devices {

namespace log = logging;

namespace {

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

// Accepts digits with at most one leading '+', which from_chars would refuse. Empty text, a minus
// sign, inner blanks and values beyond 64 bits give nothing: '+7' is 7, '-1' and '++7' are
// refused.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Splits at the last '::', so a name may hold that mark itself: 'A::B::1' is name 'A::B' with
// ordinal 1. Without a valid number after it the whole trimmed text is the name with ordinal 0, as
// for 'USB Mic' or 'Mic::x'.
ParsedDeviceId parse_device_id(std::string_view id) {
  const auto t = trim(id);
  const auto at = t.rfind("::");
  if (at == std::string_view::npos) return {std::string(t), 0};
  const auto number = trim(t.substr(at + 2));
  if (number.empty()) return {std::string(t), 0};
  auto n = parse_u64(number);
  if (!n) return {std::string(t), 0};
  return {std::string(trim(t.substr(0, at))), *n};
}

std::string device_label(std::string_view name, std::uint64_t n) { return fmt::format("{}::{}", name, n); }

std::string os_status(std::string_view context, const audio::AudioError& error) {
  return fmt::format("{} (os status {})", context, error.status);
}

std::string show_pid(std::optional<std::int32_t> pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

DeviceLayer::DeviceLayer(audio::AudioSystem& audio, std::int32_t own_pid)
    : audio_(audio), own_pid_(own_pid) {}

Result<std::vector<InputDeviceEntry>> DeviceLayer::list_input_devices() const {
  auto devices = audio_.devices();
  if (!devices) return std::unexpected(os_status("failed to read device list", devices.error()));
  std::vector<InputDeviceEntry> out;
  std::map<std::string, std::uint64_t> counts;
  for (auto& d : *devices) {
    // Skipped before counting, so devices without input channels do not use up ordinals.
    if (d.input_channels == 0) continue;
    // A new name starts at 0. Inputs listed as 'USB Mic', 'USB Mic', 'Webcam' get 0, 1 and 0. The
    // number follows the listing order, so when the first 'USB Mic' goes away the second becomes
    // 0.
    auto& count = counts[d.name];
    out.push_back(InputDeviceEntry{std::move(d.key), d.name, count});
    ++count;
  }
  return out;
}

// An error means the query failed; an empty value means the system has no default input. Callers
// keep the two apart.
Result<std::optional<std::string>> DeviceLayer::default_query() const {
  auto def = audio_.default_input();
  if (!def) return std::unexpected(os_status("failed to query default input device", def.error()));
  return *def;
}

Result<std::vector<types::AudioDevice>> DeviceLayer::list_audio_devices() const {
  auto entries = TRY(list_input_devices());
  auto def = TRY(default_query());
  std::vector<types::AudioDevice> out;
  out.reserve(entries.size());
  // The default is matched by key because several inputs can share a name.
  for (const auto& e : entries) out.push_back(types::AudioDevice{e.id(), e.name, def && *def == e.key});
  return out;
}

// An identifier that matches no input gives an empty value, not an error. A bare 'USB Mic' finds
// the one with ordinal 0.
Result<std::optional<InputDeviceEntry>> DeviceLayer::lookup(std::string_view id) const {
  auto entries = TRY(list_input_devices());
  // An identifier as listed names its device even where the name begins or ends with a blank
  // (which parsing trims away); any other text is parsed.
  for (auto& e : entries)
    if (e.id() == id) return std::optional<InputDeviceEntry>(std::move(e));
  const auto parsed = parse_device_id(id);
  for (auto& e : entries)
    if (e.name == parsed.name && e.n == parsed.n) return std::optional<InputDeviceEntry>(std::move(e));
  return std::optional<InputDeviceEntry>();
}

// A failed query and an owner of zero or below both count as no owner, so callers can cast the
// result to unsigned without losing a sign.
std::optional<std::int32_t> DeviceLayer::hog_owner(const std::string& key) const {
  auto owner = audio_.hog_owner(key);
  if (!owner || *owner <= 0) return std::nullopt;
  return *owner;
}

Result<DeviceRunningState> DeviceLayer::device_running_state(const std::string& key) const {
  auto state = audio_.running_state(key);
  if (!state) return std::unexpected(os_status("failed to query device running state", state.error()));
  DeviceRunningState out{state->running, state->running_somewhere, std::nullopt};
  // The owner is optional here: failing to read it leaves the pid empty, while failing to read the
  // running state fails the call.
  if (auto owner = hog_owner(key)) out.hog_pid = static_cast<std::uint32_t>(*owner);
  return out;
}

Result<std::optional<std::uint32_t>> DeviceLayer::default_input_hog_pid() const {
  auto def = TRY(default_query());
  if (!def) return std::optional<std::uint32_t>();
  // Empty either because there is no default input or because no owner was found.
  return TRY(device_running_state(*def)).hog_pid;
}

Result<std::optional<bool>> DeviceLayer::default_input_running() const {
  auto def = TRY(default_query());
  if (!def) return std::optional<bool>();
  return std::optional<bool>(TRY(device_running_state(*def)).running);
}

Result<std::optional<bool>> DeviceLayer::default_input_running_somewhere() const {
  auto def = TRY(default_query());
  if (!def) return std::optional<bool>();
  return std::optional<bool>(TRY(device_running_state(*def)).running_somewhere);
}

Result<std::vector<InputDeviceStatus>> DeviceLayer::input_device_statuses() const {
  auto entries = TRY(list_input_devices());
  std::vector<InputDeviceStatus> out;
  for (const auto& e : entries) {
    // One device whose state cannot be read fails the whole list.
    auto s = TRY(device_running_state(e.key));
    out.push_back(InputDeviceStatus{e.id(), s.running, s.running_somewhere, s.hog_pid});
  }
  return out;
}

bool DeviceLayer::is_continuity(const std::string& key, std::string_view label,
                                std::string_view prefix) const {
  // A failed transport query is logged and answers false, so the caller's walk over the devices
  // goes on.
  auto t = audio_.transport(key);
  if (!t) {
    log::debug(kLogTarget, "{} treating '{}' as non-continuity - {}", prefix, label,
               os_status("failed to query device transport type", t.error()));
    return false;
  }
  return *t == audio::Transport::ContinuityCapture || *t == audio::Transport::ContinuityCaptureWired ||
         *t == audio::Transport::ContinuityCaptureWireless;
}

// Returns names without ordinals, so two such devices of one name appear twice.
Result<std::vector<std::string>> DeviceLayer::continuity_input_names() const {
  auto entries = TRY(list_input_devices());
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (is_continuity(e.key, e.name, "[system-audio]")) out.push_back(e.name);
  return out;
}

// Also empty when a default exists but its key is not among the listed inputs, for instance
// because it went away between the two queries.
Result<std::optional<DefaultInputIdentity>> DeviceLayer::default_input_identity() const {
  auto def = TRY(default_query());
  if (!def) return std::optional<DefaultInputIdentity>();
  auto entries = TRY(list_input_devices());
  for (const auto& e : entries)
    if (e.key == *def)
      return std::optional<DefaultInputIdentity>(DefaultInputIdentity{e.id(), e.key, e.name});
  return std::optional<DefaultInputIdentity>();
}

Result<std::optional<std::string>> DeviceLayer::current_default_input_label() const {
  auto identity = TRY(default_input_identity());
  if (!identity) return std::optional<std::string>();
  return std::optional<std::string>(identity->label);
}

// An identifier that is not found falls back to the default input, and the flag in the result is
// true only when the identifier itself matched. A failed listing is returned as an error and does
// not fall back.
Result<ResolvedDevice> DeviceLayer::resolve_input_device_id(const std::optional<std::string>& id) const {
  if (id) {
    if (auto found = TRY(lookup(*id))) return ResolvedDevice{found->key, true};
  }
  auto def = TRY(default_query());
  if (!def) return std::unexpected(std::string("no default input device available"));
  return ResolvedDevice{*def, false};
}

Result<> DeviceLayer::set_default_input_device(const std::string& id) const {
  // Unlike resolve_input_device_id, an unknown identifier is an error here, so the default is not
  // changed to some other device.
  auto found = TRY(lookup(id));
  if (!found) return std::unexpected(fmt::format("input device '{}' not found in system device list", id));
  if (auto set = audio_.set_default_input(found->key); !set)
    return std::unexpected(os_status("failed to set default input device", set.error()));
  log::debug(kLogTarget, "[system-audio] set default input device to '{}' ({})", id, found->key);
  return {};
}

// The audio system is asked to toggle, not to clear, so call this only after hog_owner has
// returned our own pid, as both callers do.
Result<> DeviceLayer::clear_device_hog(const std::string& key, std::string_view label) const {
  if (auto r = audio_.toggle_hog(key); !r)
    return std::unexpected(os_status("failed to clear hog mode", r.error()));
  log::debug(kLogTarget, "[system-audio] cleared hog mode on {} (device {})", label, key);
  return {};
}

Result<> DeviceLayer::clear_default_input_hog() const {
  auto def = TRY(default_query());
  if (!def) return {};
  const auto owner = hog_owner(*def);
  // An empty owner never equals our pid, so an unheld device takes the skip path, which still
  // counts as success.
  if (owner == own_pid_) return clear_device_hog(*def, "default input");
  log::debug(kLogTarget,
             "[system-audio] skipping hog clear on default input - not owned by us (hog_pid={}, our_pid={})",
             show_pid(owner), own_pid_);
  return {};
}

Result<> DeviceLayer::clear_device_hog_by_label(const std::string& id) const {
  auto found = TRY(lookup(id));
  if (!found) return std::unexpected(fmt::format("input device '{}' not found in system device list", id));
  const auto owner = hog_owner(found->key);
  if (owner == own_pid_) return clear_device_hog(found->key, id);
  log::debug(kLogTarget, "[system-audio] skipping hog clear on {} - not owned by us (hog_pid={}, our_pid={})",
             id, show_pid(owner), own_pid_);
  return {};
}

// Raises the input volume to full and returns the lowest level found before, or nothing if no
// control was changed. Levels 0.40 and 1.00 give 0.40, and both controls are set to 1.00.
std::optional<float> DeviceLayer::ensure_full_input_volume(const std::string& key,
                                                           std::string_view label) const {
  std::vector<unsigned> kept;
  std::optional<float> current;
  for (unsigned element : {0u, 1u, 2u}) {
    auto v = audio_.input_volume(key, element);
    if (!v) {
      log::debug(kLogTarget, "[gain-guard] could not read input volume of '{}' element {} (os status {})",
                 label, element, v.error().status);
      continue;
    }
    if (!*v) continue;  // no settable control there
    kept.push_back(element);
    // The lowest level decides, so one quiet element is enough to raise them all.
    current = current ? std::min(*current, **v) : **v;
  }
  if (kept.empty()) {
    log::debug(kLogTarget, "[gain-guard] '{}' has no settable input volume control", label);
    return std::nullopt;
  }
  // The value is set here, because each element in kept also updated it. The margin leaves 0.995
  // alone.
  if (*current >= 0.99f) {
    log::debug(kLogTarget, "[gain-guard] '{}' input volume already at {:.2f}", label, *current);
    return std::nullopt;
  }
  bool any = false;
  for (unsigned element : kept) {
    if (auto r = audio_.set_input_volume(key, element, 1.0f); !r) {
      log::debug(kLogTarget, "[gain-guard] could not set input volume of '{}' element {} (os status {})",
                 label, element, r.error().status);
      continue;
    }
    any = true;
  }
  // One successful write counts as raised; if every write failed, the caller is told that nothing
  // changed.
  if (!any) return std::nullopt;
  log::info(kLogTarget, "[gain-guard] raised '{}' input volume {:.2f} -> 1.00", label, *current);
  return current;
}

}  // namespace zarn::audio_devices
