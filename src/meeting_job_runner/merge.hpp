#pragma once

// The merge of a meeting's two track transcripts into one speaker-separated transcript: the
// microphone is "You", the system audio "Participant" (numbered when it tells voices apart),
// microphone passages that are only the far end picked up again are dropped, and the passages
// come out in time order with short runs of one speaker joined. A pure function of its inputs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_job_runner/records.hpp"
#include "transcription/records.hpp"

namespace zarn::meeting_job_runner {

struct TrackInput {
  std::string text;
  std::optional<std::vector<transcription::GroqSegment>> segments;
  std::optional<std::uint64_t> duration_ms;
};

TrackInput track_input(const transcription::TranscriptionResult& result);

inline constexpr double kEchoWindowSeconds = 3.0;
inline constexpr double kMinIntervalSeconds = 0.5;
inline constexpr double kTokenCountRatio = 2.0;
inline constexpr std::size_t kMinSimilarityTokens = 3;
inline constexpr double kSimilarityThreshold = 0.75;
inline constexpr double kCoalesceGapSeconds = 2.0;
inline constexpr double kCoalesceSpanSeconds = 40.0;

// None when neither track holds words.
std::optional<BuiltTranscript> merge_tracks(const TrackInput& mic, const TrackInput& system);

std::vector<MergedSegment> build_speaker_segments(std::string_view base_label,
                                                  const std::optional<std::string>& trimmed_text,
                                                  const TrackInput& track);
std::vector<MergedSegment> suppress_echoed_mic_segments(std::vector<MergedSegment> mic,
                                                        const std::vector<MergedSegment>& system);
std::vector<std::string> normalized_token_list(std::string_view text);
double token_set_jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b);
std::string build_chronological_transcript(const std::vector<MergedSegment>& segments);

// Stable merge sort on exactly `less(b, a)` to take b before a. Unlike std::stable_sort it asks
// nothing of the comparison, so a start that is not a number (never less than anything) is safe.
template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        (*to)[k++] = less((*from)[j], (*from)[i]) ? std::move((*from)[j++]) : std::move((*from)[i++]);
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

}  // namespace zarn::meeting_job_runner
