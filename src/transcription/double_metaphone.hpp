#pragma once

// Double Metaphone (Lawrence Philips' published algorithm) over ASCII words: the primary and the
// alternate phonetic key, each at most `max_length` characters. Letters outside A–Z are skipped.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::transcription {

struct MetaphoneKeys {
  std::string primary;
  std::string alternate;
};

MetaphoneKeys double_metaphone(std::string_view word, std::size_t max_length = 4);

}  // namespace zarn::transcription
