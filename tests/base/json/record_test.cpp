/*
 * Checks tables that describe enums and records once and then drive reading, writing and the
 * exported type list. The sample types give their fields different rules: a default, omission when
 * empty, a custom reader or writer, a computed fallback. The tests compare whole JSON texts, so
 * member order counts as well. The later types share a `Style` core: two carriers spread its
 * members among their own, flat in the JSON, and set order and optionality for themselves.
 */
#include "base/json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"

namespace sample {

namespace json = zarn::json;

enum class Phase { Idle, Recording, Processing };

// Row order is visible outside: the "expected one of" error and the exported variants list the
// names in this order.
constexpr auto describe(json::Tag<Phase>) {
  return json::enumeration<Phase>(
             "Phase",
             {{"idle", Phase::Idle}, {"recording", Phase::Recording}, {"processing", Phase::Processing}})
      .doc("Where a recording stands");
}

struct Word {
  std::string word;
  float confidence = 0;
};

// objects_only turns off the positional form, so `["w",1]` is refused as a sequence instead of
// being read as word and confidence.
constexpr auto describe(json::Tag<Word>) {
  return json::record<Word>("Word", json::field("word", &Word::word),
                            json::field("confidence", &Word::confidence))
      .objects_only();
}

// Works on a copy and changes only ASCII a to z, so the bytes of multi-byte UTF-8 characters pass
// through. Nothing undoes it on reading: code "ab" is written as "AB" and reads back as "AB".
json::Value write_upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return json::Value(out);
}

// Null is tested first, since the next check refuses whatever isn't a string. The outcome is an
// empty optional for null, the text, or an error. An absent member is not treated as null here;
// the record reports it as missing.
json::Result<std::optional<std::string>> read_nonempty(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string() || v.as_string().empty())
    return std::unexpected(json::custom("expected a non-empty text"));
  return std::optional<std::string>(v.as_string());
}

struct Take {
  std::string sessionId;
  Phase phase = Phase::Idle;
  std::optional<std::string> audioPath;
  std::optional<std::uint64_t> durationMs;
  std::optional<float> peakLevel;
  std::vector<Word> words;
  std::optional<std::string> label;
  std::string code;
  json::Value extra;
};

// Fields differ in what absence means. durationMs carries no rule, yet as a plain optional it may
// be missing and is written as null; audioPath may be missing too but is left out of the output
// when empty. label loses that leniency through read_with. type_name replaces the type shown in
// the export, while extra still holds a free JSON value.
constexpr auto describe(json::Tag<Take>) {
  return json::record<Take>("Take", json::field("sessionId", &Take::sessionId).doc("The recording's id"),
                            json::field("phase", &Take::phase).or_default(),
                            json::field("audioPath", &Take::audioPath).omit_when_none(),
                            json::field("durationMs", &Take::durationMs),
                            json::field("peakLevel", &Take::peakLevel).doc("Peak level (0.0 to 1.0)"),
                            json::field("words", &Take::words).or_default(),
                            json::field("label", &Take::label).read_with(read_nonempty),
                            json::field("code", &Take::code).write_with(write_upper).or_default(),
                            json::field("extra", &Take::extra).or_default().type_name("TranscriptionResult"))
      .doc("What a finished take hands over");
}

// A core two records carry: the phase, when missing, follows the boldness.
struct Style {
  bool bold = false;
  std::int32_t size = 10;
  Phase phase = Phase::Idle;
  std::optional<std::string> font;
};

// Depends on bold, so it has to run after the whole style is filled, not at the moment the phase
// is found missing.
Phase phase_for(const Style& s) { return s.bold ? Phase::Recording : Phase::Idle; }

constexpr auto describe(json::Tag<Style>) {
  return json::record<Style>("Style", json::field("bold", &Style::bold), json::field("size", &Style::size),
                             json::field("phase", &Style::phase).when_missing(phase_for),
                             json::field("font", &Style::font));
}

// Every style member may be left out or null, keeping this carrier's defaults; the phase stands
// before the boldness it follows.
struct Loose {
  std::string id;
  // These values, not Style's own false and 10, are the fallbacks in this carrier. The phase isn't
  // set because it is computed: with bold true, `{"id":"a"}` yields "recording".
  Style style{.bold = true, .size = 12};
  bool own = false;
};

constexpr auto describe(json::Tag<Loose>) {
  // Turns a pointer to a Style member into a field of Loose that takes its JSON name and missing
  // rule from Style's table. nullable makes null count as absent, which for the phase means that
  // phase_for decides.
  constexpr auto style = json::core(&Loose::style);
  return json::record<Loose>("Loose", json::field("id", &Loose::id), style(&Style::phase).nullable(),
                             style(&Style::bold).nullable(), json::field("own", &Loose::own).or_default(),
                             style(&Style::size).nullable(), style(&Style::font).nullable().doc("The font"));
}

// Every style member required, in an order of its own.
struct Strict {
  Style style;
  std::string id;
};

// The phase is required in this carrier although Style's table can compute it, because nullable
// isn't applied. font may still be missing, and an empty one is dropped from the output.
constexpr auto describe(json::Tag<Strict>) {
  constexpr auto style = json::core(&Strict::style);
  return json::record<Strict>("Strict", style(&Style::size), json::field("id", &Strict::id),
                              style(&Style::bold), style(&Style::phase),
                              style(&Style::font).omit_when_none());
}

}  // namespace sample

namespace zarn::json {
namespace {

using sample::Loose;
using sample::Phase;
using sample::Strict;
using sample::Take;
using sample::Word;

TEST(Record, writes_every_member_in_table_order_with_its_own_rules) {
  Take t;
  t.sessionId = "s1";
  t.phase = Phase::Recording;
  t.durationMs = 1500;
  // Must come out as 0.1; widening the float to double before writing would give
  // 0.10000000149011612.
  t.peakLevel = 0.1f;
  t.words = {{"hi", 0.5f}};
  t.label = "x";
  t.code = "ab";
  EXPECT_EQ(write_text(t),
            R"({"sessionId":"s1","phase":"recording","durationMs":1500,"peakLevel":0.1,)"
            R"("words":[{"word":"hi","confidence":0.5}],"label":"x","code":"AB","extra":null})");
  // Set last, yet it appears between phase and durationMs, because the table decides the position.
  // Clearing the next two members turns them into null instead of removing them.
  t.audioPath = "/tmp/a.ogg";
  t.durationMs.reset();
  t.peakLevel.reset();
  EXPECT_EQ(
      write_text(t),
      R"({"sessionId":"s1","phase":"recording","audioPath":"/tmp/a.ogg","durationMs":null,)"
      R"("peakLevel":null,"words":[{"word":"hi","confidence":0.5}],"label":"x","code":"AB","extra":null})");
}

TEST(Record, reads_back_what_it_wrote_and_applies_each_fields_missing_rule) {
  Take t;
  t.sessionId = "s2";
  t.phase = Phase::Processing;
  t.audioPath = "/a";
  t.words = {{"one", 1.0f}, {"two", 0.25f}};
  t.label = "l";
  t.code = "Q";
  t.extra = *parse_payload(R"({"segments":[1,2]})");
  // Take has no equality operator, so the written texts are compared in place of the records.
  auto back = read_text<Take>(write_text(t));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(write_text(*back), write_text(t));

  struct Case {
    const char* text;
    const char* expected;
  };
  // A missing member is reported at the closing brace, 17 in the first case. The error of
  // read_nonempty for the empty label also lands on the brace, 28, one past the value. The refused
  // `["w",1]` opens at column 40 and is reported at 39, just before it.
  const Case cases[] = {
      // label has a reader of its own: missing is refused even though it is optional.
      {R"({"sessionId":"s"})", "missing field `label` at line 1 column 17"},
      {R"({"sessionId":"s","label":null})",
       R"({"sessionId":"s","phase":"idle","durationMs":null,"peakLevel":null,"words":[],"label":null,"code":"",)"
       R"("extra":null})"},
      {R"({"sessionId":"s","label":""})", "expected a non-empty text at line 1 column 28"},
      {R"({"sessionId":"s","label":null,"phase":"paused"})",
       "unknown variant `paused`, expected one of `idle`, `recording`, `processing` at line 1 column 46"},
      {R"({"label":null,"sessionId":"s","words":[["w",1]]})",
       "invalid type: sequence, expected struct Word at line 1 column 39"},
      {R"({"label":null,"sessionId":"s","words":[{"word":"w"}]})",
       "missing field `confidence` at line 1 column 51"},
      {R"({"label":null,"sessionId":"s","sessionId":"t"})",
       "duplicate field `sessionId` at line 1 column 41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text<Take>(c.text);
    EXPECT_EQ(r ? write_text(*r) : r.error().to_string(), c.expected);
  }
}

TEST(Record, enums_have_one_name_table_for_reading_writing_and_names) {
  EXPECT_EQ(enum_name(Phase::Processing), "processing");
  EXPECT_EQ(enum_from_name<Phase>("recording"), Phase::Recording);
  // Names match exactly, so a capital letter finds nothing; the answer is nullopt and carries no
  // error text.
  EXPECT_EQ(enum_from_name<Phase>("Recording"), std::nullopt);
  EXPECT_EQ(write_text(std::vector<Phase>{Phase::Idle, Phase::Recording}), R"(["idle","recording"])");
  EXPECT_EQ(read_text<std::optional<Phase>>("null").value(), std::nullopt);
  auto bad = read_text<Phase>(R"("done")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "unknown variant `done`, expected one of `idle`, `recording`, `processing` at line 1 column 6");
}

TEST(Record, the_export_lists_each_type_once_with_members_types_optionality_and_docs) {
  // An asked-for type is followed by the types its members mention. Phase is both asked for and
  // used by Take but appears once; Word arrives only through `words`. "TranscriptionResult" is a
  // bare name and adds no entry, so the count stays 3.
  const auto types = export_types<Take, Phase>();
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0].name, "Take");
  EXPECT_EQ(types[1].name, "Phase");
  EXPECT_EQ(types[2].name, "Word");
  // The peakLevel line needs the `~` delimiter: its doc ends in a parenthesis followed by a quote,
  // which would close a plain raw string early.
  EXPECT_EQ(write_text(types[0]),
            R"({"name":"Take","kind":"record","doc":"What a finished take hands over","members":[)"
            R"({"name":"sessionId","type":"string","optional":false,"doc":"The recording's id"},)"
            R"({"name":"phase","type":"Phase","optional":true,"doc":null},)"
            R"({"name":"audioPath","type":"option<string>","optional":true,"doc":null},)"
            R"({"name":"durationMs","type":"option<u64>","optional":true,"doc":null},)"
            R"~({"name":"peakLevel","type":"option<f32>","optional":true,"doc":"Peak level (0.0 to 1.0)"},)~"
            R"({"name":"words","type":"list<Word>","optional":true,"doc":null},)"
            R"({"name":"label","type":"option<string>","optional":true,"doc":null},)"
            R"({"name":"code","type":"string","optional":true,"doc":null},)"
            R"({"name":"extra","type":"TranscriptionResult","optional":true,"doc":null}]})");
  EXPECT_EQ(
      write_text(types[1]),
      R"({"name":"Phase","kind":"enum","doc":"Where a recording stands","variants":["idle","recording",)"
      R"("processing"]})");
  // The extra parentheses keep the comma between the map's template arguments from splitting the
  // macro's arguments.
  EXPECT_EQ((type_expression<std::map<std::string, std::vector<std::int16_t>>>()), "map<string, list<i16>>");
}

TEST(RecordCore, each_carrier_reads_the_core_with_its_own_defaults_and_rules) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // In `["a",null,false]` the null leaves the phase open, bold becomes false over the carrier's
  // true, and phase_for then gives "idle"; with `["a"]` bold stays true and gives "recording". A
  // null still counts as giving the member, so a second `bold` is a duplicate. Six fields leave no
  // place for a seventh element, the 0 at column 30.
  const Case loose[] = {
      {R"({"id":"a"})", R"({"id":"a","phase":"recording","bold":true,"own":false,"size":12,"font":null})"},
      {R"({"id":"a","phase":null,"bold":null,"size":null,"font":null})",
       R"({"id":"a","phase":"recording","bold":true,"own":false,"size":12,"font":null})"},
      // The phase follows the boldness read after it, in either form.
      {R"({"phase":null,"bold":false,"id":"a"})",
       R"({"id":"a","phase":"idle","bold":false,"own":false,"size":12,"font":null})"},
      {R"(["a",null,false])", R"({"id":"a","phase":"idle","bold":false,"own":false,"size":12,"font":null})"},
      {R"(["a"])", R"({"id":"a","phase":"recording","bold":true,"own":false,"size":12,"font":null})"},
      {R"({"id":"a","phase":"processing","bold":false,"size":3,"font":"Sans","own":true})",
       R"({"id":"a","phase":"processing","bold":false,"own":true,"size":3,"font":"Sans"})"},
      {R"({"id":"a","bold":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"id":"a","bold":null,"bold":true})", "duplicate field `bold` at line 1 column 28"},
      {R"({"bold":true})", "missing field `id` at line 1 column 13"},
      {R"(["a",null,false,false,1,null,0])", "trailing characters at line 1 column 30"},
  };
  for (const auto& c : loose) {
    SCOPED_TRACE(c.text);
    auto r = read_text<Loose>(c.text);
    EXPECT_EQ(r ? write_text(*r) : r.error().to_string(), c.expected);
  }
  // The core's own rule for a missing member does not make it optional where the carrier
  // requires it.
  const Case strict[] = {
      {R"({"size":1,"id":"a","bold":true,"phase":"idle"})",
       R"({"size":1,"id":"a","bold":true,"phase":"idle"})"},
      {R"({"size":1,"id":"a","bold":true})", "missing field `phase` at line 1 column 31"},
      {R"({"size":1,"id":"a","bold":null,"phase":"idle"})",
       "invalid type: null, expected a boolean at line 1 column 30"},
      {R"([1,"a",true])", "invalid length 3, expected struct Strict with 5 elements at line 1 column 12"},
  };
  // `[1,"a",true]` fills size, id and bold; index 3 is the required phase, hence "invalid length
  // 3".
  for (const auto& c : strict) {
    SCOPED_TRACE(c.text);
    auto r = read_text<Strict>(c.text);
    EXPECT_EQ(r ? write_text(*r) : r.error().to_string(), c.expected);
  }
}

TEST(RecordCore, the_export_shows_each_carriers_optionality_and_names_no_core) {
  const auto types = export_types<Loose, Strict>();
  // Phase is reached through Loose and so stands before Strict. Style would make a fourth entry,
  // but its members were spread into the carriers.
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[1].name, "Phase");
  // nullable shows in the type: phase and size are options here but plain `Phase` and `i32` in
  // Strict. font was an optional already and isn't wrapped twice.
  EXPECT_EQ(write_text(types[0]),
            R"({"name":"Loose","kind":"record","doc":null,"members":[)"
            R"({"name":"id","type":"string","optional":false,"doc":null},)"
            R"({"name":"phase","type":"option<Phase>","optional":true,"doc":null},)"
            R"({"name":"bold","type":"option<boolean>","optional":true,"doc":null},)"
            R"({"name":"own","type":"boolean","optional":true,"doc":null},)"
            R"({"name":"size","type":"option<i32>","optional":true,"doc":null},)"
            R"({"name":"font","type":"option<string>","optional":true,"doc":"The font"}]})");
  EXPECT_EQ(write_text(types[2]), R"({"name":"Strict","kind":"record","doc":null,"members":[)"
                                  R"({"name":"size","type":"i32","optional":false,"doc":null},)"
                                  R"({"name":"id","type":"string","optional":false,"doc":null},)"
                                  R"({"name":"bold","type":"boolean","optional":false,"doc":null},)"
                                  R"({"name":"phase","type":"Phase","optional":false,"doc":null},)"
                                  R"({"name":"font","type":"option<string>","optional":true,"doc":null}]})");
}

}  // namespace
}  // namespace zarn::json
