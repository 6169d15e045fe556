#pragma once

#include <string>
#include <string_view>

namespace zarn::runtime {

// Linux keeps at most 15 bytes of a thread name; longer names are cut to fit.
inline constexpr std::size_t kThreadNameMax = 15;

std::string truncate_thread_name(std::string_view name);

// Names the calling thread (shown by ps, top and debuggers). Failure is ignored: a name is
// only a diagnostic aid.
void set_current_thread_name(std::string_view name);

// The calling thread's name, for tests and diagnostics.
std::string current_thread_name();

}  // namespace zarn::runtime
