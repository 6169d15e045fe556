// How far this process's memory rose from a starting point. A plain build reads the resident
// high-water mark. Under the address sanitizer the resident size says nothing about what the code
// holds (freed blocks wait in its quarantine, shadow memory grows with them), so there the measure
// is the peak of live heap bytes, counted through the sanitizer's allocator hooks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_PEAK_MEMORY_FROM_HEAP 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace zarn::testing {

#ifdef ZARN_PEAK_MEMORY_FROM_HEAP

namespace peak_memory_detail {
struct HeapCounter {
  std::atomic<std::int64_t> live{0};
  std::atomic<std::int64_t> peak{0};
};
inline HeapCounter& counter() {
  static HeapCounter c;
  return c;
}
inline void on_malloc(const volatile void*, std::size_t size) {
  auto& c = counter();
  const std::int64_t now = c.live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                           static_cast<std::int64_t>(size);
  std::int64_t seen = c.peak.load(std::memory_order_relaxed);
  while (now > seen && !c.peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}
inline void on_free(const volatile void* ptr) {
  // Called before the block is released, while the allocator still knows its size.
  const std::size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(ptr));
  counter().live.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}
// Installed while the program starts, so that nearly every block is counted when it is made and
// when it is freed (the hooks cannot be removed again; they count for the whole process).
inline const bool hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
}  // namespace peak_memory_detail

class PeakMemory {
 public:
  PeakMemory() {
    auto& c = peak_memory_detail::counter();
    start_ = c.live.load();
    c.peak.store(start_);
  }
  std::int64_t growth() const { return peak_memory_detail::counter().peak.load() - start_; }

 private:
  std::int64_t start_ = 0;
};

#else

class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    start_ = field("VmRSS:");
  }
  std::int64_t growth() const {
    return static_cast<std::int64_t>(field("VmHWM:")) - static_cast<std::int64_t>(start_);
  }

 private:
  static std::uint64_t field(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(name)) return std::stoull(line.substr(name.size())) * 1024;
    }
    return 0;
  }
  std::uint64_t start_ = 0;
};

#endif

}  // namespace zarn::testing
