/*
 * Checks how a settings record becomes the header text and the list of hints returned beside it.
 * The cleaning of hints, corrections and context is tested directly first, since `into_header`
 * sends its text within those caps. The size tests then pad `profileType`, which is never
 * shortened, to bring the text to an exact byte count and see which members are given up. Text and
 * returned hints must agree at every step: a hint dropped from one is gone from the other.
 */
#include "worker_settings/worker_settings.hpp"

#include <gtest/gtest.h>

#include "base/json/parse.hpp"
#include "worker_settings/text.hpp"

namespace zarn::worker_settings {
namespace {

// `n` counts pieces, not bytes: `repeat(kE, 50)` is 50 characters in 100 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// 2-byte and 3-byte letters, so caps counted in bytes would cut in the wrong place.
const std::string kE = "\xc3\xa9";       // é
const std::string kJa = "\xe3\x81\x82";  // あ

json::Value parsed(const std::string& text) { return json::parse(text).value(); }

TEST(WorkerSettingsJson, writes_always_present_members_and_optional_ones_only_when_set) {
  WorkerSettings s;
  s.settings.useCapitalization = true;
  s.settings.punctuationStyle = PunctuationStyle::Light;
  s.mode = TranscriptionMode::Meeting;
  auto [text, hints] = into_header(s).value();
  // The whole text is compared, so the order of members is fixed too. The unset context, accent
  // and selection are left out altogether, while an unset `profileType` is written as null.
  EXPECT_EQ(text, R"({"useCapitalization":true,"usePunctuation":false,"useSpokenPunctuation":false,)"
                  R"("punctuationStyle":"light","useParagraphs":false,"removeFillerWords":false,)"
                  R"("mode":"meeting","dictionaryHints":[],"dictionaryCorrections":[],"profileType":null})");
  EXPECT_TRUE(hints.empty());

  s.context = llm::TranscriptionContext{};
  s.context->appName = "Notes";
  s.context->pageContent = std::vector<std::string>{"never sent"};
  s.settings.profileType = "casual";
  s.englishAccent = "british";
  s.editSelection = "sel";
  s.settings.dictionaryCorrections = {{"zarn", "Zarn"}};
  s.mode = TranscriptionMode::Ramble;
  auto full = into_header(s).value().first;
  EXPECT_NE(full.find(R"("dictionaryCorrections":[{"soundsLike":"zarn","correctSpelling":"Zarn"}],)"
                      R"("context":{"appName":"Notes","appBundleId":null,)"),
            std::string::npos);
  // `pageContent` was set above, yet its member goes out as null.
  EXPECT_NE(full.find(R"("pageContent":null,"screenText":null},"profileType":"casual",)"
                      R"("englishAccent":"british","editSelection":"sel"})"),
            std::string::npos);
  EXPECT_NE(full.find(R"("mode":"ramble")"), std::string::npos);
}

TEST(Hints, are_collapsed_cut_to_forty_characters_and_capped_at_forty) {
  std::vector<std::string> hints{" \t ", "new \t\n  york", repeat(kE, 50)};
  for (int i = 0; i < 45; ++i) hints.push_back("h" + std::to_string(i));
  const auto out = sanitize_dictionary_hints(hints);
  // 47 of the 48 hints have text. The blank one takes no place under the cap, so two cleaned hints
  // and h0 to h37 make the 40.
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(out[0], "new york");
  EXPECT_EQ(out[1], repeat(kE, 40));
  EXPECT_EQ(out[1].size(), 80u);
  EXPECT_EQ(out[2], "h0");
  EXPECT_EQ(out[39], "h37");
}

TEST(Corrections, blank_sides_are_dropped_and_long_sides_cut_to_forty_eight) {
  // One blank side is enough to drop a pair, so the first two go. The next two and s0 to s37 fill
  // the 40 places.
  std::vector<llm::DictionaryCorrection> in{
      {"  ", "x"}, {"y", "\t"}, {"a   b", repeat(kJa, 60)}, {"keep", "Keep"}};
  for (int i = 0; i < 45; ++i) in.push_back({"s" + std::to_string(i), "t"});
  const auto out = sanitize_dictionary_corrections(in);
  ASSERT_EQ(out.size(), 40u);
  // The cap counts characters here as well: 48 of the three-byte letters stay, which is 144 bytes.
  EXPECT_EQ(out[0], (llm::DictionaryCorrection{"a b", repeat(kJa, 48)}));
  EXPECT_EQ(out[1], (llm::DictionaryCorrection{"keep", "Keep"}));
  EXPECT_EQ(out[39].soundsLike, "s37");
}

TEST(Context, members_keep_the_end_that_matters) {
  llm::TranscriptionContext c;
  // The marker letters sit at the ends farthest from the cursor. Text before the cursor keeps its
  // last 400 characters and text after it keeps its first 240, so both markers must vanish.
  c.textBeforeCursor = "B" + repeat(kE, 999);
  c.textAfterCursor = repeat(kE, 999) + "A";
  // 204 characters, cut from the front to 160: the 103 of the file name survive, with the slash
  // and 56 of the directory's letters before them.
  c.activeFile = repeat("d", 100) + "/" + repeat("f", 99) + ".txt";
  c.windowTitle = "  title  ";
  // The blank name goes before the cap of eight is applied; otherwise only 1 to 7 would remain.
  c.visibleFiles = std::vector<std::string>{" ", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  c.pageContent = std::vector<std::string>{"page"};
  c.screenText = repeat(kE, 5000);
  const auto out = sanitize_transcription_context_for_transport(c);
  EXPECT_EQ(out.textBeforeCursor, repeat(kE, 400));
  EXPECT_EQ(out.textAfterCursor, repeat(kE, 240));
  EXPECT_EQ(char_count(*out.activeFile), 160u);
  EXPECT_TRUE(out.activeFile->ends_with(repeat("f", 99) + ".txt"));
  EXPECT_EQ(out.windowTitle, "title");
  EXPECT_EQ(out.visibleFiles, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_FALSE(out.pageContent.has_value());
  EXPECT_EQ(out.screenText, repeat(kE, 4000));

  // A list with nothing but blank names becomes absent rather than empty, which is why the result
  // equals a default context.
  llm::TranscriptionContext blank;
  blank.visibleFiles = std::vector<std::string>{" ", "\n"};
  blank.appName = "   ";
  const auto cleaned = sanitize_transcription_context_for_transport(blank);
  EXPECT_EQ(cleaned, llm::TranscriptionContext{});
}

TEST(Context, an_all_absent_context_is_still_sent_as_twelve_nulls) {
  WorkerSettings s;
  s.context = llm::TranscriptionContext{};
  // Cleaning turns the blank selection into an absent one, but the context itself stays set, so
  // its object is still written with a null for each member.
  s.context->selectedText = " ";
  auto text = into_header(s).value().first;
  const auto v = parsed(text);
  const auto* ctx = v.find("context");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->as_object().size(), 12u);
  for (const auto& m : ctx->as_object()) EXPECT_TRUE(m.value.is_null()) << m.key;
}

// A record whose text is exactly `bytes` long, padded through profileType (never shortened),
// with two-byte letters where they fit.
WorkerSettings padded_to(std::size_t bytes, WorkerSettings s) {
  // Measuring with an empty string puts the two quotes into `base`, so each padding byte then adds
  // exactly one byte to the text. `bytes` must not be below `base`, as the unsigned subtraction
  // would wrap.
  s.settings.profileType = "";
  const std::size_t base = into_header(s).value().first.size();
  const std::size_t pad = bytes - base;
  s.settings.profileType = repeat(kE, pad / 2) + repeat("x", pad % 2);
  return s;
}

TEST(HeaderLimit, exactly_6144_bytes_is_sent_unchanged_and_6145_goes_down_the_ladder) {
  WorkerSettings with_hint;
  with_hint.settings.dictionaryHints = {"alpha"};

  auto at_limit = into_header(padded_to(6144, with_hint)).value();
  EXPECT_EQ(at_limit.first.size(), 6144u);
  EXPECT_EQ(at_limit.second, std::vector<std::string>{"alpha"});
  EXPECT_NE(at_limit.first.find(R"("dictionaryHints":["alpha"])"), std::string::npos);

  // This record has no context and no corrections to give up, so one byte too many costs it its
  // only hint.
  auto over = into_header(padded_to(6145, with_hint)).value();
  EXPECT_TRUE(over.second.empty());
  EXPECT_NE(over.first.find(R"("dictionaryHints":[])"), std::string::npos);
  // The hint and its quotes take 7 bytes, so 6145 becomes 6138.
  EXPECT_EQ(over.first.size(), 6145u - std::string(R"("alpha")").size());
}

// The full record, and the record as it stands after `rungs` reductions.
WorkerSettings ladder_record(int rungs) {
  WorkerSettings s;
  s.context = llm::TranscriptionContext{};
  s.context->appName = "Editor";
  // Every value here lies within the cleaning caps: 400 characters before the cursor, 40 hints of
  // at most 32 characters, 20 corrections. Cleaning therefore changes nothing, and differences in
  // the output come from the size reductions alone.
  s.context->textBeforeCursor = repeat(kE, 400);
  s.context->screenText = repeat(kE, 300);
  for (int i = 0; i < 20; ++i)
    s.settings.dictionaryCorrections.push_back({repeat(kJa, 10), "c" + std::to_string(i)});
  for (int i = 0; i < 40; ++i) s.settings.dictionaryHints.push_back(repeat("h", 30) + std::to_string(i));
  // The reductions add up, so `rungs` = 3 has lost the screen text, the whole context and the
  // corrections. The order must match the one `into_header` follows, or the comparison in the
  // ladder test fails.
  if (rungs >= 1) s.context->screenText.reset();
  if (rungs >= 2) s.context.reset();
  if (rungs >= 3) s.settings.dictionaryCorrections.clear();
  if (rungs >= 4) s.settings.dictionaryHints.resize(10);
  if (rungs >= 5) s.settings.dictionaryHints.clear();
  return s;
}

class Ladder : public ::testing::TestWithParam<int> {};

// Padding through profileType (never shortened) makes the text fit only after exactly
// `rungs` reductions; the result must then be that reduced record, hints included.
TEST_P(Ladder, each_rung_goes_only_as_far_as_needed_and_the_hints_follow) {
  const int rungs = GetParam();
  auto reduced = ladder_record(rungs);
  const std::size_t reduced_size = into_header(reduced).value().first.size();
  // Also keeps the subtraction below from wrapping, since both sizes are unsigned.
  ASSERT_LT(reduced_size, kHeaderLimitBytes);
  // profileType goes from null to a string: 2 quotes instead of the 4 letters of null.
  const std::string pad(kHeaderLimitBytes - reduced_size + 2, 'p');

  // Both records get the same padding. The reduced one then fills the limit to the byte, so the
  // full one fits only once it has lost everything the reduced one lacks.
  auto full = ladder_record(0);
  full.settings.profileType = pad;
  reduced.settings.profileType = pad;
  auto result = into_header(full);
  ASSERT_TRUE(result) << result.error();
  const auto expected = into_header(reduced).value();
  EXPECT_EQ(result->first.size(), kHeaderLimitBytes);
  EXPECT_EQ(result->first, expected.first);
  EXPECT_EQ(result->second, expected.second);
  // Ten hints are left at rung 4 and none at rung 5; below that all 40 come back.
  EXPECT_EQ(result->second, reduced.settings.dictionaryHints);
  if (rungs == 1) {
    // Only the screen text went; the rest of the context still reaches the service.
    const auto v = parsed(result->first);
    EXPECT_TRUE(v.find("context")->find("screenText")->is_null());
    EXPECT_EQ(v.find("context")->find("appName")->as_string(), "Editor");
  }
  if (rungs > 0) {
    // With the same padding, the record of the rung before would not have fitted.
    EXPECT_GT(into_header(ladder_record(rungs - 1)).value().first.size(), reduced_size);
  }
}

// The end of the range is excluded: 0, where nothing is given up, to 5, where the hints are gone
// too.
INSTANTIATE_TEST_SUITE_P(Rungs, Ladder, ::testing::Range(0, 6));

TEST(HeaderLimit, members_that_are_never_shortened_can_exceed_it) {
  WorkerSettings s;
  // These letters alone pass the 6144 bytes, so giving up the hint cannot help and an error comes
  // back instead of an oversized text.
  s.settings.profileType = repeat("p", 6200);
  s.settings.dictionaryHints = {"a"};
  auto r = into_header(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Worker settings exceed the header size limit");
}

}  // namespace
}  // namespace zarn::worker_settings
