// The priming table: byte-exact look-up with the English fallback, the sets the product relies
// on word for word, the shape every set keeps, and the register a style asks for.

#include "language_priming/language_priming.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zarn::language_priming {
namespace {

// The expected English set is spelled out here instead of being read from the table, so the
// look-ups below have something independent to compare with. The sentences go in pairs, plain and
// then with hesitation words, from formal through casual to very casual.
const PrimingSet kEnglish = {
    "I think we should move forward with this project. Let me know if that works for you.",
    "Um, I think we should, uh, move forward with this project. Let me know if that works for you.",
    "I think we should move forward with this project, let me know if that works for you",
    "Um, I think we should, uh, move forward with this project, let me know if that works for you",
    "i think we should move forward with this project",
    "um, i think we should, uh, move forward with this project",
};

TEST(PrimingLookup, matches_codes_byte_for_byte_and_gives_english_for_anything_else) {
  // This compares the text itself. The fallback checks that follow compare addresses against the
  // same look-up, so they rest on this line having pinned down the content.
  EXPECT_EQ(get_language_priming("en"), kEnglish);
  // The near misses cover wrong case, a region suffix, a trailing space, other three-letter codes,
  // and strings one letter short or long. "yuee" would find the "yue" set if the look-up matched
  // by prefix.
  for (const char* other :
       {"EN", "De", "DE", "de-DE", "de ", "auto", "", "zho", "eng", "e", "engl", "yuee"}) {
    SCOPED_TRACE(other);
    // Comparing addresses shows that the fallback hands back the English set itself and not an
    // equal copy.
    EXPECT_EQ(&get_language_priming(other), &get_language_priming("en"));
  }
  // Three-letter codes find their own sets.
  for (const char* code : {"yue", "haw"}) {
    SCOPED_TRACE(code);
    EXPECT_NE(get_language_priming(code), kEnglish);
  }
  // A code with an embedded terminator is not the code.
  EXPECT_EQ(get_language_priming(std::string_view("de\0", 3)), kEnglish);
}

TEST(PrimingLookup, german_and_japanese_sets_are_word_for_word) {
  // The German registers differ in wording as well as in punctuation: the formal pair addresses
  // the listener as "Sie", the casual pairs as "du". The very casual pair is the casual pair in
  // lower case.
  EXPECT_EQ(
      get_language_priming("de"),
      (PrimingSet{
          "Ich denke, wir sollten mit diesem Projekt fortfahren. Lassen Sie mich wissen, ob das für Sie "
          "passt.",
          "Ähm, ich denke, wir sollten, eh, mit diesem Projekt fortfahren. Lassen Sie mich wissen, ob das "
          "für Sie passt.",
          "Ich denke, wir sollten mit dem Projekt weitermachen, sag Bescheid, ob das für dich passt",
          "Ähm, ich denke, wir sollten, eh, mit dem Projekt weitermachen, sag Bescheid, ob das für dich "
          "passt",
          "ich denke, wir sollten mit dem projekt weitermachen, sag bescheid, ob das für dich passt",
          "ähm, ich denke, wir sollten, eh, mit dem projekt weitermachen, sag bescheid, ob das für dich "
          "passt",
      }));
  // Japanese has no capitals to drop, so its very casual pair differs from the casual one by
  // losing the commas, which makes this the set where a punctuation slip would show.
  EXPECT_EQ(
      get_language_priming("ja"),
      (PrimingSet{
          "このプロジェクトを進めるべきだと思います。それでよろしいかお知らせください。",
          "えっと、このプロジェクトを、あの、進めるべきだと思います。それでよろしいかお知らせください。",
          "このプロジェクト進めたほうがいいと思う、大丈夫か教えて",
          "えっと、このプロジェクト、あの、進めたほうがいいと思う、大丈夫か教えて",
          "このプロジェクト進めたほうがいいと思う大丈夫か教えて",
          "えっとこのプロジェクトあの進めたほうがいいと思う大丈夫か教えて",
      }));
}

// The stops are compared as strings because those outside ASCII take several bytes in UTF-8; "。"
// takes three, so looking at the last char alone could not recognise it. An empty text has no stop
// and gives false.
bool ends_with_full_stop(std::string_view s) {
  for (std::string_view stop : {".", "。", "।", "။", "።", "۔", "։", "།", "។"})
    if (s.ends_with(stop)) return true;
  return false;
}

TEST(PrimingTable, holds_one_set_of_its_own_per_language_each_in_the_shape_of_its_registers) {
  const auto codes = priming_languages();
  // Duplicates collapse in the set, so this counts distinct codes and not entries.
  EXPECT_EQ(std::set<std::string_view>(codes.begin(), codes.end()).size(), 100u);
  std::set<std::string_view> formal_texts;
  for (auto code : codes) {
    SCOPED_TRACE(std::string(code));
    EXPECT_TRUE(code.size() == 2 || code.size() == 3);
    const auto& set = get_language_priming(code);
    // A code that is listed but has no row of its own would fall back to English, and the shared
    // address would give it away here.
    if (code != "en") EXPECT_NE(&set, &get_language_priming("en"));
    // These views are kept until after the loop, so they have to point at text that lives in the
    // table, not at anything made for one pass. Two languages sharing a formal sentence would
    // leave 99 entries instead of 100.
    formal_texts.insert(sentence(set, PrimingVariant::Formal));
    for (auto text : set) EXPECT_FALSE(text.empty());
    // Hesitation words only ever add to their register.
    for (auto [plain, filled] : {std::pair{PrimingVariant::Formal, PrimingVariant::FormalWithFiller},
                                 std::pair{PrimingVariant::Casual, PrimingVariant::CasualWithFiller},
                                 std::pair{PrimingVariant::VeryCasual, PrimingVariant::VeryCasualWithFiller}})
      EXPECT_GT(sentence(set, filled).size(), sentence(set, plain).size()) << to_string(filled);
    // Casual registers never close with a full stop; Thai writes none at all.
    for (auto v : {PrimingVariant::Casual, PrimingVariant::CasualWithFiller, PrimingVariant::VeryCasual,
                   PrimingVariant::VeryCasualWithFiller})
      EXPECT_FALSE(ends_with_full_stop(sentence(set, v))) << to_string(v);
    // Thai is exempt from both formal checks, with and without hesitation words, while the checks
    // above still apply to it.
    if (code != "th") {
      EXPECT_TRUE(ends_with_full_stop(sentence(set, PrimingVariant::Formal)));
      EXPECT_TRUE(ends_with_full_stop(sentence(set, PrimingVariant::FormalWithFiller)));
    }
  }
  // No language borrowed another's sentences.
  EXPECT_EQ(formal_texts.size(), 100u);
}

TEST(PrimingRegister, follows_capitals_then_punctuation_then_hesitation_words) {
  using enum PrimingVariant;
  struct Case {
    Capitalization caps;
    Punctuation punctuation;
    FillerWords fillers;
    PrimingVariant variant;
  };
  // Capitals decide first: with them off the result is very casual even under full punctuation, as
  // in the fifth row. With capitals on, full punctuation gives formal, and light or none gives
  // casual. The filler setting then picks the variant within the pair.
  const Case cases[] = {
      {Capitalization::On, Punctuation::Full, FillerWords::Kept, FormalWithFiller},
      {Capitalization::On, Punctuation::Full, FillerWords::Removed, Formal},
      {Capitalization::On, Punctuation::Light, FillerWords::Removed, Casual},
      {Capitalization::On, Punctuation::Off, FillerWords::Kept, CasualWithFiller},
      {Capitalization::Off, Punctuation::Full, FillerWords::Removed, VeryCasual},
      {Capitalization::Off, Punctuation::Off, FillerWords::Kept, VeryCasualWithFiller},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_priming_variant(c.caps, c.punctuation, c.fillers), c.variant) << to_string(c.variant);
  }
  // This ties the chosen variant back to real text: VeryCasual has to select the fifth sentence of
  // the English set, so a reordered set or enum would fail here.
  EXPECT_EQ(sentence(get_language_priming("en"),
                     choose_priming_variant(Capitalization::Off, Punctuation::Full, FillerWords::Removed)),
            "i think we should move forward with this project");
}

TEST(PrimingRegister, names_its_variants_as_log_lines_write_them) {
  using enum PrimingVariant;
  // The failure messages in the tests above print these same names, so a wrong name would also
  // mislead whoever reads them.
  const std::pair<PrimingVariant, std::string_view> names[] = {
      {Formal, "Formal"},         {FormalWithFiller, "FormalWithFiller"},
      {Casual, "Casual"},         {CasualWithFiller, "CasualWithFiller"},
      {VeryCasual, "VeryCasual"}, {VeryCasualWithFiller, "VeryCasualWithFiller"},
  };
  for (auto [variant, name] : names) EXPECT_EQ(to_string(variant), name);
}

}  // namespace
}  // namespace zarn::language_priming
