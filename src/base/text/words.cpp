/*
 * Splits text at ICU's word boundaries. word_segments runs the iterator over the caller's bytes
 * or, if these are ill-formed, over a repaired copy whose offsets it then maps back. words cuts
 * the segments marked as words out of the original text.
 */
#include "base/text/words.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>

#include "base/text/utf8.hpp"

namespace zarn::text {
namespace {

struct UTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};

}  // namespace

std::vector<Segment> word_segments(std::string_view text) {
  std::vector<Segment> out;
  if (text.empty()) return out;
  // The iterator reads UTF-8 in place, so its boundaries are byte offsets; ill-formed bytes are
  // repaired first so that each still lies inside one segment.
  std::string repaired;
  // `repaired` is declared outside the branch because ICU goes on reading the bytes behind `input`
  // until the loop over the boundaries is done.
  std::string_view input = text;
  const bool valid = is_valid_utf8(text);
  if (!valid) {
    repaired = to_valid_utf8(text);
    input = repaired;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> ut(
      utext_openUTF8(nullptr, input.data(), static_cast<std::int64_t>(input.size()), &status));
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  // Without a working iterator the whole text becomes one segment marked as a word, so the
  // segments still cover the text and words() returns it whole.
  if (U_FAILURE(status) || !ut || !it) {
    out.push_back(Segment{0, text.size(), true});
    return out;
  }
  it->setText(ut.get(), status);
  if (U_FAILURE(status)) {
    out.push_back(Segment{0, text.size(), true});
    return out;
  }
  std::int32_t begin = it->first();
  for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; begin = end, end = it->next()) {
    // The status belongs to the boundary just returned, that is, to the segment ending there, so
    // it must be read before the next call of next().
    const bool is_word = it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT;
    out.push_back(Segment{static_cast<std::size_t>(begin), static_cast<std::size_t>(end), is_word});
  }
  if (!valid) {
    // Map the repaired text's offsets back: each replacement stood for one ill-formed subpart.
    std::vector<std::size_t> back(input.size() + 1, text.size());
    std::size_t i = 0, j = 0;
    while (i < text.size()) {
      const auto cp = decode_utf8(text, i);
      const std::size_t out_len = cp.valid ? cp.length : kReplacementCharacter.size();
      // Each byte of a replacement points to the start of its subpart. For "\xE2\x82x" the
      // repaired text has four bytes and `back` is 0, 0, 0, 2, 3, so a boundary at 3 becomes 2.
      for (std::size_t k = 0; k < out_len; ++k) back[j + k] = i;
      i += cp.length;
      j += out_len;
    }
    back[input.size()] = text.size();
    for (auto& s : out) {
      s.begin = back[s.begin];
      s.end = back[s.end];
    }
  }
  return out;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  for (const auto& s : word_segments(text))
    if (s.is_word) out.push_back(text.substr(s.begin, s.end - s.begin));
  return out;
}

}  // namespace zarn::text
