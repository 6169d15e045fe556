// The track merge: speaker labels, echo suppression, time order, coalescing and the combined
// text, first as a table of the cases that decide each rule, then as a property over generated
// meetings in which the far end leaks into the microphone.

#include "meeting_job_runner/merge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace zarn::meeting_job_runner {
namespace {

using transcription::GroqSegment;

GroqSegment seg(double start, double end, std::string text,
                std::optional<std::string> speaker = std::nullopt) {
  GroqSegment s;
  s.start = start;
  s.end = end;
  s.text = std::move(text);
  s.speaker = std::move(speaker);
  return s;
}

// The track text is built from the passages, so the two agree: "So what" and "about it" give "So
// what about it". It has to be complete before the return, which moves the passages away.
TrackInput track(std::vector<GroqSegment> segments, std::optional<std::uint64_t> duration = std::nullopt) {
  std::string text;
  for (const auto& s : segments) text += (text.empty() ? "" : " ") + s.text;
  return {text, std::move(segments), duration};
}

// MergedSegment holds its end first and its start fourth. This helper takes the times in natural
// order; two swapped doubles in a bare initializer would still compile.
MergedSegment you(double start, double end, std::string text) {
  return {end, "You", "You", start, std::move(text)};
}
// The shown label counts from one and the id from zero, so "Participant 1" goes with
// "Participant:0". The defaults fit a far end with one voice, where label and id are the same
// word.
MergedSegment far(double start, double end, std::string text, std::string speaker = "Participant",
                  std::string id = "Participant") {
  return {end, std::move(speaker), std::move(id), start, std::move(text)};
}

struct MergeCase {
  std::string name;
  TrackInput mic;
  TrackInput system;
  // An empty list does not mean that no passages are expected. It marks the row whose passages
  // cannot be compared and sends it to the count of three in the loop below.
  std::vector<MergedSegment> segments;
  std::optional<std::string> combined;  // checked when given
};

// Pauses of 1.5 and exactly 2 seconds (4 - 2) join two passages, while 2.1 (4.1 - 2) does not. The
// combined text still reads as one turn in that last case, because a new heading follows a change
// of speaker and not a pause. The row without segments turns 4200 milliseconds into a passage from
// 0 to 4.2 seconds.
TEST(MergeTracks, each_rule_decides_its_case) {
  // Similarity is the shared distinct tokens over all distinct tokens. One word changed in eight
  // gives 7 / 9, about 0.78, and counts as an echo; one in five gives 4 / 6, about 0.67, and does
  // not. The length rule counts repeats, so nine tokens against four and seven against three are
  // more than twice and stay. Starts 3.2 seconds apart are outside the window in either direction.
  const MergeCase cases[] = {
      {"a track without segments covers its duration",
       {},
       {"  hello there ", std::nullopt, 4200},
       {far(0, 4.2, "hello there")},
       "Participant:\nhello there"},
      {"a short pause of one speaker is joined",
       track({seg(1, 2, "So what do we think"), seg(3.5, 5, " about the plan ")}),
       {},
       {you(1, 5, "So what do we think about the plan")},
       "You:\nSo what do we think about the plan"},
      {"a pause of exactly two seconds is joined",
       track({seg(1, 2, "So what"), seg(4, 5, "about it")}),
       {},
       {you(1, 5, "So what about it")},
       std::nullopt},
      {"an end that is not a number is never joined",
       {},
       track({seg(0, 1, "a"), seg(1.5, std::numeric_limits<double>::quiet_NaN(), "b"), seg(2, 3, "c")}),
       {},
       "Participant:\na b c"},
      {"a longer pause keeps two passages in one turn",
       track({seg(1, 2, "So what do we think"), seg(4.1, 5, "about the plan")}),
       {},
       {you(1, 2, "So what do we think"), you(4.1, 5, "about the plan")},
       "You:\nSo what do we think about the plan"},
      {"identical tokens are an echo whatever the punctuation",
       track({seg(10.3, 11.6, "okay start now"), seg(20, 21, "dont stop")}),
       track({seg(10, 11.5, "Okay, start now."), seg(20.1, 21, "Don't stop!")}),
       {far(10, 11.5, "Okay, start now."), far(20.1, 21, "Don't stop!")},
       std::nullopt},
      {"identical tokens need no minimum count",
       track({seg(10, 11, "yes")}),
       track({seg(10.2, 11, "Yes.")}),
       {far(10.2, 11, "Yes.")},
       std::nullopt},
      {"a strict superset of the far end stays",
       track({seg(10, 12, "we should ship it friday")}),
       track({seg(10.1, 12, "we should ship it")}),
       {you(10, 12, "we should ship it friday"), far(10.1, 12, "we should ship it")},
       std::nullopt},
      {"more than twice the far end's tokens stays",
       track({seg(10, 13, "one two three four five six seven eight nine")}),
       track({seg(10, 13, "one two three four")}),
       {you(10, 13, "one two three four five six seven eight nine"), far(10, 13, "one two three four")},
       std::nullopt},
      {"repeated words more than twice the far end's count stay",
       track({seg(10, 13, "no no no no no no no")}),
       track({seg(10, 13, "No, no, no.")}),
       {you(10, 13, "no no no no no no no"), far(10, 13, "No, no, no.")},
       std::nullopt},
      {"a far end starting more than the window after stays",
       track({seg(10, 14, "same words here")}),
       track({seg(13.2, 14, "same words here")}),
       {you(10, 14, "same words here"), far(13.2, 14, "same words here")},
       std::nullopt},
      {"outside the window stays",
       track({seg(13.2, 15, "same words here")}),
       track({seg(10, 14, "same words here")}),
       {far(10, 14, "same words here"), you(13.2, 15, "same words here")},
       std::nullopt},
      {"a zero-length passage lasts half a second for the overlap",
       track({seg(10, 10, "same words here")}),
       track({seg(10.4, 10.4, "same words here")}),
       {far(10.4, 10.4, "same words here")},
       std::nullopt},
      {"passages that do not overlap are not echoes",
       track({seg(10, 10.2, "same words here")}),
       track({seg(10.6, 12, "same words here")}),
       {you(10, 10.2, "same words here"), far(10.6, 12, "same words here")},
       std::nullopt},
      {"eight tokens with one changed reach the similarity threshold",
       track({seg(5, 8, "we will ship the new build next monday")}),
       track({seg(5, 8, "we will ship the new build next tuesday")}),
       {far(5, 8, "we will ship the new build next tuesday")},
       std::nullopt},
      {"five tokens with one changed stay under it",
       track({seg(5, 8, "we ship the build tomorrow")}),
       track({seg(5, 8, "we ship the build today")}),
       {you(5, 8, "we ship the build tomorrow"), far(5, 8, "we ship the build today")},
       std::nullopt},
      {"two similar tokens are too few for similarity",
       track({seg(5, 6, "yes okay")}),
       track({seg(5, 6, "yes ok")}),
       {you(5, 6, "yes okay"), far(5, 6, "yes ok")},
       std::nullopt},
      {"a passage of punctuation only has no tokens and stays",
       track({seg(5, 6, "...")}),
       track({seg(5, 6, "!!!")}),
       {you(5, 6, "..."), far(5, 6, "!!!")},
       std::nullopt},
      {"at equal starts the microphone comes first and blank passages go",
       track({seg(3, 4, "mine"), seg(4, 4.5, "   ")}),
       track({seg(3, 4, "theirs"), seg(6, 7, "")}),
       {you(3, 4, "mine"), far(3, 4, "theirs")},
       "You:\nmine\n\nParticipant:\ntheirs"},
      {"one system label is one participant",
       {},
       track({seg(0, 1, "a", "Speaker 0"), seg(5, 6, "b", "Speaker 0")}),
       {far(0, 1, "a"), far(5, 6, "b")},
       "Participant:\na b"},
      {"several labels are numbered in order of appearance",
       {},
       track({seg(0, 1, "a", "Speaker 1"), seg(5, 6, "b", " Speaker 0 "), seg(10, 11, "c"),
              seg(15, 16, "d", "Speaker 1")}),
       {far(0, 1, "a", "Participant 1", "Participant:0"), far(5, 6, "b", "Participant 2", "Participant:1"),
        far(10, 11, "c"), far(15, 16, "d", "Participant 1", "Participant:0")},
       "Participant 1:\na\n\nParticipant 2:\nb\n\nParticipant:\nc\n\nParticipant 1:\nd"},
      {"a label on a blank passage still makes the track several voices",
       {},
       track({seg(0, 1, "a", "Speaker 0"), seg(2, 3, " ", "Speaker 1")}),
       {far(0, 1, "a", "Participant 1", "Participant:0")},
       std::nullopt},
      {"the microphone's own labels are ignored",
       track({seg(0, 1, "a", "Speaker 0"), seg(5, 6, "b", "Speaker 1")}),
       {},
       {you(0, 1, "a"), you(5, 6, "b")},
       "You:\na b"},
  };
  for (const auto& c : cases) {
    // The two arguments are not interchangeable: echoes are removed from the first track only, and
    // speaker labels are read from the second only.
    auto merged = merge_tracks(c.mic, c.system);
    // In this row b starts half a second after a ends, close enough to join. Three passages in the
    // result show that the missing end kept b apart on both sides.
    if (c.segments.empty()) {  // NaN never compares equal: count the passages instead
      ASSERT_TRUE(merged) << c.name;
      EXPECT_EQ(merged->segments.size(), 3u) << c.name;
    }
    // A fatal assertion leaves the whole test, so rows after a failing one do not run. It must
    // come before the dereferences below it.
    ASSERT_TRUE(merged) << c.name;
    if (!c.segments.empty()) EXPECT_EQ(merged->segments, c.segments) << c.name;
    if (c.combined) EXPECT_EQ(merged->combinedTranscript, *c.combined) << c.name;
  }
}

TEST(MergeTracks, a_joined_passage_stops_at_forty_seconds) {
  std::vector<GroqSegment> run;
  // Passage i runs from 5i to 5i + 4.5. Each pause is half a second, so the pause rule alone would
  // join all ten and only the length limit can split them.
  for (int i = 0; i < 10; ++i) run.push_back(seg(5.0 * i, 5.0 * i + 4.5, "w" + std::to_string(i)));
  auto merged = merge_tracks(track(run), {});
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->segments.size(), 2u);
  // w7 ends at 39.5 and still fits, but w8 would stretch the passage to 44.5. So w8 opens a new
  // one at 40, and the length is counted afresh from there.
  EXPECT_EQ(merged->segments[0], you(0, 39.5, "w0 w1 w2 w3 w4 w5 w6 w7"));
  EXPECT_EQ(merged->segments[1], you(40, 49.5, "w8 w9"));
}

TEST(MergeTracks, texts_counts_and_durations_of_the_result) {
  // No text on either side gives no result at all, not a result with empty fields. The next check
  // shows that a duration or an empty passage list does not change that.
  EXPECT_EQ(merge_tracks({}, {}), std::nullopt);
  EXPECT_EQ(merge_tracks({" \n", std::vector<GroqSegment>{}, 5000}, {"\t", std::nullopt, 100}), std::nullopt);

  // Labels with their colons count as words.
  auto counted = merge_tracks(track({seg(0, 1, "hello world")}), track({seg(5, 6, "hi", "Speaker 0")}));
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->combinedTranscript, "You:\nhello world\n\nParticipant:\nhi");
  EXPECT_EQ(counted->wordCount, 5u);
  auto numbered = merge_tracks(track({seg(0, 1, "hello world")}),
                               track({seg(5, 6, "hi", "Speaker 0"), seg(20, 21, "yo", "Speaker 1")}));
  EXPECT_EQ(numbered->combinedTranscript, "You:\nhello world\n\nParticipant 1:\nhi\n\nParticipant 2:\nyo");
  // A numbered label is two words: "You:", "hello", "world", then "Participant", "1:", "hi" and
  // "Participant", "2:", "yo" make nine.
  EXPECT_EQ(numbered->wordCount, 9u);

  struct Durations {
    // The longer track decides, and an absent duration is passed over: 3000 and 4000 give 4000,
    // none and 900 give 900, and two absent ones stay absent instead of becoming zero.
    std::optional<std::uint64_t> mic, system, expected;
  };
  for (const auto& d :
       {Durations{61000, std::nullopt, 61000}, Durations{std::nullopt, 900, 900}, Durations{3000, 4000, 4000},
        Durations{5000, 4000, 5000}, Durations{std::nullopt, std::nullopt, std::nullopt}}) {
    auto r = merge_tracks({"a", std::nullopt, d.mic}, {"b", std::nullopt, d.system});
    EXPECT_EQ(r->duration, d.expected);
  }

  // Echo suppression leaves the track texts as they were.
  auto echoed =
      merge_tracks(track({seg(10.3, 11.6, "okay start now")}), track({seg(10, 11.5, "Okay, start now.")}));
  EXPECT_EQ(echoed->micTranscript, "okay start now");
  EXPECT_EQ(echoed->systemTranscript, "Okay, start now.");
  // The echo was the only microphone passage, so its "You:" heading goes with it.
  EXPECT_EQ(echoed->combinedTranscript, "Participant:\nOkay, start now.");

  // Segments that all drop out leave the track texts as the transcript.
  auto blank_segments = merge_tracks({" mic words ", std::vector{seg(0, 1, "  ")}, std::nullopt},
                                     {"far words", std::vector{seg(0, 1, "")}, std::nullopt});
  ASSERT_TRUE(blank_segments);
  // The passage list stays empty in this fallback, so a present combined text does not imply that
  // there are passages.
  EXPECT_TRUE(blank_segments->segments.empty());
  EXPECT_EQ(blank_segments->combinedTranscript, "You:\nmic words\n\nParticipant:\nfar words");
  EXPECT_EQ(blank_segments->micTranscript, "mic words");
}

// With NaN among the starts, less-than is no longer the strict weak ordering that std::sort and
// std::stable_sort require. The merge must still return each passage once, so this test checks
// content and joining but not the overall order.
TEST(MergeTracks, a_start_that_is_not_a_number_is_never_less_and_never_joined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<GroqSegment> mic;
  std::vector<GroqSegment> system;
  for (int i = 0; i < 40; ++i) {
    // The strides 7, 5 and 3 spread the missing times: at i = 0 both starts and the system end are
    // NaN, at i = 5 only the system start is.
    mic.push_back(seg(i % 7 == 0 ? nan : 3.0 * i, 3.0 * i + 1, "m" + std::to_string(i)));
    system.push_back(
        seg(i % 5 == 0 ? nan : 3.0 * i + 1.5, i % 3 == 0 ? nan : 3.0 * i + 2, "s" + std::to_string(i)));
  }
  auto merged = merge_tracks(track(mic), track(system));
  ASSERT_TRUE(merged);
  std::multiset<std::string> words;
  for (const auto& s : merged->segments) {
    const auto tokens = normalized_token_list(s.text);
    words.insert(tokens.begin(), tokens.end());
    // Each input passage holds one word, so a second token here could only come from joining.
    if (std::isnan(s.start) || std::isnan(s.end)) EXPECT_EQ(tokens.size(), 1u) << s.text;  // never joined
  }
  // Forty words come from each track. A lost passage gives fewer than 80 and a repeated one gives
  // more, which a plain set would hide.
  EXPECT_EQ(words.size(), 80u);

  // Nothing is less than it, and it is less than nothing: it stays where it stands.
  auto first = merge_tracks(track({seg(nan, 1, "a")}), track({seg(0.5, 1, "c")}));
  ASSERT_EQ(first->segments.size(), 2u);
  EXPECT_EQ(first->segments[0].text, "a");
  EXPECT_EQ(first->segments[1].text, "c");
}

TEST(MergeHelpers, tokens_and_similarity) {
  // White space splits the text, the no-break space included, and ASCII punctuation is dropped
  // even inside a word, which is how "dont" matches "Don't". The long dash is not ASCII and stays
  // as a token, while the three dots leave nothing.
  EXPECT_EQ(normalized_token_list("  ÉCOLE, d'été —  \u00a0 ok!? ... "),
            (std::vector<std::string>{"école", "dété", "—", "ok"}));
  EXPECT_EQ(token_set_jaccard({}, {"a"}), 0.0);
  // Repeats count once: {a, b} and {b, c} share one token of three.
  EXPECT_EQ(token_set_jaccard({"a", "b", "b"}, {"b", "c"}), 1.0 / 3.0);
  // Texts go in untrimmed: "a ", the joining blank and " b" make three blanks. Trimming is up to
  // the caller.
  EXPECT_EQ(build_chronological_transcript({you(0, 1, "a "), you(2, 3, " b"), far(4, 5, "c")}),
            "You:\na   b\n\nParticipant:\nc");
}

TEST(MergeHelpers, the_stable_merge_sort_keeps_equal_keys_in_order) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    // The second member records the original position. With at most 20 distinct keys in up to 299
    // items, ties are common, and the comparator below must look at the key alone or a lost order
    // among ties would go unnoticed.
    std::vector<std::pair<int, int>> items;
    const int n = int(rng() % 300);
    for (int i = 0; i < n; ++i) items.push_back({int(rng() % 20), i});
    // Ordered by key, then by original position: what stability means.
    auto expected = items;
    std::sort(expected.begin(), expected.end());
    stable_merge_sort(items, [](auto& a, auto& b) { return a.first < b.first; });
    EXPECT_EQ(items, expected);
  }
}

// ---- generated meetings ----

// What the microphone does while the far end speaks one passage.
enum class Reaction { Silent, Echo, EchoOneWordChanged, EchoOneWordLost, TalkOver, Superset };

// The generator records what must happen to each passage as it creates it, so the test needs no
// second implementation of the merge rules.
struct Meeting {
  std::vector<GroqSegment> mic, system;
  std::set<std::string> echoed_words;     // must not reach a "You" passage
  std::vector<std::string> kept_mic;      // must reach one, in full
  std::vector<std::string> system_texts;  // all kept
};

// The prefix carries passage and seed, as in "p0x1w0 p0x1w1", so no two passages share a token by
// accident and the tokens within one are distinct.
std::string words_of(const std::string& prefix, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + prefix + "w" + std::to_string(i);
  return out;
}

Meeting generate(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  Meeting m;
  double t = uniform(0, 3);
  const int passages = 3 + int(rng() % 10);
  for (int p = 0; p < passages; ++p) {
    const std::string id = "p" + std::to_string(p) + "x" + std::to_string(seed);
    // Eight tokens is the least that survives one changed word: 7 / 9 reaches the similarity
    // threshold, as in the table above. Shorter passages could make a valid echo stay.
    const int n = 8 + int(rng() % 8);
    // The shortest passage, 3.5 seconds, outlasts the longest lag, 2.95, so an echo starts while
    // the far end is still speaking. Even with its end 0.3 early it lasts a quarter of a second.
    const double length = uniform(3.5, 7);
    const std::string text = words_of(id, n);
    m.system.push_back(seg(t, t + length, p % 2 ? text + "." : text));
    m.system_texts.push_back(m.system.back().text);
    const double lag = uniform(0, 2.95);
    // The modulus has to equal the number of reactions; a new enumerator is not drawn until it is
    // raised.
    const auto reaction = Reaction(rng() % 6);
    auto tokens = normalized_token_list(text);
    switch (reaction) {
      case Reaction::Silent:
        break;
      case Reaction::Echo:
      case Reaction::EchoOneWordChanged:
      case Reaction::EchoOneWordLost: {
        std::string heard;
        const std::size_t changed = rng() % tokens.size();
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          std::string word = tokens[i];
          if (i == changed && reaction == Reaction::EchoOneWordChanged) word = id + "misheard";
          if (i == changed && reaction == Reaction::EchoOneWordLost) continue;
          heard += (heard.empty() ? "" : " ") + word;
        }
        m.mic.push_back(seg(t + lag, t + length + uniform(-0.3, 0.5), heard));
        // The misheard word is recorded too, because the whole passage must go and not just the
        // words it shares with the far end.
        for (const auto& w : normalized_token_list(heard)) m.echoed_words.insert(w);
        break;
      }
      case Reaction::TalkOver:
        m.mic.push_back(
            seg(t + uniform(0, length - 0.6), t + length, words_of(id + "over", 2 + int(rng() % 5))));
        m.kept_mic.push_back(m.mic.back().text);
        break;
      case Reaction::Superset:
        // Eight words plus one give a similarity of 8 / 9, above what passes for an echo. Only the
        // superset rule keeps this passage, since one to three extra words do not reach twice the
        // length.
        m.mic.push_back(seg(t + lag, t + length, text + " " + words_of(id + "more", 1 + int(rng() % 3))));
        m.kept_mic.push_back(m.mic.back().text);
        break;
    }
    t += length + uniform(0.5, 2.5);
    // The user speaking alone between the far end's passages.
    if (rng() % 2) {
      const double local = uniform(1, 3);
      m.mic.push_back(seg(t, t + local, words_of(id + "local", 1 + int(rng() % 6))));
      m.kept_mic.push_back(m.mic.back().text);
      // The next far passage starts at least 4.5 seconds after this one did, beyond the echo
      // window.
      t += local + uniform(3.5, 6);
    }
  }
  return m;
}

TEST(MergeTracks, echoes_of_the_far_end_go_and_everything_the_user_said_stays_in_time_order) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    const auto meeting = generate(seed);
    auto merged = merge_tracks(track(meeting.mic), track(meeting.system));
    ASSERT_TRUE(merged) << seed;
    std::string you_text, far_text;
    double last_start = -1;
    for (const auto& s : merged->segments) {
      // Equal starts are allowed, and -1 lies below the earliest possible start of 0.
      EXPECT_GE(s.start, last_start) << "seed " << seed;
      last_start = s.start;
      (s.speaker == "You" ? you_text : far_text) += " " + s.text + " ";
    }
    // Whole tokens are compared, since a substring search would find "p0x1w1" inside "p0x1w10". A
    // passage has one reaction, so its words cannot be both echoed and kept.
    for (const auto& w : normalized_token_list(you_text))
      EXPECT_FALSE(meeting.echoed_words.contains(w)) << "seed " << seed << ": echoed word " << w << " kept";
    for (const auto& k : meeting.kept_mic)
      EXPECT_NE(you_text.find(k), std::string::npos) << "seed " << seed << ": lost '" << k << "'";
    for (const auto& s : meeting.system_texts)
      EXPECT_NE(far_text.find(s), std::string::npos) << "seed " << seed << ": lost far end '" << s << "'";
  }
}

}  // namespace
}  // namespace zarn::meeting_job_runner
