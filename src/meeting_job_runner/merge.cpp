/*
 * Turns each track into labelled passages, removes mic passages that repeat the system audio,
 * sorts the rest by start, joins close neighbours and renders the result as text. merge_tracks
 * runs these steps, and their order matters: echoes are compared before joining would mix them
 * with other speech, and joining looks just at the previous passage, so it needs sorted input.
 * Passage times are in seconds, track durations in milliseconds. When no passage is left, the
 * tracks' plain texts are used instead.
 */
#include "meeting_job_runner/merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/text/white_space.hpp"

namespace zarn::meeting_job_runner {

namespace {

constexpr std::string_view kYou = "You";
constexpr std::string_view kParticipant = "Participant";

std::optional<std::string> trimmed_or_none(std::string_view text) {
  auto t = text::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A start that is not a number is never less than anything.
bool starts_before(double a, double b) { return a < b; }

// Splits at runs of white space.
std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      const auto n = text::white_space_prefix_length(s.substr(i));
      if (n == 0) break;
      i += n;
    }
    const std::size_t begin = i;
    // A sequence length of 0 still moves on by one byte, so the loop ends on malformed text too.
    while (i < s.size() && text::white_space_prefix_length(s.substr(i)) == 0)
      i += std::max<std::size_t>(1, text::utf8_sequence_length(s, i));
    if (i > begin) out.push_back(s.substr(begin, i - begin));
  }
  return out;
}

bool is_ascii_punctuation(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

}  // namespace

TrackInput track_input(const transcription::TranscriptionResult& result) {
  return {result.text, result.segments, result.duration};
}

// Order and repeats are kept. "Well, don't -- stop!" gives well, dont, stop: marks are taken out
// within words, and a word of marks alone disappears.
std::vector<std::string> normalized_token_list(std::string_view input) {
  const auto lower = text::to_lower(input);
  std::vector<std::string> out;
  for (auto word : split_white_space(lower)) {
    std::string token;
    for (char c : word)
      if (!is_ascii_punctuation(c)) token.push_back(c);
    if (!token.empty()) out.push_back(std::move(token));
  }
  return out;
}

namespace {

// A token list's distinct members, sorted: built once per passage so that each comparison is
// a linear walk of two sorted lists.
std::vector<std::string_view> token_set(const std::vector<std::string>& tokens) {
  // These are views into tokens, which must stay alive and unchanged as long as the set is used.
  std::vector<std::string_view> set(tokens.begin(), tokens.end());
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

// Both lists must be sorted and free of repeats; the smaller head is stepped past until the heads
// match. {a, b, d} and {b, d, e} give 2.
std::size_t common_members(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::size_t both = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++both, ++i, ++j;
    }
  }
  return both;
}

double jaccard_of_sets(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  if (a.empty() || b.empty()) return 0.0;
  const auto both = common_members(a, b);
  // Shared members over the size of the union: sets of 3 and 4 sharing 3 give 3 / (3 + 4 - 3) =
  // 0.75.
  return double(both) / double(a.size() + b.size() - both);
}

}  // namespace

double token_set_jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return jaccard_of_sets(token_set(a), token_set(b));
}

std::vector<MergedSegment> build_speaker_segments(std::string_view base,
                                                  const std::optional<std::string>& trimmed_text,
                                                  const TrackInput& track) {
  std::vector<MergedSegment> out;
  if (track.segments && !track.segments->empty()) {
    const auto& segments = *track.segments;
    const bool is_mic = base == kYou;
    std::vector<std::string> labels;
    if (!is_mic) {
      // Serves to count the labels. Its order is alphabetical, so the speaker numbers come from
      // the labels list instead, in order of first appearance.
      std::set<std::string> distinct;
      for (const auto& s : segments)
        if (s.speaker)
          if (auto l = trimmed_or_none(*s.speaker)) distinct.insert(*l);
      const bool several = distinct.size() >= 2;
      for (const auto& s : segments) {
        auto text = trimmed_or_none(s.text);
        if (!text) continue;
        MergedSegment m{.end = s.end,
                        .speaker = std::string(base),
                        .speakerId = std::string(base),
                        .start = s.start,
                        .text = std::move(*text)};
        // Voices B, A, B become Participant 1, 2, 1 with ids Participant:0, Participant:1,
        // Participant:0. With a single voice, or for a passage without a label, the plain base
        // stays.
        if (several && s.speaker) {
          if (auto label = trimmed_or_none(*s.speaker)) {
            auto at = std::find(labels.begin(), labels.end(), *label);
            if (at == labels.end()) at = labels.insert(labels.end(), *label);
            const auto n = std::size_t(at - labels.begin()) + 1;
            m.speaker = fmt::format("{} {}", base, n);
            m.speakerId = fmt::format("{}:{}", base, n - 1);
          }
        }
        out.push_back(std::move(m));
      }
    } else {
      for (const auto& s : segments) {
        auto text = trimmed_or_none(s.text);
        if (!text) continue;
        out.push_back({.end = s.end,
                       .speaker = std::string(base),
                       .speakerId = std::string(base),
                       .start = s.start,
                       .text = std::move(*text)});
      }
    }
    // Also reached when all segments were blank; the track's text is then not turned into a
    // passage.
    return out;
  }
  // Without segments the whole text is one passage from 0 to the track's length, so 90500 ms gives
  // an end of 90.5.
  if (trimmed_text) {
    out.push_back({.end = track.duration_ms ? double(*track.duration_ms) / 1000.0 : 0.0,
                   .speaker = std::string(base),
                   .speakerId = std::string(base),
                   .start = 0.0,
                   .text = *trimmed_text});
  }
  return out;
}

std::vector<MergedSegment> suppress_echoed_mic_segments(std::vector<MergedSegment> mic,
                                                        const std::vector<MergedSegment>& system) {
  struct Entry {
    double start = 0;
    std::size_t position = 0;
  };
  // Sorted by start for the search below, while position leads back to the passage and its tokens,
  // which stay in the order of system.
  std::vector<Entry> index;
  index.reserve(system.size());
  for (std::size_t i = 0; i < system.size(); ++i) index.push_back({system[i].start, i});
  stable_merge_sort(index, [](const Entry& a, const Entry& b) { return starts_before(a.start, b.start); });
  std::vector<std::vector<std::string>> system_tokens;
  std::vector<std::vector<std::string_view>> system_sets;
  system_tokens.reserve(system.size());
  system_sets.reserve(system.size());
  for (const auto& s : system) {
    system_tokens.push_back(normalized_token_list(s.text));
    system_sets.push_back(token_set(system_tokens.back()));
  }

  auto is_echo = [&](const MergedSegment& m) {
    const auto tokens = normalized_token_list(m.text);
    if (tokens.empty()) return false;
    const double lo = m.start - kEchoWindowSeconds;
    const double hi = m.start + kEchoWindowSeconds;
    // The first entry whose start is not below `lo`.
    std::size_t first = 0, count = index.size();
    // Binary search: for a mic start of 10 it finds the first system start at or after 7, and the
    // loop below stops past 13.
    while (count > 0) {
      const std::size_t half = count / 2;
      if (index[first + half].start < lo) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    // Gives very short passages at least half a second to overlap with; fmax also passes over an
    // end that is not a number.
    const double mic_end = std::fmax(m.end, m.start + kMinIntervalSeconds);
    const auto mic_set = token_set(tokens);
    for (std::size_t e = first; e < index.size() && !(index[e].start > hi); ++e) {
      const auto& s = system[index[e].position];
      const auto& sys_tokens = system_tokens[index[e].position];
      const double sys_end = std::fmax(s.end, s.start + kMinIntervalSeconds);
      // The negated form makes a start that is not a number count as no overlap.
      if (!(s.start < mic_end && m.start < sys_end)) continue;
      if (sys_tokens.empty()) continue;
      // Nine mic tokens against four are too many to be an echo; eight are still compared.
      if (double(tokens.size()) > kTokenCountRatio * double(sys_tokens.size())) continue;
      // Without the next test, mic words a, b, c, d against a, b, c would score 3 / 4 = 0.75 and
      // the user's added word would be lost.
      const auto& sys_set = system_sets[index[e].position];
      // The user said more than the echo.
      if (mic_set.size() > sys_set.size() && common_members(mic_set, sys_set) == sys_set.size()) continue;
      // An exact match is enough even for one or two words, which the similarity test leaves
      // alone.
      if (tokens == sys_tokens) return true;
      if (tokens.size() >= kMinSimilarityTokens && jaccard_of_sets(mic_set, sys_set) >= kSimilarityThreshold)
        return true;
    }
    return false;
  };
  std::erase_if(mic, is_echo);
  return mic;
}

std::string build_chronological_transcript(const std::vector<MergedSegment>& segments) {
  struct Turn {
    std::string speaker;
    std::string text;
  };
  std::vector<Turn> turns;
  for (const auto& s : segments) {
    // Compares the shown name and sets no limit on gap or length, so one turn can hold several
    // merged passages.
    if (!turns.empty() && turns.back().speaker == s.speaker) {
      auto& t = turns.back();
      t.text = std::string(text::trim_white_space(fmt::format("{} {}", t.text, s.text)));
    } else {
      turns.push_back({s.speaker, s.text});
    }
  }
  std::string out;
  for (const auto& t : turns) {
    if (!out.empty()) out += "\n\n";
    out += fmt::format("{}:\n{}", t.speaker, t.text);
  }
  return std::string(text::trim_white_space(out));
}

std::optional<BuiltTranscript> merge_tracks(const TrackInput& mic, const TrackInput& system) {
  const auto mic_text = trimmed_or_none(mic.text);
  const auto system_text = trimmed_or_none(system.text);
  auto system_segments = build_speaker_segments(kParticipant, system_text, system);
  auto mic_segments = build_speaker_segments(kYou, mic_text, mic);
  if (!mic_segments.empty() && !system_segments.empty())
    mic_segments = suppress_echoed_mic_segments(std::move(mic_segments), system_segments);

  std::vector<MergedSegment> all = std::move(mic_segments);
  // Mic passages go in first and the sort is stable, so at equal starts You comes before
  // Participant.
  all.insert(all.end(), std::make_move_iterator(system_segments.begin()),
             std::make_move_iterator(system_segments.end()));
  stable_merge_sort(
      all, [](const MergedSegment& a, const MergedSegment& b) { return starts_before(a.start, b.start); });

  std::vector<MergedSegment> merged;
  merged.reserve(all.size());
  for (auto& s : all) {
    if (!merged.empty()) {
      auto& last = merged.back();
      const bool same = last.speaker == s.speaker && last.speakerId == s.speakerId;
      // Passages with an infinite or not-a-number time are never joined, as gap and span would
      // mean nothing.
      const bool finite = std::isfinite(last.start) && std::isfinite(last.end) && std::isfinite(s.start) &&
                          std::isfinite(s.end);
      // Passages 0 to 5 and 6.5 to 9 are joined: gap 1.5, span 9. After 0 to 38, one from 39 to 41
      // stays apart, as the span would be 41. An overlap gives a negative gap, which passes.
      if (same && finite && s.start - last.end <= kCoalesceGapSeconds &&
          std::max(last.end, s.end) - last.start <= kCoalesceSpanSeconds) {
        last.text =
            fmt::format("{} {}", text::trim_white_space_end(last.text), text::trim_white_space_start(s.text));
        last.end = std::max(last.end, s.end);
        continue;
      }
    }
    merged.push_back(std::move(s));
  }

  auto combined = build_chronological_transcript(merged);
  // Empty when no passage is left, for instance when a track's segments were all blank although
  // its text holds words.
  if (combined.empty()) {
    std::string fallback;
    if (mic_text) fallback = fmt::format("You:\n{}", *mic_text);
    if (system_text) {
      if (!fallback.empty()) fallback += "\n\n";
      fallback += fmt::format("Participant:\n{}", *system_text);
    }
    combined = std::string(text::trim_white_space(fallback));
    if (combined.empty()) return std::nullopt;
  }

  std::optional<std::uint64_t> duration;
  if (mic.duration_ms && system.duration_ms) {
    duration = std::max(*mic.duration_ms, *system.duration_ms);
  } else {
    duration = mic.duration_ms ? mic.duration_ms : system.duration_ms;
  }
  BuiltTranscript out;
  // Counted before combined is moved away, and over the rendered text, so speaker labels count
  // too: "You:" followed by "hi there" is 3.
  out.wordCount = text::count_white_space_separated(combined);
  out.combinedTranscript = std::move(combined);
  out.segments = std::move(merged);
  out.micTranscript = mic_text;
  out.systemTranscript = system_text;
  out.duration = duration;
  return out;
}

}  // namespace zarn::meeting_job_runner
