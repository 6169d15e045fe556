#pragma once

// Sample sentences that steer the transcription service's style: one set per language, each
// saying the same thing in six registers (formal or casual, with or without hesitation words).
// The texts are constants of the program; looking one up allocates nothing.

#include <array>
#include <cstddef>
#include <string_view>

namespace zarn::language_priming {

enum class PrimingVariant {
  Formal,
  FormalWithFiller,
  Casual,
  CasualWithFiller,
  VeryCasual,
  VeryCasualWithFiller,
};
inline constexpr std::size_t kVariantCount = 6;

// The variant's name, as log lines write it.
std::string_view to_string(PrimingVariant variant);

// Six sentences in PrimingVariant order.
using PrimingSet = std::array<std::string_view, kVariantCount>;

inline std::string_view sentence(const PrimingSet& set, PrimingVariant variant) {
  return set[static_cast<std::size_t>(variant)];
}

// The set of `language`, matched byte for byte (case-sensitive, nothing stripped); every other
// text, "en" included, gives the English set.
const PrimingSet& get_language_priming(std::string_view language);

// The languages the table holds, in byte order.
std::array<std::string_view, 100> priming_languages();

enum class Capitalization { Off, On };
enum class Punctuation { Off, Light, Full };
enum class FillerWords { Removed, Kept };

// The register a transcript's style asks for: no capitals is very casual, no or light
// punctuation casual, full punctuation formal; kept hesitation words add the filler.
PrimingVariant choose_priming_variant(Capitalization capitalization, Punctuation punctuation,
                                      FillerWords fillers);

}  // namespace zarn::language_priming
