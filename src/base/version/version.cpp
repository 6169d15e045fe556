#include "base/version/version.hpp"

#ifndef ZARN_VERSION
#error "ZARN_VERSION must be defined by the build"
#endif

#ifdef ZARN_TEST_SEAMS
#include <string>
#endif

namespace zarn {

#ifdef ZARN_TEST_SEAMS

namespace {

#define ZARN_VERSION_SLOT_MARKER "zarn-version-slot:"
static_assert(kVersionSlotMarker == ZARN_VERSION_SLOT_MARKER);
static_assert(sizeof(ZARN_VERSION_SLOT_MARKER ZARN_VERSION) <= kVersionSlotSize);

// Volatile, so the compiler reads the bytes in the file instead of folding the initial text in.
[[gnu::used]] volatile const char version_slot[kVersionSlotSize] = ZARN_VERSION_SLOT_MARKER ZARN_VERSION;

}  // namespace

std::string_view app_version() {
  static const std::string version = [] {
    std::string text;
    for (std::size_t i = kVersionSlotMarker.size(); i < kVersionSlotSize && version_slot[i] != '\0'; ++i)
      text.push_back(version_slot[i]);
    return text;
  }();
  return version;
}

#else

std::string_view app_version() { return ZARN_VERSION; }

#endif

}  // namespace zarn
